/*
 * Checks what the compound library loads at set-up: two fonts, three icons and the default cell
 * looks, all read through files that a fake kernel serves. Each test registers its files first and
 * only then calls the code that reads them. The loaded resources are reached through free
 * functions and outlast a single set-up call, so one test runs set-up twice to see them replaced.
 * The last test reads the window.ini from the source tree instead of a made-up one.
 */
#include "gui/compound/CompoundResources.h"
#include "gui/compound/tests/CompoundFiles.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/tests/support/FakeKernel.h"

#include "runtime/inifile/IniFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class CompoundResourcesTest : public ::testing::Test {
protected:
    FakeKernel& kernel = FakeKernel::start();
};

// Reads one pixel from the row-major buffer, so (4, 2) in an image 32 wide is element 68. The cast
// is unchecked: the image must be non-null and made by KeepingFactory, and the point must lie
// inside it.
uint32_t pixelAt(Ref<Image> const& image, uint32_t x, uint32_t y)
{
    auto* kept = static_cast<KeptImage*>(image.get());
    return kept->pixels[y * kept->m_size.width + x];
}

TEST_F(CompoundResourcesTest, SetUpLoadsTheFontsAndIconsByTheirNames)
{
    FakeEmbeddedFiles files(kernel);
    addCompoundFiles(files);
    Ref<KeepingFactory> bitmaps(new KeepingFactory());
    CompoundResources::setUp(bitmaps);

    ASSERT_TRUE(normalFont());
    ASSERT_TRUE(textButtonFont());
    EXPECT_NE(normalFont().get(), textButtonFont().get());
    // The bold face is the wider one.
    Ref<String> const sample = String::create("Korvane");
    EXPECT_GT(textButtonFont()->width(sample), normalFont()->width(sample));

    // One bitmap per icon; the fonts do not go through the factory.
    EXPECT_EQ(bitmaps->made, 3);
    struct Case {
        Ref<Image> icon;
        uint32_t badge;
    } const cases[] = { { xmIcon(), 0xFFD200 }, { infoIcon(), 0x2A64C8 }, { errorIcon(), 0xD02020 } };
    for (Case const& c : cases) {
        ASSERT_TRUE(c.icon);
        EXPECT_EQ(c.icon->size().width, IconArt::side);
        // Opaque badge colour at the left of the middle row: 0xFFD200 is expected as 0xFFFFD200.
        // The corner pixel must be zero, alpha included.
        EXPECT_EQ(pixelAt(c.icon, 4, IconArt::side / 2), 0xFF000000u | c.badge);
        EXPECT_EQ(pixelAt(c.icon, 0, 0), 0u);
    }
}

TEST_F(CompoundResourcesTest, MissingFilesLeaveEmptyResourcesAndTheUnloadKeepsThem)
{
    {
        FakeEmbeddedFiles files(kernel);
        addCompoundFiles(files);
        CompoundResources::setUp(Ref<KeepingFactory>(new KeepingFactory()));
        ASSERT_TRUE(xmIcon());
        // Unloading touches nothing.
        EXPECT_TRUE(guicompoundEntry(nullptr, 0, nullptr));
        EXPECT_TRUE(xmIcon());
    }
    // The block above left its icons loaded, so the empty results below show that a second set-up
    // replaces old resources even when it finds no files.
    FakeEmbeddedFiles none(kernel);
    CompoundResources::setUp(Ref<KeepingFactory>(new KeepingFactory()));
    EXPECT_FALSE(normalFont());
    EXPECT_FALSE(textButtonFont());
    EXPECT_FALSE(xmIcon());
    EXPECT_FALSE(infoIcon());
    EXPECT_FALSE(errorIcon());
    // Without a bitmap factory nothing is decoded.
    FakeEmbeddedFiles icons(kernel);
    // With the files present again, the empty result can come only from the null factory.
    addCompoundFiles(icons);
    EXPECT_FALSE(CompoundResources::loadGifImage(String::create("xm.gif"), Ref<BitmapFactoryInt>()));
}

TEST_F(CompoundResourcesTest, DefaultCellStylesAreSharedAndFollowTheStateBits)
{
    FakeEmbeddedFiles files(kernel);
    addCompoundFiles(files);
    Ref<CellStyleTable> const table = defaultCellStyles();
    ASSERT_TRUE(table);
    EXPECT_EQ(defaultCellStyles().get(), table.get());
    // The size is one past the last index and yields an empty reference.
    EXPECT_FALSE(table->at(CellStyleTable::size));

    Ref<Font> const normal = table->at(0)->font;
    Ref<Font> const bold = table->at(2)->font;
    ASSERT_TRUE(normal);
    ASSERT_TRUE(bold);
    EXPECT_NE(normal.get(), bold.get());
    // The index is a sum of state bits: 1 selected, 2 enabled, 4 under the pointer, 8 focused
    // list. Thus 14 = 8 + 4 + 2, and the bold font goes with bit 2.
    struct Case {
        uint32_t index;
        uint32_t color;
        uint32_t background;
        bool bold;
    } const cases[] = {
        { 0, 0x808080, 0xAEC7DF, false }, // disabled
        { 1, 0xC0C0C0, 0x808080, false }, // disabled, selected
        { 2, 0x000000, 0xAEC7DF, true }, // enabled
        { 3, 0xCEE7FF, 0x06274E, true }, // enabled, selected
        { 6, 0x000000, 0xCEE7FF, true }, // under the pointer
        { 7, 0xFFFFFF, 0x06274E, true },  { 8, 0x808080, 0xCEE7FF, false }, // focused list, disabled row
        { 10, 0x000000, 0xCEE7FF, true }, { 14, 0x000000, 0xDEF7FF, true }, // pointer and focus
        { 15, 0xFFFFFF, 0x06274E, true },
    };
    for (Case const& c : cases) {
        Ref<CellStyle> const entry = table->at(c.index);
        EXPECT_EQ(entry->color, c.color) << c.index;
        EXPECT_EQ(entry->background, c.background) << c.index;
        EXPECT_EQ(entry->font.get(), (c.bold ? bold : normal).get()) << c.index;
    }
}

TEST_F(CompoundResourcesTest, TheBootMediumsWindowIniNamesTheCompoundFile)
{
    std::string const resources = std::string(KORVANE_SOURCE_ROOT) + "/resources/";
    FakeEmbeddedFiles files(kernel);
    std::ifstream in(resources + "window.ini", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.add("window.ini", bytes.str());
    Ref<IniFile> const window = IniFile::create(String::create("window.ini"));
    ASSERT_TRUE(window);
    Ref<String> const name = window->get(String::create("theme"), String::create("compound"));
    ASSERT_TRUE(name);
    std::string file;
    for (uint32_t i = 0; i < name->length(); ++i)
        file += name->at(i);
    // The stream is good only if the file named by the ini entry can be opened in the resources
    // directory.
    EXPECT_TRUE(std::ifstream(resources + file).good()) << file;
}

}
