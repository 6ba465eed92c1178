/*
 * Holds the flat theme's colour table and fills it in two steps: the constructor copies the
 * built-in defaults, then create overwrites those for which the ini file gives a usable number.
 * The position in the defaults table links a key to its enum value, so both must keep the same
 * order.
 */
#include "gui/theme/FlatLook.h"

#include "runtime/inifile/IniFile.h"
#include "runtime/textio/StrConv.h"

namespace {

struct ColourKey {
    char const* key;
    uint32_t value;
};

// In the order of FlatLook::Colour.
ColourKey const defaults[FlatLook::colourCount] = {
    { "face", 0xE9E9E9 },           { "faceHover", 0xF4F4F4 },     { "facePressed", 0xCFCFCF },
    { "faceDisabled", 0xF2F2F2 },   { "border", 0x8C8C8C },        { "borderDisabled", 0xC8C8C8 },
    { "focus", 0x2D6CC0 },          { "field", 0xFFFFFF },         { "mark", 0x1F1F1F },
    { "markDisabled", 0xA6A6A6 },   { "track", 0xE1E1E1 },         { "trackPressed", 0xC6C6C6 },
    { "thumb", 0xA9A9A9 },          { "thumbHover", 0x939393 },    { "thumbPressed", 0x747474 },
    { "progressFilled", 0x2E8B57 }, { "progressEmpty", 0xFFFFFF }, { "panel", 0xF6F6F6 },
};

}

FlatLook::FlatLook()
{
    // Runs before any reading, so every colour has a value even when the ini file cannot be
    // opened.
    for (uint32_t i = 0; i < colourCount; ++i)
        m_colours[i] = defaults[i].value;
}

FlatLook::~FlatLook() = default;

Ref<FlatLook> FlatLook::create(Ref<String> iniName)
{
    Ref<FlatLook> look(new FlatLook());
    if (!look)
        return look;
    Ref<IniFile> ini = IniFile::create(iniName);
    Ref<String> section = String::create("colours");
    for (uint32_t i = 0; ini && section && i < colourCount; ++i) {
        uint32_t value = 0;
        // A number above 0xFFFFFF, such as 0x1000000, is no 0xRRGGBB colour and leaves the
        // default.
        if (StrConv::num(ini->get(section, String::create(defaults[i].key)), &value) && value <= 0xFFFFFF)
            look->m_colours[i] = value;
    }
    return look;
}
