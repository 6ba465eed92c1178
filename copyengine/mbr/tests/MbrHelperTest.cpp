// The steps of MbrHelper::process on drives with hand-made tables, its refusals
// and failures, the recommended settings for volumes made by mkfs.fat and mkntfs,
// and the removable-media marker.

#include "copyengine/mbr/MbrHelper.h"
#include "copyengine/Log.h"
#include "copyengine/mbr/tests/support/MbrTestSupport.h"
#include "disk/Partition.h"
#include "disk/PartitionEntry.h"
#include "disk/tests/support/TableBuilder.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace mbrtest;

namespace {

constexpr uint32_t tick = 0x2468ACE;

// Options with nothing requested and geometry 0 set to heads x sectors.
MbrHelperOptions noRequests(uint8_t heads = 0, uint8_t sectors = 0)
{
    MbrHelperOptions options;
    std::memset(&options, 0, sizeof options);
    options.cylinders[0] = 1024;
    options.heads[0] = heads;
    options.sectors[0] = sectors;
    return options;
}

// The step results as bits, in the order of the record.
uint32_t resultBits(MbrHelperOptions const& o)
{
    return (o.adjustPartitionType ? 0x01 : 0) | (o.resizePartition ? 0x02 : 0) | (o.adjustMBRCHS ? 0x04 : 0)
        | (o.resetMBRWinID ? 0x08 : 0) | (o.adjustBSOffset ? 0x10 : 0) | (o.adjustBSCHS ? 0x20 : 0)
        | (o.patchLBA ? 0x40 : 0) | (o.changeTargetVolumeID ? 0x80 : 0);
}

MbrHelperOptions withRequests(MbrHelperOptions o, uint32_t bits)
{
    o.adjustPartitionType = bits & 0x01;
    o.resizePartition = bits & 0x02;
    o.adjustMBRCHS = bits & 0x04;
    o.resetMBRWinID = bits & 0x08;
    o.adjustBSOffset = bits & 0x10;
    o.adjustBSCHS = bits & 0x20;
    o.patchLBA = bits & 0x40;
    o.changeTargetVolumeID = bits & 0x80;
    return o;
}

constexpr uint32_t typeStep = 0x01, resizeStep = 0x02, mbrChsStep = 0x04, signatureStep = 0x08, offsetStep = 0x10,
                   bootChsStep = 0x20, patchStep = 0x40, serialStep = 0x80, allSteps = 0xFF;

PartitionEntry entryAt(MemoryBlockDev& device, uint32_t sector, uint32_t slot)
{
    return PartitionTableLayout::readEntry(device.block(sector), slot);
}

// The CHS bytes that a block has for heads x sectors: h, s | c bits 8-9, c.
std::vector<uint8_t> chsBytes(uint32_t block, uint32_t heads, uint32_t sectors)
{
    uint32_t const c = block / (heads * sectors);
    uint32_t const h = block % (heads * sectors) / sectors;
    uint32_t const s = block % sectors + 1;
    if (c > 1023)
        return { 0xFF, 0xFF, 0xFF };
    return { uint8_t(h), uint8_t(s | ((c >> 2) & 0xC0)), uint8_t(c) };
}

std::vector<uint8_t> startChs(PartitionEntry const& e)
{
    return { e.bytes[1], e.bytes[2], e.bytes[3] };
}

std::vector<uint8_t> endChs(PartitionEntry const& e)
{
    return { e.bytes[5], e.bytes[6], e.bytes[7] };
}

class MbrHelperTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        setTick(tick);
        Log::instance()->setLevel(LogLevel::Warning);
    }

    void TearDown() override
    {
        Log::instance()->setLevel(Log::defaultMaxLevel);
        DiskTest::TearDown();
    }

    // A drive with two primaries, an extended partition and one logical in it:
    // list positions 0 [63, +20000), 1 [20063, +10000), 2 extended [40000, +60000),
    // 3 logical [40063, +20000) whose entry lies in the record at 40000.
    Ref<MemoryBlockDev> tableDrive(uint32_t blocks = 0x20000, uint32_t shift = 0)
    {
        Ref<MemoryBlockDev> device = MemoryBlockDev::create(blocks);
        putTable(*device, 0,
                 { rawEntry(0x06, shift + 63, 20000), rawEntry(0x83, shift + 20063, 10000),
                   rawEntry(0x05, shift + 40000, 60000) });
        putTable(*device, shift + 40000, { rawEntry(0x07, 63, 20000) });
        std::memcpy(device->block(0) + 440, "\x78\x56\x34\x12", 4);
        return device;
    }

    static Ref<Disk> engine(Ref<BlockDev> device) { return Disk::createEngineView(device, str("SCSI000")); }

    std::string log() const { return FakeKernel::start().debugText(); }

    ScratchDir m_dir;
};

}

