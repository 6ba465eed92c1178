/*
 * Loads fonts, images, animations and the text catalogue from embedded files into file-level
 * tables and hands them out by enum value. Single images and animations share one GIF decoder
 * path, fed by the bitmap factory given to loadResources. The catalogue's language depends on the
 * product texts, which are read on first use, so loadResources draws them in by itself. The tables
 * are shared without a lock, so loading has to be finished before other threads read them. Until
 * then, and after releaseResources, the accessors return empty references.
 */
#include "app/model/AppResources.h"

#include "platform/osfontfile/WinFont.h"
#include "platform/osgiffile/GifFilterFactory.h"
#include "platform/osgraphics/RemoteBitmapFactory.h"
#include "runtime/EmbFile.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/textio/CharReader.h"

namespace {

// Keeps only the file name of each list entry. The loaders index these tables by enumerator value,
// so the order of a list must be that of its enum.
#define APP_RESOURCE_FILE_NAME(name, file) file,
char const* const imageFiles[] = { APP_IMAGE_LIST(APP_RESOURCE_FILE_NAME) };
char const* const animationFiles[] = { APP_ANIMATION_LIST(APP_RESOURCE_FILE_NAME) };
char const* const fontFiles[] = { APP_FONT_LIST(APP_RESOURCE_FILE_NAME) };
#undef APP_RESOURCE_FILE_NAME

constexpr uint32_t imageCount = static_cast<uint32_t>(AppImage::count);
constexpr uint32_t animationCount = static_cast<uint32_t>(AppAnimation::count);
constexpr uint32_t fontCount = static_cast<uint32_t>(AppFont::count);
// Compares the counts only: two swapped entries would still compile and show the wrong pictures.
static_assert(sizeof imageFiles / sizeof imageFiles[0] == imageCount, "one file per image");

constexpr uint32_t languageText = 12;

Ref<LineList> g_productTexts;
Ref<Image> g_images[imageCount];
Ref<ImageList> g_animations[animationCount];
Ref<Font> g_fonts[fontCount];

bool contains(Ref<String> const& text, char const* word)
{
    Ref<String> needle = String::create(word);
    // A position at or past the end of the text means that the word was not found.
    return text && needle && text->find(needle, 0) < text->length();
}

void loadImageAt(AppImage image, Ref<BitmapFactoryInt> const& bitmaps)
{
    uint32_t const index = static_cast<uint32_t>(image);
    g_images[index] = loadImage(String::create(imageFiles[index]), bitmaps);
}

void loadAnimationAt(AppAnimation animation, Ref<BitmapFactoryInt> const& bitmaps)
{
    uint32_t const index = static_cast<uint32_t>(animation);
    g_animations[index] = loadImages(String::create(animationFiles[index]), bitmaps);
}

// The decoder of an embedded GIF file, empty when there is none.
Ref<GifDecoder> decoderOf(Ref<String> fileName, Ref<BitmapFactoryInt> bitmaps)
{
    Ref<ImageFilterFactoryInt> filters = GifFilterFactory::create();
    if (!filters || !fileName)
        return Ref<GifDecoder>();
    return filters->decoder(bitmaps, fileName);
}

}

Ref<String> productText(uint32_t n)
{
    // A file that cannot be opened still leaves an empty list here, so it is not tried again until
    // releaseResources has dropped that list.
    if (!g_productTexts)
        g_productTexts = readEmbeddedLines(String::create(AppFiles::productTexts));
    return g_productTexts ? g_productTexts->get(n) : Ref<String>();
}

Ref<String> selectLanguage()
{
    return languageOf(productText(languageText));
}

Ref<String> languageOf(Ref<String> installed)
{
    if (contains(installed, "English"))
        return String::create("en");
    if (contains(installed, "italian"))
        return String::create("it");
    return String::create("de");
}

bool loadResources()
{
    return loadResources(RemoteBitmapFactory::create());
}

