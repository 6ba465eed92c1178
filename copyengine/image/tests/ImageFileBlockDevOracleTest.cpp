// Image data files as block devices on FAT volumes and a host volume: the pieces
// they leave as the tools see them, reads that find too little, and writes that
// meet a full volume or a piece that cannot be made.

#include "copyengine/image/FATImageFileBlockDev.h"
#include "copyengine/image/W32ImageFileBlockDev.h"

#include "copyengine/image/tests/support/PlaceTestSupport.h"

#include <deque>

using namespace fatfiles;
using placetest::Place;

namespace {

constexpr uint32_t smallPiece = 8 * 512 + 100; // eight blocks to a piece

// Records every report and answers questions from a list (false when it is empty).
class RecordingHandler final : public SettingsErrorHandler {
public:
    bool onSettingsError(int32_t code) override
    {
        codes.push_back(code);
        if (code != writeIncomplete || answers.empty())
            return false;
        bool const answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<int32_t> codes;
    std::deque<bool> answers;
};

std::string blocks(uint32_t first, uint32_t count)
{
    std::string bytes;
    for (uint32_t b = first; b < first + count; ++b)
        bytes += pattern(512, b + 1);
    return bytes;
}

class ImageFileBlockDevOracleTest : public placetest::PlaceTest {
protected:
    static constexpr char const* directory = "Korvane Images/x.img";

    // A device over "Korvane Images/x.img/data"; the directory is made first.
    Ref<ImageFileBlockDevBase> device(uint64_t pieceBytes, bool writable, std::string const& file = "data")
    {
        if (onFat()) {
            if (!fatVolume)
                fatVolume = FATVolume::create(fatDevice());
            EXPECT_TRUE(
                fatVolume->openDirectory(text(directory), FileSystem::openCreate | FileSystem::openWrite)
                || (fatVolume->openDirectory(text("Korvane Images"), FileSystem::openCreate | FileSystem::openWrite)
                    && fatVolume->openDirectory(text(directory), FileSystem::openCreate | FileSystem::openWrite)));
            return FATImageFileBlockDev::create(fatVolume, text(std::string(directory) + "/" + file),
                                                uint32_t(pieceBytes), writable);
        }
        std::string path = std::string("C:\\") + directory + "\\" + file;
        std::replace(path.begin(), path.end(), '/', '\\');
        return W32ImageFileBlockDev::create(fs, text(path), pieceBytes, writable, ImageFileBlockDevBase::noLimit);
    }

    // Lets go of the FAT volume, so that what it holds reaches the image file.
    void close() { fatVolume.release(); }

    std::string const data = std::string(directory) + "/data";
    Ref<FATVolume> fatVolume;
};

TEST_P(ImageFileBlockDevOracleTest, BlocksLandInPiecesThatTheToolsReadBack)
{
    std::string const written = blocks(0, 30);
    {
        Ref<ImageFileBlockDevBase> file = device(smallPiece, true);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->blocksPerPiece(), 8u);
        EXPECT_EQ(file->blockCount(), 0xFFFFFFFFu);
        EXPECT_EQ(file->blockSize(), 512u);
        EXPECT_EQ(str(file->description0()), "Virtual non-existing non-functional emulated loopback controller");
        EXPECT_EQ(str(file->description2()), "Virtual non-existing non-functional emulated loopback device");
        EXPECT_EQ(str(file->description4()).substr(str(file->description4()).size() - 4), "data");
        // One write over three pieces, then the rest in single blocks out of order.
        ASSERT_EQ(file->write(0, 20, written.data()), 20u);
        for (uint32_t b = 29; b >= 20; --b)
            ASSERT_EQ(file->write(b, 1, written.data() + b * 512), 1u) << b;
        file->setBlockCount(30);
        std::string back(30 * 512, '\0');
        EXPECT_EQ(file->read(0, 30, back.data()), 30u);
        EXPECT_EQ(back, written);
        EXPECT_EQ(file->read(29, 2, back.data()), 1u); // the block count ends it
    }
    close();
    expectClean();
    size_t pieces = 0;
    EXPECT_EQ(stored(data, &pieces), written);
    EXPECT_EQ(pieces, 4u);
    EXPECT_EQ(stored(data + ".3"), blocks(24, 6));