TEST_F(MbrHelperTest, NoRequestReturnsTheOptionsUnchangedAndWritesNothing)
{
    Ref<MemoryBlockDev> device = tableDrive();
    Ref<Disk> disk = engine(device);
    MbrHelperOptions options = noRequests(16, 63);
    options.newType = 0x0C;
    options.newSize = 1000;
    options.chsMode = 2;
    options.cylinders[3] = 77;
    MbrHelperOptions const result = MbrHelper::process(disk, 0, disk, 0, options);
    EXPECT_EQ(std::memcmp(&result, &options, sizeof options), 0);
    MbrHelperOptions const whole = MbrHelper::process(disk, MbrHelper::wholeDrive, disk, MbrHelper::wholeDrive,
                                                      options);
    EXPECT_EQ(std::memcmp(&whole, &options, sizeof options), 0);
    EXPECT_TRUE(device->writtenBlocks().empty());
}

TEST_F(MbrHelperTest, TableStepsAndTheirRefusals)
{
    struct Case {
        char const* what;
        uint32_t target;
        uint32_t requests;
        uint32_t newType;
        uint32_t newSize;
        uint32_t chsMode;
        uint32_t expected;
        std::vector<uint32_t> written;
    } const cases[] = {
        { "type of a primary", 0, typeStep, 0x0C, 0, 0, typeStep, { 0 } },
        { "type 255", 1, typeStep, 0xFF, 0, 0, typeStep, { 0 } },
        { "type 256", 0, typeStep, 0x100, 0, 0, 0, {} },
        { "type of the whole drive", MbrHelper::wholeDrive, typeStep, 0x0C, 0, 0, 0, {} },
        { "shrink a primary", 0, resizeStep, 0, 12345, 0, resizeStep, { 0 } },
        { "size equal to the current one", 0, resizeStep, 0, 20000, 0, 0, {} },
        { "larger size", 0, resizeStep, 0, 20001, 0, 0, {} },
        { "size 0", 0, resizeStep, 0, 0, 0, 0, {} },
        { "size FFFFFFFF", 0, resizeStep, 0, 0xFFFFFFFF, 0, 0, {} },
        { "resize the whole drive", MbrHelper::wholeDrive, resizeStep, 0, 100, 0, 0, {} },
        { "table CHS for a partition", 0, mbrChsStep, 0, 0, 0, 0, {} },
        { "table CHS for the drive", MbrHelper::wholeDrive, mbrChsStep, 0, 0, 0, mbrChsStep, { 0, 0, 0, 40000 } },
        { "table CHS with geometry 1 unset", MbrHelper::wholeDrive, mbrChsStep, 0, 0, 1, 0, {} },
        { "table CHS with mode 4", MbrHelper::wholeDrive, mbrChsStep, 0, 0, 4, 0, {} },
        { "signature of a partition", 0, signatureStep, 0, 0, 0, 0, {} },
        { "signature of the drive", MbrHelper::wholeDrive, signatureStep, 0, 0, 0, signatureStep, { 0 } },
        { "a partition the drive does not list", 9, allSteps, 0x0C, 10, 0, 0, {} },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = tableDrive();
        Ref<Disk> disk = engine(device);
        MbrHelperOptions options = withRequests(noRequests(16, 63), c.requests);
        options.newType = c.newType;
        options.newSize = c.newSize;
        options.chsMode = c.chsMode;
        MbrHelperOptions const result = MbrHelper::process(disk, 0, disk, c.target, options);
        EXPECT_EQ(resultBits(result), c.expected) << c.what;
        EXPECT_EQ(device->writtenBlocks(), c.written) << c.what;
    }
}