bool loadResources(Ref<BitmapFactoryInt> bitmaps)
{
    loadImageAt(AppImage::logo, bitmaps);
    for (uint32_t i = 0; i < fontCount; ++i)
        g_fonts[i] = WinFont::create(String::create(fontFiles[i]));
    // The images in list order, each animation after the image it follows, then the
    // catalogue, then the copy-type arrows and the rest.
    uint32_t next = static_cast<uint32_t>(AppImage::logo) + 1;
    // Starts behind the logo, which is loaded already. The loop after the catalogue goes on with
    // the same counter, so each image from the logo on is loaded once; one listed before the logo
    // would be left out.
    for (; next < static_cast<uint32_t>(AppImage::arrowDriveDrive); ++next) {
        AppImage const image = static_cast<AppImage>(next);
        loadImageAt(image, bitmaps);
        // The two animations hang on these images passing through this loop. If either image moved
        // to arrowDriveDrive or behind it, its animation would stay empty.
        if (image == AppImage::keenmoveDisabled)
            loadAnimationAt(AppAnimation::run, bitmaps);
        else if (image == AppImage::windowIcon)
            loadAnimationAt(AppAnimation::sheep, bitmaps);
    }
    TextCatalog::setGlobal(TextCatalog::create(String::create(AppFiles::catalogue), selectLanguage()));
    for (; next < imageCount; ++next)
        loadImageAt(static_cast<AppImage>(next), bitmaps);
    return true;
}

Ref<Image> loadImage(Ref<String> fileName)
{
    return loadImage(fileName, RemoteBitmapFactory::create());
}

Ref<Image> loadImage(Ref<String> fileName, Ref<BitmapFactoryInt> bitmaps)
{
    Ref<GifDecoder> decoder = decoderOf(fileName, bitmaps);
    // The decoder stands before the first picture at the start, so next has to succeed before
    // image is asked.
    if (!decoder || !decoder->next())
        return Ref<Image>();
    return decoder->image();
}

Ref<ImageList> loadImages(Ref<String> fileName)
{
    return loadImages(fileName, RemoteBitmapFactory::create());
}

Ref<ImageList> loadImages(Ref<String> fileName, Ref<BitmapFactoryInt> bitmaps)
{
    Ref<ImageList> images = ImageList::create();
    Ref<GifDecoder> decoder = decoderOf(fileName, bitmaps);
    if (!images || !decoder)
        return images;
    // A picture that cannot be had ends the list but keeps those before it: if the third one
    // fails, two are returned.
    while (decoder->next()) {
        Ref<Image> image = decoder->image();
        if (!image)
            break;
        images->ins(images->count(), image);
    }
    return images;
}

Ref<LineList> readEmbeddedLines(Ref<String> fileName)
{
    Ref<LineList> lines = LineList::create();
    // Each step passes an empty reference on to the next, so a missing name, file or reader all
    // end in the same empty list.
    Ref<EmbFile> file = fileName ? EmbFile::open(fileName) : Ref<EmbFile>();
    Ref<CharReader> reader = file ? CharReader::create(file) : Ref<CharReader>();
    if (!lines || !reader)
        return lines;
    for (Ref<String> line = reader->readLine(); line; line = reader->readLine())
        lines->ins(lines->count(), line);
    return lines;
}

// Lets go of the tables' own references; an image or font that someone still holds lives on. Only
// the product texts come back by themselves on next use, the rest when loadResources runs again.
void releaseResources()
{
    g_productTexts.release();
    for (Ref<Image>& image : g_images)
        image.release();
    for (Ref<ImageList>& animation : g_animations)
        animation.release();
    for (Ref<Font>& font : g_fonts)
        font.release();
    TextCatalog::setGlobal(Ref<TextCatalog>());
}

Ref<Image> appImage(AppImage image)
{
    uint32_t const index = static_cast<uint32_t>(image);
    // The enumerator count, or any value above it, gives an empty reference instead of a read past
    // the table; the two accessors below do the same.
    return index < imageCount ? g_images[index] : Ref<Image>();
}

Ref<ImageList> appAnimation(AppAnimation animation)
{
    uint32_t const index = static_cast<uint32_t>(animation);
    return index < animationCount ? g_animations[index] : Ref<ImageList>();
}

Ref<Font> appFont(AppFont font)
{
    uint32_t const index = static_cast<uint32_t>(font);
    return index < fontCount ? g_fonts[index] : Ref<Font>();
}
