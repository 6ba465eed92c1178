// The GIF writer's files read back by our own decoder and by ImageMagick: every
// pixel of every frame must come back as it was drawn.
#include "tools/imagemaker/GifWriter.h"
#include "tools/imagemaker/Pictures.h"

#include "app/model/ResourceNames.h"
#include "platform/osgiffile/GifReader.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What a decoder shows: opaque pixels as drawn, transparent ones as 0.
uint32_t shown(uint32_t pixel)
{
    // Only the alpha byte decides: any non-zero alpha counts as opaque, so 0x80123456 becomes
    // 0xFF123456, while 0x00123456 becomes 0 and loses its colour.
    return (pixel >> 24) ? (0xFF000000 | pixel) : 0;
}

// The frames of the file through GifReader; fails the test on a decoding error.
std::vector<std::vector<uint32_t>> decodedFrames(std::vector<uint8_t> const& bytes, uint32_t width, uint32_t height)
{
    std::vector<std::vector<uint32_t>> frames;
    auto reader = std::make_unique<GifReader>();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one; a failure is recorded and decoding goes on.
    EXPECT_EQ(reader->parse(bytes.data(), uint32_t(bytes.size())), GifError::none);
    EXPECT_EQ(reader->width(), width);
    EXPECT_EQ(reader->height(), height);
    // The same canvas goes to each nextFrame call and is not cleared here in between; every entry
    // of frames is a copy of the whole canvas after that frame.
    std::vector<uint32_t> canvas(size_t(width) * height), scratch(canvas.size());
    GifError error;
    while ((error = reader->nextFrame(canvas.data(), scratch.data())) == GifError::none)
        frames.push_back(canvas);
    EXPECT_EQ(error, GifError::noMoreFrames) << gifErrorText(error);
    return frames;
}

void expectRoundTrip(uint32_t width, uint32_t height, std::vector<GifFrame> const& frames, char const* what)
{
    std::string error;
    std::vector<uint8_t> const bytes = GifWriter::write(width, height, frames, error);
    // The writer reports failure by returning no bytes, with the reason in error.
    ASSERT_FALSE(bytes.empty()) << what << ": " << error;
    std::vector<std::vector<uint32_t>> const decoded = decodedFrames(bytes, width, height);
    // Also keeps decoded[f] in range below.
    ASSERT_EQ(decoded.size(), frames.size()) << what;
    for (size_t f = 0; f < frames.size(); ++f)
        for (size_t i = 0; i < frames[f].pixels.size(); ++i)
            ASSERT_EQ(decoded[f][i], shown(frames[f].pixels[i])) << what << ", frame " << f << ", pixel " << i;
}

// The same seed gives the same picture on each run, since the standard fixes the output of
// mt19937. With holes, index 0 turns transparent, leaving at most colours - 1 opaque ones. The
// colour count must not be 0.
GifFrame noise(uint32_t width, uint32_t height, uint32_t colours, unsigned seed, bool holes)
{
    std::mt19937 random(seed);
    GifFrame frame;
    for (uint32_t i = 0; i < width * height; ++i) {
        uint32_t const index = random() % colours;
        // The factor is odd, so different indices keep different low 24 bits: 1 gives 0xFF010305,
        // 2 gives 0xFF02060A, and 256 gives 0xFF030500, its carry being absorbed by the alpha
        // byte.
        frame.pixels.push_back(holes && index == 0 ? 0 : 0xFF000000 | (index * 0x010305));
    }
    return frame;
}

}

TEST(GifWriter, OurDecoderReadsBackEveryPixel)
{
    // Sizes and colour counts that cross the code widths, fill the string table
    // (4096 codes) several times, and use the smallest minimum code size.
    expectRoundTrip(1, 1, { GifFrame { { 0xFF123456 }, 0 } }, "one pixel");
    expectRoundTrip(7, 3, { noise(7, 3, 2, 1, false) }, "two colours");
    expectRoundTrip(64, 48, { noise(64, 48, 5, 2, false) }, "five colours");
    expectRoundTrip(300, 200, { noise(300, 200, 256, 3, false) }, "256 colours, table resets");
    expectRoundTrip(640, 100, { GifFrame { std::vector<uint32_t>(64000, 0xFF00FF00), 0 } }, "one long run");
    expectRoundTrip(40, 30, { noise(40, 30, 9, 4, true) }, "transparent pixels");
    // The middle frame has holes between two opaque frames. They are expected back as 0, so the
    // first frame must not show through them.
    expectRoundTrip(16, 16, { noise(16, 16, 3, 5, false), noise(16, 16, 4, 6, true), noise(16, 16, 2, 7, false) },
                    "animation");
}