TEST_F(MbrHelperTest, TypeAndSizeGoIntoTheSlotOfTheirOwnTable)
{
    Ref<MemoryBlockDev> device = tableDrive();
    Ref<Disk> disk = engine(device);
    std::vector<uint8_t> const mbr(device->block(0), device->block(0) + 512);
    MbrHelperOptions options = withRequests(noRequests(255, 63), typeStep | resizeStep);
    options.newType = 0x0B;
    options.newSize = 15000;
    MbrHelperOptions const result = MbrHelper::process(disk, 0, disk, 3, options);
    EXPECT_EQ(resultBits(result), typeStep | resizeStep);

    PartitionEntry const logical = entryAt(*device, 40000, 0);
    EXPECT_EQ(logical.type(), 0x0B);
    EXPECT_EQ(logical.start(), 63u); // still relative to its record
    EXPECT_EQ(logical.count(), 15000u);
    EXPECT_EQ(endChs(logical), chsBytes(40063 + 15000 - 1, 255, 63));
    EXPECT_EQ(startChs(logical), std::vector<uint8_t>({ 0xFE, 0xFF, 0xFF })) << "the start stays";
    EXPECT_EQ(std::vector<uint8_t>(device->block(0), device->block(0) + 512), mbr);
}

TEST_F(MbrHelperTest, ResizeWritesTheEndChsOnlyWhereTheGeometryReaches)
{
    struct Case {
        char const* what;
        uint32_t blocks;
        uint32_t shift; // partitions moved up by this many blocks
        uint8_t heads;
        std::vector<uint8_t> end;
    } const cases[] = {
        { "cylinder within 1023", 0x20000, 0, 16, chsBytes(63 + 5000 - 1, 16, 63) },
        { "cylinder beyond 1023", 0x200000, 1500000, 16, { 0xFF, 0xFF, 0xFF } },
        { "no geometry", 0x20000, 0, 0, { 0xFE, 0xFF, 0xFF } },
        { "drive of 0x1000000 blocks", 0x1000000, 0, 16, { 0xFE, 0xFF, 0xFF } },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = tableDrive(c.blocks, c.shift);
        Ref<Disk> disk = engine(device);
        MbrHelperOptions options = withRequests(noRequests(c.heads, 63), resizeStep);
        options.newSize = 5000;
        EXPECT_TRUE(MbrHelper::process(disk, 0, disk, 0, options).resizePartition) << c.what;
        EXPECT_EQ(entryAt(*device, 0, 0).count(), 5000u) << c.what;
        EXPECT_EQ(endChs(entryAt(*device, 0, 0)), c.end) << c.what;
    }
}

TEST_F(MbrHelperTest, ResizeOnlyEverShrinksTheEntryAsTheTableHoldsIt)
{
    Ref<MemoryBlockDev> device = tableDrive();
    Ref<Disk> disk = engine(device);
    MbrHelperOptions options = withRequests(noRequests(), resizeStep);
    options.newSize = 5000;
    EXPECT_TRUE(MbrHelper::process(disk, 0, disk, 0, options).resizePartition);
    // The list still says 20000 blocks; the table says 5000.
    options.newSize = 8000;
    EXPECT_FALSE(MbrHelper::process(disk, 0, disk, 0, options).resizePartition);
    EXPECT_EQ(entryAt(*device, 0, 0).count(), 5000u);
}

TEST_F(MbrHelperTest, TableChsAddressesEveryEntryFromTheStartOfTheDrive)
{
    Ref<MemoryBlockDev> device = tableDrive();
    putEntry(*device, 40000, 1, rawEntry(0x05, 20063, 1000)); // a link: not listed, not touched
    Ref<Disk> disk = engine(device);
    MbrHelperOptions options = withRequests(noRequests(), mbrChsStep);
    options.chsMode = 3;
    options.cylinders[3] = 130;
    options.heads[3] = 16;
    options.sectors[3] = 63;
    EXPECT_TRUE(MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, options).adjustMBRCHS);

    struct Expected {
        uint32_t table, slot, first, count;
    } const entries[] = {
        { 0, 0, 63, 20000 }, { 0, 1, 20063, 10000 }, { 0, 2, 40000, 60000 }, { 40000, 0, 40063, 20000 }
    };
    for (Expected const& e : entries) {
        PartitionEntry const entry = entryAt(*device, e.table, e.slot);
        EXPECT_EQ(startChs(entry), chsBytes(e.first, 16, 63)) << e.table << "/" << e.slot;
        EXPECT_EQ(endChs(entry), chsBytes(e.first + e.count - 1, 16, 63)) << e.table << "/" << e.slot;
    }
    EXPECT_EQ(startChs(entryAt(*device, 40000, 1)), std::vector<uint8_t>({ 0xFE, 0xFF, 0xFF }));
}