    // Opened again for reading.
    Ref<ImageFileBlockDevBase> again = device(smallPiece, false);
    std::string back(5 * 512, '\0');
    EXPECT_EQ(again->read(6, 5, back.data()), 5u);
    EXPECT_EQ(back, blocks(6, 5));
    EXPECT_EQ(again->write(6, 1, back.data()), 0u); // read-only
}

TEST_P(ImageFileBlockDevOracleTest, AWriteBeyondAPiecesEndFillsTheGapWithZeros)
{
    {
        Ref<ImageFileBlockDevBase> file = device(smallPiece, true);
        ASSERT_EQ(file->write(5, 1, blocks(5, 1).data()), 1u);
        ASSERT_EQ(file->write(10, 1, blocks(10, 1).data()), 1u); // piece 1, empty so far
    }
    close();
    expectClean();
    size_t pieces = 0;
    std::string const piece1 = std::string(2 * 512, '\0') + blocks(10, 1);
    EXPECT_EQ(stored(data, &pieces), std::string(5 * 512, '\0') + blocks(5, 1) + piece1);
    EXPECT_EQ(pieces, 2u);
    EXPECT_EQ(stored(data + ".1"), piece1);
}

TEST_P(ImageFileBlockDevOracleTest, TooLittleDataIsAReadErrorAndReadingMakesNoPiece)
{
    {
        Ref<ImageFileBlockDevBase> file = device(smallPiece, true);
        ASSERT_EQ(file->write(0, 3, blocks(0, 3).data()), 3u);
        ASSERT_EQ(file->write(16, 2, blocks(16, 2).data()), 2u); // piece 2; piece 1 never made
        std::string back(8 * 512, '\0');
        EXPECT_EQ(file->read(0, 4, back.data()), 3u); // the piece ends after block 2
        EXPECT_EQ(file->read(7, 1, back.data()), 0u); // beyond the piece's data
        EXPECT_EQ(file->read(8, 1, back.data()), 0u); // piece 1 is missing
        EXPECT_EQ(file->read(16, 3, back.data()), 2u); // piece 2 ends after block 17
        EXPECT_EQ(back.substr(0, 1024), blocks(16, 2));
    }
    close();
    expectClean();
    EXPECT_EQ(listing(directory), (std::set<std::string> { "data", "data.2" }));
}

TEST_P(ImageFileBlockDevOracleTest, APieceThatCannotBeMadeIsReportedAsAStorageFailure)
{
    Ref<RecordingHandler> handler(new RecordingHandler());
    // On FAT the directory is missing; on the host a file stands where it would be made.
    if (!onFat()) {
        HostDeviceTest::makeDirectory(volume + "/Korvane Images");
        HostDeviceTest::makeDirectory(volume + "/" + directory);
        HostDeviceTest::writeFile(volume + "/" + directory + "/blocker", "a file");
    }
    Ref<ImageFileBlockDevBase> file = device(smallPiece, true, "blocker/data");
    ASSERT_TRUE(file);
    file->setErrorHandler(handler);
    EXPECT_EQ(file->write(0, 1, blocks(0, 1).data()), 0u);
    EXPECT_EQ(handler->codes, (std::vector<int32_t> { int32_t(0x80001004u) }));
    // A handler that is gone hears nothing.
    handler.release();
    EXPECT_EQ(file->write(0, 1, blocks(0, 1).data()), 0u);
}

TEST_P(ImageFileBlockDevOracleTest, AFullVolumeAsksTheHandlerOncePerShortWrite)
{
    if (!onFat())
        GTEST_SKIP() << "the host volume is not filled";
    Ref<RecordingHandler> handler(new RecordingHandler());
    handler->answers = { true };
    uint32_t written = 0;
    {
        Ref<ImageFileBlockDevBase> file = device(0x7FFFFFFF, true);
        file->setErrorHandler(handler);
        uint32_t const total = uint32_t(fatVolume->getFreeBlocks()) + 64;
        std::string const run = blocks(0, 64);
        for (uint32_t b = 0; b < total; b += 64) {
            uint32_t const done = file->write(b, 64, run.data());
            written += done;
            if (done != 64)
                break;
        }
    }
    close();
    // Asked, went on after true, asked again and stopped at the false.
    EXPECT_EQ(handler->codes, (std::vector<int32_t> { 4096, 0, 4096 }));
    EXPECT_GT(written, 0u);
    expectClean();
}

TEST_P(ImageFileBlockDevOracleTest, TheLargestPieceEndsOneBlockBeforeTwoGigabytes)
{
    if (onFat())
        GTEST_SKIP() << "pieces of 2 GiB do not fit the small FAT volumes";
    {
        Ref<ImageFileBlockDevBase> file = device(0x7FFFFFFF, true);
        EXPECT_EQ(file->blocksPerPiece(), 0x3FFFFFu);
        ASSERT_EQ(file->write(0x3FFFFE, 2, blocks(1, 2).data()), 2u);
    }
    EXPECT_EQ(fattest::run("stat -c %s " + fattest::quoted(volume + "/" + data)).output, "2147483136\n");
    EXPECT_EQ(stored(data + ".1"), blocks(2, 1));
    EXPECT_EQ(fattest::readBytes(volume + "/" + data, 0x7FFFFC00, 512), blocks(1, 1));
}

INSTANTIATE_TEST_SUITE_P(Places, ImageFileBlockDevOracleTest, placetest::allPlaces(), placetest::placeName);

}
