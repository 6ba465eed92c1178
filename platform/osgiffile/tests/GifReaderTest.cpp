#include "platform/osgiffile/GifReader.h"
#include "platform/osgiffile/GifFilterFactory.h"
#include "platform/osgiffile/GifFrames.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"

#include "runtime/String.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Hand-made GIF files: the codes of the image data are given with their sizes,
// so that broken streams can be written.
struct Code {
    uint32_t value;
    uint32_t bits;
};

std::string le16(uint32_t value)
{
    return std::string { char(value & 0xFF), char(value >> 8 & 0xFF) };
}

// Four colours: black, red, green, blue (global palette).
std::string header(uint32_t width, uint32_t height, bool palette = true)
{
    std::string bytes = "GIF89a" + le16(width) + le16(height);
    bytes += char(palette ? 0x81 : 0x00); // a global palette of 4 entries
    bytes += '\0';
    bytes += '\0';
    if (palette)
        bytes += std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    return bytes;
}

std::string control(uint32_t disposal, int32_t transparent)
{
    std::string bytes = "\x21\xF9\x04";
    bytes += char(disposal << 2 | (transparent >= 0 ? 1 : 0));
    bytes += le16(0);
    bytes += char(transparent >= 0 ? transparent : 0);
    bytes += '\0';
    return bytes;
}