TEST_F(MbrHelperTest, TableChsFromBlock0x1000000OnIsFFFFFF)
{
    Ref<MemoryBlockDev> device = tableDrive(0x1000000);
    Ref<Disk> disk = engine(device);
    EXPECT_TRUE(MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, withRequests(noRequests(16, 63), mbrChsStep))
                    .adjustMBRCHS);
    std::vector<uint8_t> const ff = { 0xFF, 0xFF, 0xFF };
    for (auto [table, slot] : { std::pair<uint32_t, uint32_t> { 0, 0 }, { 0, 1 }, { 0, 2 }, { 40000, 0 } }) {
        EXPECT_EQ(startChs(entryAt(*device, table, slot)), ff);
        EXPECT_EQ(endChs(entryAt(*device, table, slot)), ff);
    }
}

TEST_F(MbrHelperTest, TableChsStopsAtARecordThatLostItsSignature)
{
    Ref<MemoryBlockDev> device = tableDrive();
    Ref<Disk> disk = engine(device);
    device->block(40000)[510] = 0;
    EXPECT_FALSE(MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, withRequests(noRequests(16, 63), mbrChsStep))
                     .adjustMBRCHS);
    EXPECT_NE(log().find("WARNING] Invalid partition table"), std::string::npos) << log();
    EXPECT_EQ(device->writtenBlocks(), std::vector<uint32_t>({ 0, 0, 0 }));

    disk = engine(tableDrive());
    EXPECT_FALSE(
        MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, withRequests(noRequests(), mbrChsStep)).adjustMBRCHS);
    EXPECT_NE(log().find("WARNING] target CHS not set"), std::string::npos) << log();
}

TEST_F(MbrHelperTest, FailedReadsAndWritesFailTheirStep)
{
    uint32_t const tableSteps = typeStep | resizeStep;
    struct Case {
        char const* what;
        uint32_t target;
        uint32_t requests;
        bool readOnly;
        uint32_t failingRead;
    } const cases[] = {
        { "primary, writes refused", 0, tableSteps, true, 0xFFFFFFFF },
        { "logical, writes refused", 3, tableSteps, true, 0xFFFFFFFF },
        { "logical, its record unreadable", 3, tableSteps, false, 40000 },
        { "drive, writes refused", MbrHelper::wholeDrive, mbrChsStep | signatureStep, true, 0xFFFFFFFF },
        { "drive, block 0 unreadable", MbrHelper::wholeDrive, mbrChsStep | signatureStep, false, 0 },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = tableDrive();
        Ref<Disk> disk = engine(device);
        device->setReadOnly(c.readOnly);
        if (c.failingRead != 0xFFFFFFFF)
            device->failReadOf(c.failingRead);
        MbrHelperOptions options = withRequests(noRequests(16, 63), c.requests);
        options.newType = 0x0C;
        options.newSize = 100;
        EXPECT_EQ(resultBits(MbrHelper::process(disk, 0, disk, c.target, options)), 0u) << c.what;
    }
}

TEST_F(MbrHelperTest, AnEntryThatNoLongerMatchesTheListIsLeftAlone)
{
    Ref<MemoryBlockDev> device = tableDrive();
    Ref<Disk> disk = engine(device);
    putEntry(*device, 0, 0, rawEntry(0x06, 2048, 18000)); // changed behind the list's back
    device->clearWrittenBlocks();
    MbrHelperOptions options = withRequests(noRequests(16, 63), typeStep | resizeStep);
    options.newType = 0x0C;
    options.newSize = 100;
    EXPECT_EQ(resultBits(MbrHelper::process(disk, 0, disk, 0, options)), 0u);
    EXPECT_TRUE(device->writtenBlocks().empty());
}

TEST_F(MbrHelperTest, MadeUpEntriesOfTheApplicationsListHaveNoTableSlot)
{
    Ref<MemoryBlockDev> device = tableDrive();
    Ref<Disk> disk = Disk::create(device, str("SCSI000"));
    uint32_t freeSpace = disk->partitionCount();
    for (uint32_t i = 0; i < disk->partitionCount(); ++i) {
        if (disk->partition(i)->isVirtual())
            freeSpace = i;
    }
    ASSERT_LT(freeSpace, disk->partitionCount());
    device->clearWrittenBlocks();
    MbrHelperOptions options = withRequests(noRequests(16, 63), typeStep | resizeStep);
    options.newType = 0x0C;
    options.newSize = 100;
    EXPECT_EQ(resultBits(MbrHelper::process(disk, 0, disk, freeSpace, options)), 0u);
    // The whole-drive table rewrite passes them over.
    EXPECT_TRUE(MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, withRequests(noRequests(16, 63), mbrChsStep))
                    .adjustMBRCHS);
    for (uint32_t block : device->writtenBlocks())
        EXPECT_TRUE(block == 0 || block == 40000) << block;
}

