// The dialog icons, encoded by our writer, read back by our GIF reader and, where
// ImageMagick is installed, by its convert, pixel for pixel.
#include "platform/osgiffile/GifReader.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"
#include "tools/iconmaker/IconArt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 0xFF000000 | colour where drawn, 0 where transparent: the reader's canvas form.
std::vector<uint32_t> expectedCanvas(IconArt::Picture const& picture)
{
    // Built from the indices and the palette alone, without the encoder, so it can serve as the
    // reference for both decoders.
    std::vector<uint32_t> canvas;
    for (uint8_t index : picture.pixels)
        canvas.push_back(int32_t(index) == picture.transparent ? 0 : 0xFF000000u | picture.palette[index]);
    return canvas;
}

// Decodes the bytes into a canvas of the size the reader reports. That size goes back through the
// pointers, so the caller can check it apart from the pixels.
std::vector<uint32_t> readBack(std::string const& bytes, uint32_t* width, uint32_t* height)
{
    GifReader reader;
    EXPECT_EQ(reader.parse(reinterpret_cast<uint8_t const*>(bytes.data()), uint32_t(bytes.size())), GifError::none);
    *width = reader.width();
    *height = reader.height();
    std::vector<uint32_t> canvas(size_t(reader.width()) * reader.height());
    EXPECT_EQ(reader.nextFrame(canvas.data(), nullptr), GifError::none);
    // The second call proves that the file holds exactly one frame.
    EXPECT_EQ(reader.nextFrame(canvas.data(), nullptr), GifError::noMoreFrames);
    return canvas;
}

// Returns an empty canvas when the scratch directory or the conversion fails, which then differs
// from the expected pixels and fails the comparison in the test.
std::vector<uint32_t> convertedByImageMagick(std::string const& bytes)
{
    TestKit::ScratchDir const scratch("icon-oracle");
    if (!scratch.made())
        return {};
    std::string const dir = scratch.path();
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before convert opens it.
    std::ofstream(dir + "/icon.gif", std::ios::binary) << bytes;
    std::string const command = "convert " + TestKit::shellQuote(dir + "/icon.gif") + " -depth 8 "
        + TestKit::shellQuote("rgba:" + dir + "/icon.rgba");
    std::vector<uint32_t> canvas;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(dir + "/icon.rgba", std::ios::binary);
        std::ostringstream raw;
        raw << in.rdbuf();
        std::string const rgba = raw.str();
        // Four bytes make a pixel, in the order red, green, blue, alpha; an incomplete group at
        // the end is ignored.
        for (size_t at = 0; at + 3 < rgba.size(); at += 4) {
            // The cast to uint8_t comes first because a char may be signed: byte 0xFF would
            // otherwise widen to 0xFFFFFFFF and spoil the other channels.
            auto byte = [&](size_t i) { return uint32_t(uint8_t(rgba[at + i])); };
            canvas.push_back(byte(3) == 0 ? 0 : 0xFF000000u | byte(0) << 16 | byte(1) << 8 | byte(2));
        }
    }
    return canvas;
}

TEST(IconMakerTest, EveryIconReadsBackAsDrawn)
{
    bool const haveImageMagick = std::system("command -v convert >/dev/null") == 0;
    for (IconArt::IconFile const& file : IconArt::files) {
        IconArt::Picture const picture = IconArt::draw(file.icon);
        std::string const bytes = IconArt::gifFile(picture);
        ASSERT_FALSE(bytes.empty()) << file.fileName;
        std::vector<uint32_t> const expected = expectedCanvas(picture);

        uint32_t width = 0, height = 0;
        EXPECT_EQ(readBack(bytes, &width, &height), expected) << file.fileName;
        EXPECT_EQ(width, IconArt::side);
        EXPECT_EQ(height, IconArt::side);
        if (haveImageMagick) {
            EXPECT_EQ(convertedByImageMagick(bytes), expected) << file.fileName;
        }

        // A badge with a sign in its middle, a transparent corner.
        uint32_t const middle = IconArt::side / 2;
        EXPECT_EQ(picture.pixels[0], IconArt::clear);
        // Column 4 of row 16 lies left of all three signs but inside the badge: 23 * 23 + 1 = 530,
        // below 26 * 26 = 676.
        EXPECT_EQ(picture.pixels[middle * IconArt::side + 4], IconArt::badge) << file.fileName;
        EXPECT_EQ(picture.pixels[(middle - 1) * IconArt::side + middle], IconArt::sign) << file.fileName;
    }
}

TEST(IconMakerTest, PicturesOutsideTheFormAreRefused)
{
    IconArt::Picture good = IconArt::draw(IconArt::Icon::error);
    // The unchanged picture has to pass first, so that each refusal below comes from the one field
    // that was altered.
    ASSERT_FALSE(IconArt::gifFile(good).empty());
    auto refused = [](IconArt::Picture p) { return IconArt::gifFile(p).empty(); };
    IconArt::Picture p = good;
    p.width = 0;
    EXPECT_TRUE(refused(p));
    p = good;
    // This leaves 1023 pixels for a 32 x 32 picture.
    p.pixels.pop_back();
    EXPECT_TRUE(refused(p));
    p = good;
    p.pixels[5] = 4; // past the palette
    EXPECT_TRUE(refused(p));
    p = good;
    // The palette has four entries, so 3 is the last index that can be named as transparent.
    p.transparent = 4;
    EXPECT_TRUE(refused(p));
}

}
