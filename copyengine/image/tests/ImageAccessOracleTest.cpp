// Images created through the accessors of a FAT volume or a host volume: their
// layout, header and stream files as mtools, fsck.fat, ls, stat and cat see them,
// and what opening them again gives.

#include "copyengine/image/FATImageStore.h"
#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/ImageName.h"
#include "copyengine/image/ImageStreamWriter.h"
#include "copyengine/image/W32ImageAccessor.h"
#include "copyengine/image/W32ImageStore.h"

#include "copyengine/image/tests/support/BlockTestSupport.h"
#include "copyengine/image/tests/support/HostVolumeTestSupport.h"
#include "copyengine/image/tests/support/StoreTestSupport.h"

#include <sstream>

using namespace fatfiles;
using imagetest::chunk;
using imagetest::endHeader;
using imagetest::groupHeader;
using imagetest::le32;

namespace {

enum class Place { fat16, fat32, host };

// The boot medium holds the folder decoration's text; its icon is missing.
std::string const desktopIni = "[.ShellClassInfo]\r\nIconResource=korvane.ico,0\r\n";

// Serves "__desktop.ini" as the boot medium's one embedded file.
void offerDesktopIni(FakeKernel& kernel)
{
    static uint32_t position = 0;
    constexpr uint32_t handle = 77;
    kernel.answer(KernelCall::openEmbFile, [](KernelCallBlock& block) {
        bool const known = std::string(block.embFileName) == "__desktop.ini";
        block.result = known ? handle : 0;
        block.errorCode = known ? 0u : uint32_t(KernelError::addonFileNotFound);
        position = 0;
    });
    kernel.answer(KernelCall::embFileSize, [](KernelCallBlock& block) {
        block.result = block.embFileHandle == handle ? uint32_t(desktopIni.size()) : 0;
    });
    kernel.answer(KernelCall::readEmbFile, [](KernelCallBlock& block) {
        uint32_t const count = std::min<uint32_t>(block.embFileCount, uint32_t(desktopIni.size()) - position);
        std::memcpy(block.transferBuffer, desktopIni.data() + position, count);
        position += count;
        block.result = count;
    });
}

// What one case writes: its streams' bytes, and whether the last stays unfinished.
struct StreamPlan {
    uint64_t start;
    bool volume;
    std::string bytes;
    uint64_t blockCount;
    uint64_t highest;
    bool finished;
};

class ImageAccessOracleTest : public FatFilesTest, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override
    {
        FatFilesTest::SetUp();
        Log::instance()->setLevel(LogLevel::Warning);
        offerDesktopIni(*kernel);
        if (GetParam() == Place::host) {
            hostvolume::offerHostFunctions(*kernel);
            volume = scratch.path("volume");
            HostDeviceTest::makeDirectory(volume);
            HostKernel::HostDeviceCatalog::instance().configure({}, { volume }, false);
            fs = W32FileSys::create();
            ASSERT_TRUE(fs);
        } else {
            image = makeFat(GetParam() == Place::fat16 ? 16 : 32);
            bootSector = fattest::readBytes(image, 0, 512);
        }
    }

    void TearDown() override
    {
        if (GetParam() == Place::host) {
            fs.release();
            HostKernel::HostDeviceCatalog::instance().reset();
            EXPECT_EQ(HostKernel::openFileCount(), 0u);
        }
        FatFilesTest::TearDown();
    }

    bool onFat() const { return GetParam() != Place::host; }

    // A new accessor over the place (a new volume object on FAT, so that what
    // it reads comes from the device).
    Ref<ImageAccessor> accessor()
    {
        if (!onFat())
            return W32ImageAccessor::create(fs, hostvolume::driveC);
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
        if (!device)
            return Ref<ImageAccessor>();
        return FSImageAccessorFactory::create(Ref<BlockDev>(device));
    }

