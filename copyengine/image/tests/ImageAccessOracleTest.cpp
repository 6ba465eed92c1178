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
#include "copyengine/image/tests/support/PlaceTestSupport.h"
#include "disk/bootsector/FileSystemSize.h"

using namespace fatfiles;
using imagetest::chunk;
using imagetest::endHeader;
using imagetest::groupHeader;
using imagetest::le32;
using placetest::desktopIni;
using placetest::Place;
using placetest::StreamPlan;

namespace {

class ImageAccessOracleTest : public placetest::PlaceTest {
protected:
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
        // A used-area stream stores up to its highest block; a FAT boot sector
        // tells the volume's own end.
        uint64_t const volumeEnd = 2
            + FileSystemSize::fromBootSector(reinterpret_cast<uint8_t const*>(fatLike.data()),
                                             uint32_t(fatLike.size()));
        uint64_t const size = onFat() ? volumeEnd : 23u;
        EXPECT_EQ(descriptor->getSourceSize(), size);
        uint32_t date[6] = {};
        descriptor->getDate(date);
        EXPECT_EQ(std::vector<uint32_t>(date, date + 6), (std::vector<uint32_t> { 17, 5, 2024, 13, 45, 30 }));
        uint64_t least = 0;
        uint64_t upper = 0;
        EXPECT_EQ(descriptor->getSizeLimits(&least, &upper, nullptr), onFat());
        EXPECT_EQ(least, onFat() ? size : 0u);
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
        std::string const attributes = mtools("mattrib -i " + fattest::quoted(image) + " "
                                              + fattest::quoted("::Korvane Images/_on.img"));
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
    // Asking for an image that is not there is no error of the log's.
    clearLog();
    EXPECT_FALSE(place->openImage(text("never made")));
    EXPECT_EQ(logText().find("ERROR"), std::string::npos) << logText();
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

TEST_P(ImageAccessOracleTest, AFullFatVolumeRefusesTheImageAndStaysClean)
{
    if (!onFat())
        GTEST_SKIP() << "the host volume is not filled";
    {
        Ref<FSImageAccessorFactory> place = FSImageAccessorFactory::create(fatDevice());
        Ref<ImageStore> store = place->store();
        Ref<OutFilterBase> filler = store->createFile(text("filler"), ImageWriter::defaultPieceLimit, 0);
        for (size_t size : { size_t(ImageStore::bufferBytes), size_t(512) }) {
            std::string const block = pattern(size, 1);
            while (storetest::commitAll(*filler, block, block.size()) == block.size()) {}
        }
        filler->eof();
        EXPECT_EQ(store->getFreeBlocks(), 0u);
        // No room for the image's directory: no writer, so no stream either.
        EXPECT_FALSE(place->createImage(text("no room"), false));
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
    EXPECT_NE(
        logText().find("[0 WARNING] FSImageAccessorFactory::FSImageAccessorFactory: unable to detect file system"),
        std::string::npos);
    EXPECT_TRUE(blank->writtenBlocks().empty());
}

INSTANTIATE_TEST_SUITE_P(Places, ImageAccessOracleTest, placetest::allPlaces(), placetest::placeName);

}
