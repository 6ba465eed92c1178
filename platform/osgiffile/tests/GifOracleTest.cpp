// GIF files made by ImageMagick, decoded by GifReader and compared with what
// ImageMagick itself makes of them: the frame count with identify's, every frame
// pixel for pixel with "convert FILE -coalesce rgba:" (where ImageMagick's pixel
// is fully transparent only the transparency is compared).
#include "platform/osgiffile/GifReader.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class GifOracleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v convert >/dev/null && command -v identify >/dev/null") != 0)
            GTEST_SKIP() << "ImageMagick is not installed";
        ASSERT_TRUE(scratch.made());
    }

    // Runs convert with the arguments (a shell word list) to make NAME.gif.
    std::string make(std::string const& name, std::string const& arguments)
    {
        std::string const path = directory + "/" + name + ".gif";
        std::string const command = "cd " + TestKit::shellQuote(directory) + " && convert " + arguments + " "
            + TestKit::shellQuote(path);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    TestKit::ScratchDir const scratch { "gif-oracle" };
    std::string const directory = scratch.path();
};

uint32_t identifiedFrames(std::string const& path)
{
    std::string const command = "identify " + TestKit::shellQuote(path) + " | wc -l";
    FILE* pipe = popen(command.c_str(), "r");
    unsigned count = 0;
    if (pipe) {
        if (std::fscanf(pipe, "%u", &count) != 1)
            count = 0;
        pclose(pipe);
    }
    return count;
}

void expectSameFrames(std::string const& path)
{
    SCOPED_TRACE(path);
    std::string const rgba = path + ".rgba";
    ASSERT_EQ(std::system(("convert " + TestKit::shellQuote(path) + " -coalesce -depth 8 "
                           + TestKit::shellQuote("rgba:" + rgba))
                              .c_str()),
              0);
    std::string const expected = readFile(rgba);
    std::string const bytes = readFile(path);
    static GifReader reader; // too large for the stack of every test runner
    ASSERT_EQ(reader.parse(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), GifError::none);
    uint32_t const pixels = reader.width() * reader.height();
    std::vector<uint32_t> canvas(pixels), scratch(pixels);
    uint32_t frame = 0;
    GifError status;
    while ((status = reader.nextFrame(canvas.data(), scratch.data())) == GifError::none) {
        ASSERT_LE((frame + 1) * pixels * 4, expected.size()) << "more frames than ImageMagick's";
        uint32_t differences = 0;
        for (uint32_t i = 0; i < pixels; ++i) {
            auto const* want = reinterpret_cast<uint8_t const*>(expected.data()) + (frame * pixels + i) * 4;
            uint32_t const got = canvas[i];
            bool const same = want[3] == 0
                ? (got >> 24) == 0
                : got == (uint32_t(want[3]) << 24 | uint32_t(want[0]) << 16 | uint32_t(want[1]) << 8 | want[2]);
            if (!same && differences++ < 5)
                ADD_FAILURE() << "frame " << frame << " pixel " << i % reader.width() << "," << i / reader.width()
                              << ": " << std::hex << got;
        }
        EXPECT_EQ(differences, 0u) << "frame " << frame;
        ++frame;
    }
    EXPECT_EQ(status, GifError::noMoreFrames) << gifErrorText(status);
    EXPECT_EQ(frame * pixels * 4, expected.size());
    EXPECT_EQ(frame, identifiedFrames(path));
}

TEST_F(GifOracleTest, FramesEqualImageMagicks)
{
    std::vector<std::string> const files = {
        // One image, a few colours.
        make("single", "-size 13x9 gradient:red-blue -colors 16"),
        // Many colours: a full LZW table, clear codes, 8-bit codes.
        make("plasma", "-seed 7 -size 160x120 plasma: -colors 256"),
        // Interlaced, with a height that leaves every pass a different count.
        make("interlaced", "-seed 3 -size 21x19 plasma: -colors 64 -interlace GIF"),
        make("interlaced-short", "-size 5x3 gradient:yellow-navy -colors 8 -interlace GIF"),
        // Two colours: the smallest code size.
        make("two", "-size 9x4 pattern:checkerboard -monochrome"),
        // An animation: transparency, frames smaller than the screen and off its
        // corner, each with its own palette, disposal to the background and to
        // the previous picture.
        make("animation",
             "-size 20x16 xc:none -fill red -draw 'circle 10,8 10,13'"
             " \\( -size 8x6 xc:blue -fill yellow -draw 'point 2,2' -repage +4+5 \\)"
             " \\( -size 6x6 xc:green -repage +12+2 -dispose Previous \\)"
             " \\( -size 5x5 xc:white -repage +1+1 -dispose Background \\)"
             " \\( -size 3x3 xc:orange -repage +0+0 \\)"
             " \\( -seed 5 -size 7x7 plasma: -colors 32 -repage +13+9 \\) -loop 0"),
    };
    for (std::string const& file : files)
        expectSameFrames(file);
}

TEST_F(GifOracleTest, EveryCutOfAFileFailsCleanly)
{
    std::string const path = make("cut",
                                  "-size 12x10 xc:none -fill red -draw 'circle 6,5 6,8'"
                                  " \\( -seed 2 -size 6x5 plasma: -colors 16 -repage +3+2 -interlace GIF \\)");
    std::string const bytes = readFile(path);
    static GifReader reader;
    std::vector<uint32_t> canvas(12 * 10), scratch(12 * 10);
    for (uint32_t size = 0; size < bytes.size(); ++size) {
        GifError status = reader.parse(reinterpret_cast<uint8_t const*>(bytes.data()), size);
        if (status == GifError::none)
            while ((status = reader.nextFrame(canvas.data(), scratch.data())) == GifError::none) {}
        EXPECT_NE(status, GifError::noMoreFrames) << size;
    }
}

} // namespace
