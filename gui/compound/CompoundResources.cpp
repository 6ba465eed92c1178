/*
 * Loads the fonts and icons the widgets share and hands them out through small getters. The entry
 * runs the set-up, which decodes the icons with the given bitmap factory and stores the results in
 * process-wide counted pointers; a getter called before that returns an empty reference. The
 * default cell styles are not part of the set-up: they are built at the first request, with fonts
 * loaded separately.
 */
#include "gui/compound/CompoundResources.h"

#include "platform/osfontfile/WinFont.h"
#include "platform/osgiffile/GifFilterFactory.h"
#include "platform/osgraphics/RemoteBitmapFactory.h"
#include "runtime/inifile/IniFile.h"

namespace {

// Counted raw pointers: kept for the life of the process without a static
// destructor.
Font* s_boldFont = nullptr;
Font* s_normalFont = nullptr;
Image* s_xmIcon = nullptr;
Image* s_infoIcon = nullptr;
Image* s_errorIcon = nullptr;
CellStyleTable* s_cellStyles = nullptr;

// Takes the new reference before dropping the old one, because both may be the same object and the
// other order could free it in between. An empty value clears the slot, so a repeated set-up that
// fails to load a file also gives up the earlier resource.
template <class T> void keep(T** slot, Ref<T> const& value)
{
    if (value)
        value->incRef();
    if (*slot)
        (*slot)->decRef();
    *slot = value.get();
}

Ref<Font> loadFont(char const* fileName)
{
    return WinFont::create(String::create(fileName));
}

struct DefaultStyle {
    uint32_t color;
    uint32_t background;
    // True in exactly the rows whose index has the enabled bit, so disabled rows use the normal
    // font.
    bool bold;
};

// Indexed by the state bits: selected 1, enabled 2, pointer over 4, focused 8.
constexpr DefaultStyle defaultStyles[CellStyleTable::size] = {
    { 0x808080, 0xAEC7DF, false }, { 0xC0C0C0, 0x808080, false }, { 0x000000, 0xAEC7DF, true },
    { 0xCEE7FF, 0x06274E, true },  { 0x808080, 0xAEC7DF, false }, { 0xC0C0C0, 0x808080, false },
    { 0x000000, 0xCEE7FF, true },  { 0xFFFFFF, 0x06274E, true },  { 0x808080, 0xCEE7FF, false },
    { 0xC0C0C0, 0x808080, false }, { 0x000000, 0xCEE7FF, true },  { 0xCEE7FF, 0x06274E, true },
    { 0x808080, 0xCEE7FF, false }, { 0xC0C0C0, 0x808080, false }, { 0x000000, 0xDEF7FF, true },
    { 0xFFFFFF, 0x06274E, true },
};

// The resources have fixed names; the compound ini file is opened but not read.
void loadResources(Ref<IniFile> const&, Ref<BitmapFactoryInt> const& bitmaps)
{
    keep(&s_boldFont, loadFont("kvx_b7.fnt"));
    keep(&s_xmIcon, CompoundResources::loadGifImage(String::create("xm.gif"), bitmaps));
    keep(&s_infoIcon, CompoundResources::loadGifImage(String::create("info.gif"), bitmaps));
    keep(&s_errorIcon, CompoundResources::loadGifImage(String::create("error.gif"), bitmaps));
    keep(&s_normalFont, loadFont("kvx_n7.fnt"));
}

}

namespace CompoundResources {

void setUp(Ref<BitmapFactoryInt> const& bitmaps)
{
    Ref<IniFile> const window = IniFile::create(String::create("window.ini"));
    // The value found here is itself the name of the second ini file; without window.ini or the
    // value, no second file is opened.
    Ref<String> const name = window ? window->get(String::create("theme"), String::create("compound")) : Ref<String>();
    loadResources(name ? IniFile::create(name) : Ref<IniFile>(), bitmaps);
}

Ref<Image> loadGifImage(Ref<String> const& fileName, Ref<BitmapFactoryInt> const& bitmaps)
{
    Ref<ImageFilterFactoryInt> const filters = GifFilterFactory::create();
    if (!filters)
        return Ref<Image>();
    Ref<GifDecoder> const decoder = filters->decoder(bitmaps, fileName);
    // A single next() brings up the first image, which is what image() then returns.
    if (!decoder || !decoder->next())
        return Ref<Image>();
    return decoder->image();
}

}

bool guicompoundEntry(void*, uint32_t reason, void*)
{
    if (reason == 0)
        return true;
    CompoundResources::setUp(RemoteBitmapFactory::create());
    return true;
}

Ref<Font> normalFont()
{
    return Ref<Font>(s_normalFont);
}

Ref<Font> textButtonFont()
{
    return Ref<Font>(s_boldFont);
}

Ref<Image> xmIcon()
{
    return Ref<Image>(s_xmIcon);
}

Ref<Image> infoIcon()
{
    return Ref<Image>(s_infoIcon);
}

Ref<Image> errorIcon()
{
    return Ref<Image>(s_errorIcon);
}

Ref<Image> loadGifImage(Ref<String> fileName)
{
    return CompoundResources::loadGifImage(fileName, RemoteBitmapFactory::create());
}

Ref<CellStyleTable> defaultCellStyles()
{
    if (s_cellStyles)
        return Ref<CellStyleTable>(s_cellStyles);
    Ref<CellStyleTable> const table = CellStyleTable::create();
    if (!table)
        return table;
    // Keeping comes after the check, so a table that could not be made is not remembered and the
    // next call tries again.
    keep(&s_cellStyles, table);
    // Fonts of their own, loaded once with the table.
    Ref<Font> const normal = loadFont("kvx_n7.fnt");
    Ref<Font> const bold = loadFont("kvx_b7.fnt");
    // Index 3 (selected, enabled) gets 0xCEE7FF on 0x06274E in bold; index 1 (selected, disabled)
    // gets 0xC0C0C0 on 0x808080 in the normal font.
    for (uint32_t i = 0; i < CellStyleTable::size; ++i) {
        Ref<CellStyle> const entry = table->at(i);
        entry->color = defaultStyles[i].color;
        entry->background = defaultStyles[i].background;
        entry->font = defaultStyles[i].bold ? bold : normal;
    }
    return table;
}