// A made-up entry of the application's list as the source (free space, a drive
// without a table, a superfloppy whose volume is not known): its type id is
// neither recommended nor written into the target's table.
TEST_F(MbrHelperTest, MadeUpTypesAreNeverWrittenIntoATable)
{
    struct Case {
        char const* what;
        uint8_t type;
        bool signature;
        bool partition; // one FAT32 entry in front of the free space
    } const cases[] = {
        { "free space", PartitionType::freeSpace, true, true },
        { "drive without a table", PartitionType::wholeDisk, false, false },
        { "superfloppy", PartitionType::superFloppy, true, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<MemoryBlockDev> sourceDevice = MemoryBlockDev::create(0x20000);
        if (c.partition)
            putTable(*sourceDevice, 0, { rawEntry(0x0C, 63, 20000) });
        else if (c.signature)
            putTable(*sourceDevice, 0, {});
        Ref<Disk> source = Disk::create(sourceDevice, str("SCSI001"));
        uint32_t madeUp = source->partitionCount();
        for (uint32_t i = 0; i < source->partitionCount(); ++i) {
            if (source->partition(i)->isVirtual() && source->partition(i)->entry().type() == c.type)
                madeUp = i;
        }
        ASSERT_LT(madeUp, source->partitionCount());
        Ref<MemoryBlockDev> targetDevice = tableDrive();
        Ref<Disk> target = engine(targetDevice);

        uint32_t type = 0;
        MbrHelper::getRecommendedSettings(source, madeUp, target, 0, &type, nullptr);
        EXPECT_EQ(type, MbrHelper::noType);

        targetDevice->clearWrittenBlocks();
        MbrHelperOptions options = withRequests(noRequests(16, 63), typeStep);
        options.newType = c.type;
        EXPECT_EQ(resultBits(MbrHelper::process(source, madeUp, target, 0, options)), 0u);
        EXPECT_TRUE(targetDevice->writtenBlocks().empty());
        EXPECT_EQ(entryAt(*targetDevice, 0, 0).type(), 0x06);
    }
}

// The new signature is drawn, never 0 (which leaves the choice to the next
// system); the rest of block 0 stays.
TEST_F(MbrHelperTest, SignatureResetWritesANewSignatureIntoATableOnly)
{
    struct Case {
        std::vector<uint8_t> drawn;
        std::vector<uint8_t> signature;
    } const cases[] = {
        { { 0x5E, 0x1A, 0xC0, 0xD3 }, { 0x5E, 0x1A, 0xC0, 0xD3 } },
        { { 0, 0, 0, 0 }, { 1, 0, 0, 0 } },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = tableDrive();
        std::vector<uint8_t> expected(device->block(0), device->block(0) + 512);
        std::copy(c.signature.begin(), c.signature.end(), expected.begin() + 440);
        Ref<Disk> disk = engine(device);
        ScopedListRandom random(c.drawn);
        EXPECT_TRUE(MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, withRequests(noRequests(), signatureStep))
                        .resetMBRWinID);
        EXPECT_EQ(std::vector<uint8_t>(device->block(0), device->block(0) + 512), expected);
        EXPECT_EQ(ScopedListRandom::bounds(), std::vector<uint32_t>(4, 255));
    }

    // A drive without a table keeps its block 0.
    Ref<MemoryBlockDev> blank = MemoryBlockDev::create(0x20000);
    std::memset(blank->block(0) + 440, 0x5A, 4);
    Ref<Disk> disk = engine(blank);
    EXPECT_FALSE(MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, withRequests(noRequests(), signatureStep))
                     .resetMBRWinID);
    EXPECT_TRUE(blank->writtenBlocks().empty());
}

namespace {
// A FAT16 volume over a whole drive, whose boot code happens to hold bytes that
// read as a table entry over [100, 1100).
std::string superfloppyWithEntry(ScratchDir const& dir)
{
    std::string const image = dir.path("floppy.img");
    Volume const volume = { Fs::fat16, 0, 8192, 0, 16, 63 };
    if (!formatVolume(image, volume))
        return "";
    std::vector<uint8_t> entry = { 0, 0xFE, 0xFF, 0xFF, 0x06, 0xFE, 0xFF, 0xFF };
    for (uint8_t b : le32(100))
        entry.push_back(b);
    for (uint8_t b : le32(1000))
        entry.push_back(b);
    putBytes(image, 446, entry);
    return image;
}
}