    // The bytes of a file below the place's root ("/" between components), its
    // pieces joined, and how many pieces it has.
    std::string stored(std::string const& path, size_t* pieceCount = nullptr)
    {
        std::string joined;
        size_t count = 0;
        for (uint32_t k = 0;; ++k, ++count) {
            std::string const piece = storetest::pieceName(path, k);
            if (onFat()) {
                std::string const target = scratch.path("extracted");
                std::remove(target.c_str());
                if (fattest::run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + fattest::quoted(image) + " "
                                 + fattest::quoted("::" + piece) + " " + fattest::quoted(target) + " 2>/dev/null")
                        .exitCode
                    != 0)
                    break;
                joined += fattest::readFile(target);
            } else {
                if (!hostvolume::isFile(volume + "/" + piece))
                    break;
                joined += fattest::run("cat " + fattest::quoted(volume + "/" + piece)).output;
            }
        }
        if (pieceCount)
            *pieceCount = count;
        return joined;
    }

    // The names in a directory below the root, as mdir or ls lists them.
    std::set<std::string> listing(std::string const& directory)
    {
        std::set<std::string> names;
        std::string output;
        if (onFat())
            output = mtools("mdir -a -b -i " + fattest::quoted(image) + " " + fattest::quoted("::" + directory));
        else
            output = fattest::run("ls -A " + fattest::quoted(volume + "/" + directory)).output;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (onFat()) {
                std::string const prefix = "::/" + (directory.empty() ? "" : directory + "/");
                if (line.rfind(prefix, 0) != 0)
                    continue;
                line = line.substr(prefix.size());
                while (!line.empty() && line.back() == '/')
                    line.pop_back();
            }
            if (!line.empty())
                names.insert(line);
        }
        return names;
    }

    void expectClean()
    {
        if (!onFat())
            return;
        fattest::FsckReport const report = fattest::fsck(image);
        EXPECT_TRUE(report.clean) << report.output;
    }

    // Writes the planned streams; the names of their data files.
    std::vector<std::string> write(ImageWriter& writer, std::vector<StreamPlan> const& plans)
    {
        std::vector<std::string> names;
        for (StreamPlan const& plan : plans) {
            Ref<ImageStreamWriter> stream = writer.addStream(plan.start, plan.volume);
            EXPECT_TRUE(stream);
            if (!stream)
                return names;
            names.push_back(str(stream->name()));
            EXPECT_EQ(storetest::commitAll(*stream, plan.bytes, 1000), plan.bytes.size());
            stream->eof();
            stream->setBlockCount(plan.blockCount);
            stream->setHighest(plan.highest);
            if (plan.finished)
                stream->finish();
        }
        return names;
    }

    std::string image;
    std::string bootSector;
    std::string volume;
    Ref<W32FileSys> fs;
};