std::string image(uint32_t left, uint32_t top, uint32_t width, uint32_t height, std::vector<Code> const& codes,
                  uint32_t codeSize = 2, std::string const& twoColourPalette = "")
{
    std::string bytes = "\x2C" + le16(left) + le16(top) + le16(width) + le16(height);
    bytes += char(twoColourPalette.empty() ? 0 : 0x80);
    bytes += twoColourPalette;
    bytes += char(codeSize);
    std::string data;
    uint32_t bits = 0, count = 0;
    for (Code const& code : codes) {
        bits |= code.value << count;
        count += code.bits;
        while (count >= 8) {
            data += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    if (count)
        data += char(bits & 0xFF);
    for (size_t at = 0; at < data.size(); at += 255) {
        std::string const block = data.substr(at, 255);
        bytes += char(block.size());
        bytes += block;
    }
    bytes += '\0';
    return bytes;
}

// Clear (4), the literals of the four pixels, end (5): 2 x 2 pixels of
// colours 0, 1, 2, 3 (the code size grows to 4 bits after the third literal).
std::vector<Code> const fourPixels = { { 4, 3 }, { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 4 }, { 5, 4 } };

uint32_t constexpr black = 0xFF000000, red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;

struct Decoded {
    GifError status = GifError::none;
    std::vector<std::vector<uint32_t>> frames;
};

Decoded decode(std::string const& bytes, bool withScratch = true)
{
    static GifReader reader;
    Decoded result;
    result.status = reader.parse(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
    if (result.status != GifError::none)
        return result;
    std::vector<uint32_t> canvas(reader.width() * reader.height(), 0x12345678), scratch(canvas.size());
    while ((result.status = reader.nextFrame(canvas.data(), withScratch ? scratch.data() : nullptr)) == GifError::none)
        result.frames.push_back(canvas);
    return result;
}

TEST(GifReaderTest, DecodesHandMadeImages)
{
    struct Case {
        char const* what;
        std::string bytes;
        std::vector<std::vector<uint32_t>> frames;
    };
    std::vector<Case> const cases = {
        { "four literals", header(2, 2) + image(0, 0, 2, 2, fourPixels) + ";", { { black, red, green, blue } } },
        { "transparent index",
          header(2, 2) + control(0, 1) + image(0, 0, 2, 2, fourPixels) + ";",
          { { black, 0, green, blue } } },
        // Code 6 is the one about to be made: the previous string and its first pixel.
        { "code of the entry being made",
          header(3, 1) + image(0, 0, 3, 1, { { 4, 3 }, { 1, 3 }, { 6, 3 }, { 5, 3 } }) + ";",
          { { red, red, red } } },
        // Only the pixel inside the screen is drawn; the rest of the screen stays transparent.
        { "frame past the screen", header(2, 2) + image(1, 1, 2, 2, fourPixels) + ";", { { 0, 0, 0, black } } },
        // A two-colour local palette: index 3 lies past it and shows black.
        { "index past the palette",
          header(2, 1)
              + image(0, 0, 2, 1, { { 4, 3 }, { 1, 3 }, { 3, 3 }, { 5, 3 } }, 2,
                      std::string("\x00\x00\xFF\xFF\xFF\xFF", 6))
              + ";",
          { { 0xFFFFFFFF, black } } },
        // Extensions the reader does not use are skipped.
        { "comment",
          header(2, 2)
              + "\x21\xFE\x03"
                "abc"
              + std::string(1, '\0') + image(0, 0, 2, 2, fourPixels) + ";",
          { { black, red, green, blue } } },
        // Disposal to the background clears the frame's area; to the previous
        // picture restores what was there before it.
        { "disposal",
          header(2, 2) + image(0, 0, 2, 2, fourPixels) + control(2, -1)
              + image(0, 0, 1, 1, { { 4, 3 }, { 3, 3 }, { 5, 3 } }) + control(3, -1)
              + image(1, 0, 1, 1, { { 4, 3 }, { 0, 3 }, { 5, 3 } })
              + image(1, 1, 1, 1, { { 4, 3 }, { 1, 3 }, { 5, 3 } }) + ";",
          { { black, red, green, blue },
            { blue, red, green, blue },
            { 0, black, green, blue },
            { 0, red, green, red } } },
    };
    for (Case const& c : cases) {
        Decoded const decoded = decode(c.bytes);
        EXPECT_EQ(decoded.status, GifError::noMoreFrames) << c.what << ": " << gifErrorText(decoded.status);
        EXPECT_EQ(decoded.frames, c.frames) << c.what;
    }
}

TEST(GifReaderTest, RejectsHostileFiles)
{
    struct Case {
        char const* what;
        std::string bytes;
        GifError error;
        size_t framesBefore = 0;
    };
    std::string const good = header(2, 2) + image(0, 0, 2, 2, fourPixels) + ";";
    std::vector<Case> const cases = {
        { "empty", "", GifError::tooSmall },
        { "signature", "GIF88a" + good.substr(6), GifError::noSignature },
        { "empty screen", header(0, 5) + ";", GifError::emptyScreen },
        { "huge screen", header(65535, 65535) + ";", GifError::screenTooLarge },
        { "just too large", header(2049, 2048) + ";", GifError::screenTooLarge },
        { "palette cut", header(2, 2).substr(0, 20), GifError::truncated },
        { "no trailer", good.substr(0, good.size() - 1), GifError::truncated, 1 },
        { "unknown block", header(2, 2) + "\x99", GifError::unknownBlock },
        { "control of 5 bytes", header(2, 2) + "\x21\xF9\x05\x00\x00\x00\x00\x00" + std::string(1, '\0'),
          GifError::badExtension },
        { "no palette", header(2, 2, false) + image(0, 0, 2, 2, fourPixels) + ";", GifError::noPalette },
        { "code size 1", header(2, 2) + image(0, 0, 2, 2, fourPixels, 1) + ";", GifError::badCodeSize },
        { "code size 9", header(2, 2) + image(0, 0, 2, 2, fourPixels, 9) + ";", GifError::badCodeSize },
        { "code past the table", header(2, 2) + image(0, 0, 2, 2, { { 4, 3 }, { 0, 3 }, { 7, 3 } }) + ";",
          GifError::codePastTable },
        { "table code first", header(2, 2) + image(0, 0, 2, 2, { { 4, 3 }, { 6, 3 } }) + ";", GifError::codePastTable },
        { "end code early", header(2, 2) + image(0, 0, 2, 2, { { 4, 3 }, { 0, 3 }, { 5, 3 } }) + ";",
          GifError::imageDataShort },
        { "data ends early", header(2, 2) + image(0, 0, 2, 2, { { 4, 3 }, { 0, 3 } }) + ";", GifError::imageDataShort },
        { "data block cut", (header(2, 2) + image(0, 0, 2, 2, fourPixels)).substr(0, header(2, 2).size() + 12),
          GifError::truncated },
        { "huge frame", header(2, 2) + image(0, 0, 65535, 65535, fourPixels) + ";", GifError::frameTooLarge },
        { "just too large a frame", header(2, 2) + image(0, 0, 2048, 2049, fourPixels) + ";", GifError::frameTooLarge },
        // A large frame on a small screen needs its data all the same.
        { "large frame", header(2, 2) + image(0, 0, 2048, 2048, fourPixels) + ";", GifError::imageDataShort },
    };
    for (Case const& c : cases) {
        Decoded const decoded = decode(c.bytes);
        EXPECT_EQ(decoded.status, c.error) << c.what << ": " << gifErrorText(decoded.status);
        EXPECT_EQ(decoded.frames.size(), c.framesBefore) << c.what;
        EXPECT_STRNE(gifErrorText(c.error), "unknown GIF error");
    }
    std::string const restoring = header(2, 2) + control(3, -1) + image(0, 0, 2, 2, fourPixels) + ";";
    EXPECT_EQ(decode(restoring, false).status, GifError::noScratch);
}

class GifFramesTest : public ::testing::Test {
protected:
    void SetUp() override { kernel = &FakeKernel::start(); }
    FakeKernel* kernel = nullptr;
};

TEST_F(GifFramesTest, ReadsTheFramesOfAnEmbeddedFile)
{
    FakeEmbeddedFiles files(*kernel);
    files.add("run.gif",
              header(2, 2) + image(0, 0, 2, 2, fourPixels) + control(3, -1)
                  + image(0, 0, 1, 1, { { 4, 3 }, { 3, 3 }, { 5, 3 } }) + ";");
    files.add("cut.gif", header(2, 2) + image(0, 0, 2, 2, { { 4, 3 }, { 0, 3 }, { 5, 3 } }) + ";");
    files.add("broken.gif", "GIF89a");
    Ref<GifFrames> const frames = GifFrames::create(String::create("run.gif"));
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->width(), 2u);
    EXPECT_EQ(frames->height(), 2u);
    ASSERT_TRUE(frames->next());
    EXPECT_EQ(std::vector<uint32_t>(frames->pixels(), frames->pixels() + 4),
              (std::vector<uint32_t> { black, red, green, blue }));
    ASSERT_TRUE(frames->next()); // restores the previous picture: needs the scratch canvas
    EXPECT_EQ(frames->pixels()[0], blue);
    EXPECT_FALSE(frames->next());
    EXPECT_EQ(frames->error(), GifError::noMoreFrames);
    EXPECT_FALSE(frames->next());

    Ref<GifFrames> const cut = GifFrames::create(String::create("cut.gif"));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->next());
    EXPECT_EQ(cut->error(), GifError::imageDataShort);
    EXPECT_FALSE(GifFrames::create(String::create("broken.gif")));
    EXPECT_FALSE(GifFrames::create(String::create("absent.gif")));
}

TEST_F(GifFramesTest, TheDecoderHandsEachFrameToTheBitmapFactory)
{
    FakeEmbeddedFiles files(*kernel);
    files.add("run.gif",
              header(2, 2) + image(0, 0, 2, 2, fourPixels) + control(3, -1)
                  + image(0, 0, 1, 1, { { 4, 3 }, { 3, 3 }, { 5, 3 } }) + ";");
    Ref<ImageFilterFactoryInt> const filters = GifFilterFactory::create();
    ASSERT_TRUE(filters);
    Ref<KeepingFactory> const bitmaps(new KeepingFactory());
    Ref<GifDecoder> const decoder = filters->decoder(Ref<BitmapFactoryInt>::upcast(bitmaps), String::create("run.gif"));
    ASSERT_TRUE(decoder);
    EXPECT_FALSE(decoder->image()) << "no image before the first next()";
    ASSERT_TRUE(decoder->next());
    Ref<Image> const first = decoder->image();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size().width, 2u);
    EXPECT_EQ(first->size().height, 2u);
    EXPECT_EQ(static_cast<KeptImage*>(first.get())->pixels, (std::vector<uint32_t> { black, red, green, blue }));
    EXPECT_EQ(decoder->image().get(), first.get()) << "one image per frame";
    ASSERT_TRUE(decoder->next());
    ASSERT_TRUE(decoder->image());
    EXPECT_EQ(static_cast<KeptImage*>(decoder->image().get())->pixels[0], blue);
    EXPECT_FALSE(decoder->next());
    EXPECT_FALSE(decoder->image());
    EXPECT_EQ(bitmaps->made, 2);

    EXPECT_FALSE(filters->decoder(Ref<BitmapFactoryInt>::upcast(bitmaps), String::create("absent.gif")));
    EXPECT_FALSE(filters->decoder(Ref<BitmapFactoryInt>(), String::create("run.gif")));
}

} // namespace