TEST_F(MbrHelperTest, AVolumeBootSectorIsNoTableEvenWhenItSeemsToListEntries)
{
    std::string const image = superfloppyWithEntry(m_dir);
    ASSERT_FALSE(image.empty());
    std::vector<uint8_t> const before = bytesAt(image, 0, 4 * 512);
    Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
    Ref<Disk> disk = engine(device);
    ASSERT_EQ(disk->partitionCount(), 1u) << "the disk model lists the entry";
    MbrHelperOptions const result = MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive,
                                                       withRequests(noRequests(16, 63), mbrChsStep | signatureStep));
    EXPECT_FALSE(result.resetMBRWinID);
    EXPECT_FALSE(MbrHelper::removeMediaDirect(disk));
    EXPECT_EQ(bytesAt(image, 0, 4 * 512), before);
    EXPECT_TRUE(fsckFat(image).clean());
}

TEST_F(MbrHelperTest, MediaMarkerIsClearedOnlyWhereBlock3IsUnused)
{
    struct Case {
        char const* what;
        uint32_t firstStart; // 0: no table at all
        bool readOnly;
        bool cleared;
    } const cases[] = {
        { "partition at 63", 63, false, true }, { "partition at 4", 4, false, true },
        { "partition at 3", 3, false, false },  { "partition at 1", 1, false, false },
        { "no table", 0, false, false },        { "writes refused", 63, true, false },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> device = MemoryBlockDev::create(0x10000);
        if (c.firstStart)
            putTable(*device, 0, { rawEntry(0x0C, 2048, 10000), rawEntry(0x83, c.firstStart, 1000) });
        std::memset(device->block(3), 0xAB, 512);
        Ref<Disk> disk = engine(device);
        device->setReadOnly(c.readOnly);
        EXPECT_EQ(MbrHelper::removeMediaDirect(disk), c.cleared) << c.what;
        EXPECT_EQ(device->block(3)[0], c.cleared ? 0 : 0xAB) << c.what;
        EXPECT_EQ(device->block(3)[511], c.cleared ? 0 : 0xAB) << c.what;
    }
    EXPECT_FALSE(MbrHelper::removeMediaDirect(Ref<Disk>()));
}

TEST_F(MbrHelperTest, UnpartitionedFatDriveKeepsItsFatInBlock3)
{
    std::string const image = m_dir.path("fat.img");
    ASSERT_TRUE(formatVolume(image, { Fs::fat16, 0, 8192, 0, 16, 63 }));
    std::vector<uint8_t> const before = bytesAt(image, 0, 8 * 512);
    Ref<Disk> disk = engine(ImageFileBlockDev::open(image));
    EXPECT_FALSE(MbrHelper::removeMediaDirect(disk));
    EXPECT_EQ(bytesAt(image, 0, 8 * 512), before);
}