TEST_P(ImageAccessOracleTest, ImagesAreLaidOutCheckedByTheToolsAndOpenAgain)
{
    std::string const fatLike = onFat() ? bootSector : std::string(512, '\0');
    // A gap of two blocks, then a volume whose first block is the boot sector of
    // the FAT volume the test made (on the host, a block of zeros).
    std::vector<StreamPlan> const plans = {
        { 0, false, groupHeader(0) + chunk(2, 512, 1) + endHeader(), 2, 1, true },
        { 2, true, groupHeader(0) + le32(1) + fatLike + chunk(9, 512, 40) + endHeader(), 10, 20, true },
    };
    struct Case {
        char const* typed;
        char const* stored;
        uint32_t pieceLimit;
    };
    Case const cases[] = {
        { "Backup of drive 1: system/boot", "Backup_of_drive_1__system_boot", ImageWriter::defaultPieceLimit },
        { "small pieces", "small_pieces", 3000 },
        { "../../escape", ".._.._escape", 3000 },
        { "con", "_on", ImageWriter::defaultPieceLimit },
    };
    char const separator = onFat() ? '/' : '\\';
    for (Case const& c : cases) {
        SCOPED_TRACE(c.typed);
        Ref<String> name = sanitizeImageName(text(c.typed));
        ASSERT_EQ(str(name), c.stored);
        std::vector<std::string> files;
        {
            Ref<ImageAccessor> place = accessor();
            ASSERT_TRUE(place);
            place->setPieceLimit(c.pieceLimit);
            Ref<ImageWriter> writer = place->createImage(name, false);
            ASSERT_TRUE(writer);
            EXPECT_EQ(str(writer->getImageDirectory()), std::string("Korvane Images") + separator + c.stored + ".img");
            files = write(*writer, plans);
            ASSERT_EQ(files.size(), 2u);
            EXPECT_NE(files[0], files[1]);
        }
        expectClean();
        std::string const directory = std::string("Korvane Images/") + c.stored + ".img";
        std::set<std::string> const listed = listing(directory);
        EXPECT_TRUE(listed.count(std::string(c.stored) + ".img")) << ::testing::PrintToString(listed);
        for (size_t i = 0; i < plans.size(); ++i) {
            size_t pieces = 0;
            EXPECT_EQ(stored(directory + "/" + files[i], &pieces), plans[i].bytes) << files[i];
            // Commits of 1000 bytes: two to a piece below 3000 bytes.
            EXPECT_EQ(pieces, c.pieceLimit < plans[i].bytes.size() ? (plans[i].bytes.size() + 1999) / 2000 : 1u);
        }
        std::string const header = stored(directory + "/" + c.stored + ".img");
        EXPECT_EQ(header.substr(0, 4), "IMGC");
        EXPECT_EQ(stored(directory + "/desktop.ini"), desktopIni);
        EXPECT_TRUE(listed.count("desktop.ini"));
        EXPECT_FALSE(listed.count("korvane.ico")); // not on the medium

        Ref<ImageReader> reader = accessor()->openImage(name);
        ASSERT_TRUE(reader);
        Ref<ImageDescriptor> descriptor = reader->getDescriptor();
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(str(descriptor->getName()), c.stored);
        EXPECT_EQ(descriptor->getKind(), ImageKind::Disk);
        EXPECT_FALSE(descriptor->isUnfinished());
        EXPECT_EQ(descriptor->getSourceSize(), 23u);
        uint32_t date[6] = {};
        descriptor->getDate(date);
        EXPECT_EQ(std::vector<uint32_t>(date, date + 6), (std::vector<uint32_t> { 17, 5, 2024, 13, 45, 30 }));
        uint64_t least = 0;
        uint64_t upper = 0;
        EXPECT_EQ(descriptor->getSizeLimits(&least, &upper, nullptr), onFat());
        EXPECT_EQ(least, onFat() ? 23u : 0u);
        EXPECT_EQ(upper, onFat() ? ~0ull : 0u);
        for (uint32_t i = 0; i < plans.size(); ++i) {
            Ref<ImageStreamReader> stream = reader->openStream(i);
            ASSERT_TRUE(stream);
            EXPECT_EQ(stream->getStart(), plans[i].start);
            EXPECT_EQ(stream->isVolume(), plans[i].volume);
            EXPECT_EQ(stream->getLength(), plans[i].bytes.size());
            EXPECT_EQ(stream->getBlockCount(), plans[i].blockCount);
            EXPECT_EQ(stream->getHighest(), plans[i].highest);
            EXPECT_EQ(storetest::readAll(*stream, 777), plans[i].bytes);
        }
        EXPECT_FALSE(reader->openStream(2));
    }
    // Nothing outside the images directory; each image directory is read-only on
    // FAT and stays writable on the host.
    EXPECT_EQ(listing(""), (std::set<std::string> { "Korvane Images" }));
    EXPECT_EQ(listing("Korvane Images"),
              (std::set<std::string> { "Backup_of_drive_1__system_boot.img", "small_pieces.img", ".._.._escape.img",
                                       "_on.img" }));
    if (onFat()) {
        std::string const attributes
            = mtools("mattrib -i " + fattest::quoted(image) + " " + fattest::quoted("::Korvane Images/_on.img"));
        EXPECT_EQ(attributes.substr(0, 10), "       R  ") << attributes;
        std::string const hidden = mtools("mattrib -i " + fattest::quoted(image) + " "
                                          + fattest::quoted("::Korvane Images/_on.img/desktop.ini"));
        EXPECT_EQ(hidden.substr(0, 10), "      H   ") << hidden;
    } else {
        EXPECT_NE(hostvolume::modeOf(volume + "/Korvane Images/_on.img") & 0200, 0u);
    }
}

TEST_P(ImageAccessOracleTest, NamesThatCouldLeaveTheImagesDirectoryAreRefused)
{
    Ref<ImageAccessor> place = accessor();
    for (char const* hostile : { "", "../x", "a/b", "a\\b", "C:x", "tab\there" }) {
        SCOPED_TRACE(hostile);
        EXPECT_FALSE(place->createImage(text(hostile), false));
        EXPECT_FALSE(place->openImage(text(hostile)));
    }
    EXPECT_FALSE(place->openImage(text("never made")));
    place.release();
    expectClean();
    EXPECT_TRUE(listing("").empty() || listing("") == std::set<std::string> {});
}