TEST(GifWriter, RefusesWhatAGifCannotHold)
{
    std::string error;
    // 256 opaque colours and the transparent one.
    EXPECT_TRUE(GifWriter::write(64, 64, { noise(64, 64, 257, 8, true) }, error).empty());
    EXPECT_FALSE(error.empty());
    error.clear();
    // 257 opaque colours, one more than a GIF palette holds. Laid out as 257 by 1 the size is
    // valid, so only the colour count can cause the refusal.
    GifFrame tooMany;
    for (uint32_t i = 0; i < 257; ++i)
        tooMany.pixels.push_back(0xFF000000 | i);
    EXPECT_TRUE(GifWriter::write(257, 1, { tooMany }, error).empty());
    EXPECT_TRUE(GifWriter::write(3, 3, { GifFrame { std::vector<uint32_t>(8, 0xFF000000), 0 } }, error).empty());
    // A frame without pixels matches 0 * 3, which leaves the zero width as the thing to refuse.
    EXPECT_TRUE(GifWriter::write(0, 3, { GifFrame {} }, error).empty());
    EXPECT_TRUE(GifWriter::write(3, 3, {}, error).empty());
}

// Every picture the application names is drawn, and ImageMagick reads the file
// as drawn: the frame count, the size and every pixel of every frame.
TEST(Pictures, ImageMagickReadsEveryPictureAsDrawn)
{
    // Without ImageMagick each picture is still drawn, written and decoded by GifReader; only the
    // outside comparison is skipped.
    bool const haveMagick = std::system("command -v convert >/dev/null && command -v identify >/dev/null") == 0;
    TestKit::ScratchDir const scratch("pictures");
    ASSERT_TRUE(scratch.made());
    std::string const directory = scratch.path();
#define PICTURE_NAME(name, file) file,
    // Each list entry expands to its file name and a comma, so a picture added to either list is
    // tested here without further change.
    std::vector<std::string> const names = { APP_IMAGE_LIST(PICTURE_NAME) APP_ANIMATION_LIST(PICTURE_NAME) };
#undef PICTURE_NAME
    for (std::string const& name : names) {
        Picture const picture = makePicture(name);
        ASSERT_FALSE(picture.frames.empty()) << name;
        std::string error;
        std::vector<uint8_t> const bytes = GifWriter::write(picture.width, picture.height, picture.frames, error);
        ASSERT_FALSE(bytes.empty()) << name << ": " << error;
        EXPECT_EQ(decodedFrames(bytes, picture.width, picture.height).size(), picture.frames.size()) << name;
        if (!haveMagick)
            continue;
        std::string const path = directory + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before the command reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
        // identify prints one line a frame. -coalesce makes every frame full size, so the raw
        // output is equal blocks, one after another.
        std::string const command = "identify -format '%w %h\\n' " + TestKit::shellQuote(path) + " && convert "
            + TestKit::shellQuote(path) + " -coalesce " + TestKit::shellQuote("rgba:" + path + ".rgba");
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        unsigned width = 0, height = 0, frames = 0;
        while (std::fscanf(pipe, "%u %u", &width, &height) == 2) {
            ++frames;
            EXPECT_EQ(width, picture.width) << name;
            EXPECT_EQ(height, picture.height) << name;
        }
        // pclose waits for the command, so the raw file is finished before it is opened below.
        ASSERT_EQ(pclose(pipe), 0) << name;
        EXPECT_EQ(frames, picture.frames.size()) << name;
        std::ifstream in(path + ".rgba", std::ios::binary);
        std::vector<uint8_t> rgba((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t const pixels = size_t(picture.width) * picture.height;
        ASSERT_EQ(rgba.size(), pixels * 4 * picture.frames.size()) << name;
        for (size_t f = 0; f < picture.frames.size(); ++f)
            for (size_t i = 0; i < pixels; ++i) {
                // The bytes lie in the order R, G, B, A: 12 34 56 FF matches a drawn 0xFF123456.
                uint8_t const* p = &rgba[(f * pixels + i) * 4];
                uint32_t const drawn = picture.frames[f].pixels[i];
                // Transparency is compared as yes or no, and colour only where the pixel is
                // opaque.
                ASSERT_EQ(p[3] != 0, (drawn >> 24) != 0) << name << " frame " << f << " pixel " << i;
                if (p[3] != 0) {
                    ASSERT_EQ(uint32_t(p[0] << 16 | p[1] << 8 | p[2]), drawn & 0xFFFFFF)
                        << name << " frame " << f << " pixel " << i;
                }
            }
    }
}