TEST_F(MbrHelperTest, RecommendedTypeAndSizeFollowTheSourceVolume)
{
    // Source drive: FAT12, small FAT16, FAT32, NTFS and a partition of unknown content.
    std::string const source = m_dir.path("source.img");
    std::vector<Volume> const volumes = {
        { Fs::fat12, 2048, 4000, 2048, 255, 63 },
        { Fs::fat16, 8192, 20000, 8192, 255, 63 },
        { Fs::fat32, 30720, 81920, 30720, 255, 63 },
        { Fs::ntfs, 116736, 16384, 116736, 255, 63 },
    };
    ASSERT_TRUE(
        buildDrive(m_dir, source, 163840,
                   "label: dos\nunit: sectors\nstart=2048, size=6000, type=83\nstart=8192, size=20000, type=83\n"
                   "start=30720, size=81920, type=83\nstart=114688, size=40000, type=5\n"
                   "start=116736, size=16384, type=83\nstart=135168, size=10000, type=a5\n",
                   volumes));
    Ref<Disk> sourceDisk = engine(ImageFileBlockDev::open(source));
    ASSERT_EQ(sourceDisk->partitionCount(), 6u);

    // Target: partitions of 0xFFFF and 0x10000 blocks.
    Ref<MemoryBlockDev> targetDevice = MemoryBlockDev::create(0x30000);
    putTable(*targetDevice, 0, { rawEntry(0x83, 2048, 0xFFFF), rawEntry(0x83, 0x12000, 0x10000) });
    Ref<Disk> target = engine(targetDevice);

    struct Case {
        char const* what;
        uint32_t sourcePart;
        uint32_t targetPart;
        uint32_t type;
        uint32_t size;
    } const cases[] = {
        { "FAT12", 0, 1, 0x01, 4000 },
        { "FAT16 of 20000 blocks", 1, 1, 0x04, 20000 },
        { "FAT32", 2, 1, 0x0B, 81920 },
        { "NTFS (its backup boot sector follows)", 4, 1, 0x07, 16383 },
        { "unknown content keeps its type", 5, 1, 0xA5, 10000 },
        { "extended partition", 3, 1, 0x05, 40000 },
        { "a source that is not listed", 9, 1, MbrHelper::noType, 0 },
        { "a target that is not listed", 0, 7, MbrHelper::noType, 0 },
    };
    for (Case const& c : cases) {
        uint32_t type = 0x1234, size = 0x1234;
        MbrHelper::getRecommendedSettings(sourceDisk, c.sourcePart, target, c.targetPart, &type, &size);
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(size, c.size) << c.what;
    }
    // A target entry that names the LBA form of a FAT type keeps that form.
    Ref<MemoryBlockDev> lbaDevice = MemoryBlockDev::create(0x30000);
    putTable(*lbaDevice, 0, { rawEntry(0x0C, 2048, 0xFFFF), rawEntry(0x0E, 0x12000, 0x10000) });
    Ref<Disk> lbaTarget = engine(lbaDevice);
    struct LbaCase {
        uint32_t sourcePart;
        uint32_t targetPart;
        uint32_t type;
    } const lbaCases[] = { { 1, 0, 0x0E }, { 2, 1, 0x0C }, { 4, 0, 0x07 }, { 0, 1, 0x01 } };
    for (LbaCase const& c : lbaCases) {
        uint32_t type = 0;
        MbrHelper::getRecommendedSettings(sourceDisk, c.sourcePart, lbaTarget, c.targetPart, &type, nullptr);
        EXPECT_EQ(type, c.type) << c.sourcePart << " to " << c.targetPart;
    }

    uint32_t type = 0;
    MbrHelper::getRecommendedSettings(sourceDisk, 0, target, 0, &type, nullptr);
    EXPECT_EQ(type, 0x01u);
    uint32_t size = 0;
    MbrHelper::getRecommendedSettings(sourceDisk, 2, target, 0, nullptr, &size);
    EXPECT_EQ(size, 81920u);
    // The whole source drive holds a table, no volume.
    MbrHelper::getRecommendedSettings(sourceDisk, MbrHelper::wholeDrive, target, 0, &type, &size);
    EXPECT_EQ(type, 0xBAu);
    EXPECT_EQ(size, 163840u);
}

TEST_F(MbrHelperTest, LargeFat16GetsTheSmallTypeOnlyOnATargetBelow0x10000Blocks)
{
    std::string const source = m_dir.path("fat16.img");
    ASSERT_TRUE(formatVolume(source, { Fs::fat16, 0, 0x11000, 0, 255, 63 }));
    Ref<Disk> sourceDisk = engine(ImageFileBlockDev::open(source));
    Ref<MemoryBlockDev> targetDevice = MemoryBlockDev::create(0x30000);
    putTable(*targetDevice, 0, { rawEntry(0x83, 2048, 0xFFFF), rawEntry(0x83, 0x12000, 0x10000) });
    Ref<Disk> target = engine(targetDevice);
    Ref<Disk> smallDrive = engine(MemoryBlockDev::create(0xFFFF));
    struct Case {
        Ref<Disk> target;
        uint32_t targetPart;
        uint32_t type;
    } const cases[] = { { target, 0, 0x04 },
                        { target, 1, 0x06 },
                        { target, MbrHelper::wholeDrive, 0x06 },
                        { smallDrive, MbrHelper::wholeDrive, 0x04 } };
    for (Case const& c : cases) {
        uint32_t type = 0;
        MbrHelper::getRecommendedSettings(sourceDisk, MbrHelper::wholeDrive, c.target, c.targetPart, &type, nullptr);
        EXPECT_EQ(type, c.type) << c.targetPart;
    }
}