TEST_P(ImageAccessOracleTest, AStoppedOrRepeatedCreationListsWhatTheLastHeaderSays)
{
    std::string const bytes = groupHeader(0) + chunk(3, 512, 7) + endHeader();
    {
        // One accessor for writer and reader: a FAT volume's cache is its own.
        Ref<ImageAccessor> place = accessor();
        Ref<ImageWriter> writer = place->createImage(text("same"), false);
        ASSERT_EQ(write(*writer, { { 0, true, bytes, 3, 2, true } }).size(), 1u);
        // A stream still being written is in the header, unfinished, already.
        Ref<ImageStreamWriter> open = writer->addStream(3, false);
        ASSERT_TRUE(open);
        Ref<ImageReader> midway = place->openImage(text("same"));
        ASSERT_TRUE(midway);
        EXPECT_TRUE(midway->getDescriptor()->isUnfinished());
        EXPECT_EQ(midway->header()->streams->count(), 2u);
        storetest::commitAll(*open, bytes.substr(0, 100), 100);
        // The writer goes without finish: the stream stays unfinished.
    }
    Ref<ImageDescriptor> stopped = accessor()->openImage(text("same"))->getDescriptor();
    EXPECT_TRUE(stopped->isUnfinished());
    EXPECT_EQ(stopped->getDataSize(), bytes.size() + 100);
    expectClean();

    // The same name again: the new header replaces the old one.
    {
        Ref<ImageWriter> writer = accessor()->createImage(text("same"), true);
        ASSERT_TRUE(writer);
        ASSERT_EQ(write(*writer, { { 5, true, bytes, 3, 2, true } }).size(), 1u);
    }
    EXPECT_EQ(logText().find("ZLib support disabled"), logText().rfind("ZLib support disabled"));
    EXPECT_NE(logText().find("ZLib support disabled"), std::string::npos);
    Ref<ImageReader> reader = accessor()->openImage(text("same"));
    ASSERT_TRUE(reader);
    Ref<ImageDescriptor> descriptor = reader->getDescriptor();
    EXPECT_FALSE(descriptor->isUnfinished());
    EXPECT_EQ(descriptor->getKind(), ImageKind::Volume);
    EXPECT_EQ(reader->header()->streams->count(), 1u);
    EXPECT_EQ(reader->openStream(0)->getStart(), 5u);
    // The compression record is written; its stream cannot be read through it.
    EXPECT_EQ(reader->header()->streams->get(0)->filters->count(), 1u);
    EXPECT_EQ(storetest::readAll(*reader->openStream(0)), "");
    reader.release(); // an open FAT32 volume leaves its free count unknown
    expectClean();
}

TEST_P(ImageAccessOracleTest, AFullFatVolumeRefusesTheStreamAndStaysClean)
{
    if (!onFat())
        GTEST_SKIP() << "the host volume is not filled";
    {
        Ref<FSImageAccessorFactory> place = FSImageAccessorFactory::create(Ref<BlockDev>(ImageFileBlockDev::open(image)));
        Ref<ImageStore> store = place->store();
        Ref<OutFilterBase> filler = store->createFile(text("filler"), ImageWriter::defaultPieceLimit, 0);
        for (size_t size : { size_t(ImageStore::bufferBytes), size_t(512) }) {
            std::string const block = pattern(size, 1);
            while (storetest::commitAll(*filler, block, block.size()) == block.size()) {
            }
        }
        filler->eof();
        EXPECT_EQ(store->getFreeBlocks(), 0u);
        Ref<ImageWriter> writer = place->createImage(text("no room"), false);
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->addStream(0, true));
    }
    expectClean();
    EXPECT_FALSE(accessor()->openImage(text("no room")));
}

TEST_P(ImageAccessOracleTest, AVolumeWithoutFatHasNoImages)
{
    if (!onFat())
        GTEST_SKIP() << "FAT volumes only";
    Ref<MemoryBlockDev> blank = MemoryBlockDev::create(4000);
    Ref<FSImageAccessorFactory> place = FSImageAccessorFactory::create(Ref<BlockDev>(blank));
    ASSERT_TRUE(place);
    EXPECT_FALSE(place->store());
    EXPECT_FALSE(place->createImage(text("x"), false));
    EXPECT_FALSE(place->openImage(text("x")));
    EXPECT_NE(logText().find("[0 WARNING] FSImageAccessorFactory::FSImageAccessorFactory: unable to detect file system"),
              std::string::npos);
    EXPECT_TRUE(blank->writtenBlocks().empty());
}

INSTANTIATE_TEST_SUITE_P(Places, ImageAccessOracleTest, ::testing::Values(Place::fat16, Place::fat32, Place::host),
                         [](auto const& info) {
                             return info.param == Place::fat16 ? "Fat16" : info.param == Place::fat32 ? "Fat32" : "Host";
                         });

}