TEST_F(MbrHelperTest, EveryVolumeOfADriveGetsANumberOfItsOwnFromOneSeededGenerator)
{
    std::string const image = m_dir.path("drive.img");
    std::vector<Volume> const volumes = { { Fs::fat16, 2048, 8192, 2048, 255, 63 },
                                          { Fs::fat12, 10240, 4000, 10240, 255, 63 } };
    ASSERT_TRUE(buildDrive(m_dir, image, 20480,
                           "label: dos\nunit: sectors\nstart=2048, size=8192, type=6\nstart=10240, size=4000, type=1\n",
                           volumes));
    Ref<Disk> disk = engine(ImageFileBlockDev::open(image));
    ScopedListRandom random({ 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 });
    EXPECT_TRUE(MbrHelper::process(disk, 0, disk, MbrHelper::wholeDrive, withRequests(noRequests(), serialStep))
                    .changeTargetVolumeID);
    EXPECT_EQ(ScopedListRandom::seeds().size(), 1u);
    EXPECT_EQ(ScopedListRandom::bounds(), std::vector<uint32_t>(8, 255));
    EXPECT_EQ(bytesAt(image, 2048 * 512 + 39, 4), std::vector<uint8_t>({ 0x11, 0x22, 0x33, 0x44 }));
    EXPECT_EQ(bytesAt(image, 10240 * 512 + 39, 4), std::vector<uint8_t>({ 0x55, 0x66, 0x77, 0x88 }));
}

TEST_F(MbrHelperTest, BootSectorStepsNeedAFatOrNtfsVolume)
{
    std::string const image = m_dir.path("drive.img");
    ASSERT_TRUE(
        buildDrive(m_dir, image, 20480,
                   "label: dos\nunit: sectors\nstart=2048, size=8192, type=83\nstart=10240, size=8192, type=6\n",
                   { { Fs::fat16, 10240, 8192, 63, 255, 63 } }));
    // Partition 0 holds no file system, but boot code that the patch looks for.
    putBytes(image, 2048 * 512 + 217, { 0x0F, 0x82, 0x3A, 0x00 });
    Ref<Disk> disk = engine(ImageFileBlockDev::open(image));
    std::vector<uint8_t> const before = bytesAt(image, 2048 * 512, 512);
    ScopedListRandom random({ 1, 2, 3, 4 });
    MbrHelperOptions const result = MbrHelper::process(
        disk, 0, disk, 0, withRequests(noRequests(16, 32), offsetStep | bootChsStep | serialStep));
    EXPECT_EQ(resultBits(result), 0u);
    EXPECT_EQ(bytesAt(image, 2048 * 512, 512), before);
    EXPECT_TRUE(MbrHelper::process(disk, 0, disk, 0, withRequests(noRequests(), patchStep)).patchLBA);
    EXPECT_EQ(bytesAt(image, 2048 * 512 + 217, 4), std::vector<uint8_t>(4, 0x90));

    // The FAT16 volume without a geometry: the step says so.
    EXPECT_FALSE(MbrHelper::process(disk, 0, disk, 1, withRequests(noRequests(), bootChsStep)).adjustBSCHS);
    EXPECT_NE(log().find("WARNING] target CHS layout not set"), std::string::npos) << log();
    MbrHelperOptions const fat = MbrHelper::process(
        disk, 0, disk, 1, withRequests(noRequests(16, 32), offsetStep | bootChsStep | patchStep));
    EXPECT_EQ(resultBits(fat), offsetStep | bootChsStep) << "no boot code to patch";
    EXPECT_EQ(minfoField(image, 10240, "hidden sectors"), "10240");
    EXPECT_EQ(minfoField(image, 10240, "heads"), "16");
    EXPECT_EQ(minfoField(image, 10240, "sectors per track"), "32");
}

TEST_F(MbrHelperTest, BootSectorWritesThatFailAreReportedAsFailures)
{
    std::string const image = m_dir.path("drive.img");
    ASSERT_TRUE(buildDrive(m_dir, image, 20480, "label: dos\nunit: sectors\nstart=2048, size=8192, type=6\n",
                           { { Fs::fat16, 2048, 8192, 63, 255, 63 } }));
    putBytes(image, 2048 * 512 + 217, { 0x0F, 0x82, 0x3A, 0x00 });
    std::vector<uint8_t> const before = bytesAt(image, 0, 20480 * 512);
    Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
    Ref<Disk> disk = engine(device);
    device->setReadOnly(true);
    ScopedListRandom random({ 1, 2, 3, 4 });
    for (uint32_t target : { 0u, MbrHelper::wholeDrive }) {
        uint32_t const requests = target == 0 ? offsetStep | bootChsStep | patchStep | serialStep
                                              : bootChsStep | patchStep | serialStep | mbrChsStep | signatureStep;
        EXPECT_EQ(resultBits(MbrHelper::process(disk, 0, disk, target, withRequests(noRequests(16, 63), requests))), 0u)
            << target;
    }
    EXPECT_TRUE(bytesAt(image, 0, 20480 * 512) == before);
}
