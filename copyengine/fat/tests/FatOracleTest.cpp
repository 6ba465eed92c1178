// FAT volumes made, filled and checked by tools nobody here wrote: mkfs.fat makes
// them, mtools fills and reads them, fsck.fat checks them and reports their
// geometry and clusters in use, and the test's own reading of the first FAT tells
// which blocks are in use (its count of clusters in use held against fsck.fat's).

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/probe/ProbeFileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using fattest::Runs;

// Gives the tests a scratch directory and two comparisons, one of used blocks and one of geometry,
// each holding an open volume against a report fsck.fat made of the same image.
class FatOracleTest : public imagetest::ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        // Set after the base class's set-up, so nothing done there can override the level. Two
        // tests search the log for messages.
        Log::instance()->setLevel(LogLevel::Warning);
    }

    // Our runs against the table as the test reads it itself, whose count of
    // clusters in use is fsck.fat's: with no gap bound the same blocks; with the
    // default bound the same runs, joined only across free stretches of at most
    // 32 blocks.
    void expectRunsMatchOracles(FATVolume& volume, std::string const& image, fattest::FsckReport const& report)
    {
        volume.setMaxGap(0);
        Runs const exact = fattest::walk(volume, true);
        Runs const table = fattest::usedMapOf(image);
        // The table read by the test has to agree with fsck.fat before it can serve as the
        // yardstick for the volume's runs.
        EXPECT_EQ(fattest::clustersWithin(table, report), report.usedClusters);
        EXPECT_EQ(fattest::merged(exact), table);

        // The volume keeps this bound when the method returns, so a later walk by the caller uses
        // it too.
        volume.setMaxGap(FATVolume::defaultMaxGap);
        Runs const bridged = fattest::walk(volume, true);
        // Index of the first exact run not yet accounted for. Each bridged run has to begin where
        // that one begins, takes in the following exact runs that end inside it, and has to end
        // with the last of them. Exact runs 0-9 and 20-29 may thus appear as 0-29, the gap being
        // 20 - 9 - 1 = 10 blocks.
        size_t e = 0;
        for (auto const& run : bridged) {
            // Guards the indexing below. A failed ASSERT leaves this method but not the test that
            // called it.
            ASSERT_LT(e, exact.size());
            EXPECT_EQ(run.first, exact[e].first);
            uint32_t end = exact[e].second;
            while (e + 1 < exact.size() && exact[e + 1].second <= run.second) {
                EXPECT_LE(exact[e + 1].first - exact[e].second - 1, FATVolume::defaultMaxGap);
                ++e;
                end = exact[e].second;
            }
            EXPECT_EQ(run.second, end);
            ++e;
        }
        // Catches exact runs that are left over because no bridged run covered them.
        EXPECT_EQ(e, exact.size());
    }

    // Geometry and free space as fsck.fat reports them.
    void expectGeometryOfFsck(FATVolume& volume, fattest::FsckReport const& report)
    {
        FatBootSector const& boot = volume.geometry();
        // Compares the enumerator's numeric value with the number of bits, so the values of the
        // width type matter here.
        EXPECT_EQ(uint32_t(boot.width), report.fatBits);
        EXPECT_EQ(boot.clusterCount, report.dataClusters);
        EXPECT_EQ(boot.clusterBytes(), report.clusterBytes);
        EXPECT_EQ(boot.reservedSectors, report.reservedSectors);
        EXPECT_EQ(boot.fatSize, report.fatSectors);
        EXPECT_EQ(boot.firstDataSector, report.dataStart);
        EXPECT_EQ(volume.getTotalBlocks(), report.totalSectors);
        // Free space is counted in sectors, so the free clusters are multiplied by their size,
        // widened to 64 bits first.
        EXPECT_EQ(volume.getFreeBlocks(), uint64_t(report.dataClusters - report.usedClusters) * boot.sectorsPerCluster);
    }

    // The false argument opens the image for reading; the last test checks that even an allocation
    // made through such a device leaves the file unchanged.
    static Ref<FATVolume> openReadOnly(std::string const& image)
    {
        return FATVolume::create(GuardedBlockDev::create(ImageFileBlockDev::open(image), false));
    }

    // The cases of a test reuse one image name in here, so images of up to 8500000 sectors don't
    // pile up.
    fattest::ScratchDir scratch;
};

TEST_F(FatOracleTest, WidthsAtTheClusterCountThresholds)
{
    struct Case {
        uint32_t fatBits;
        uint32_t clusters;
        int32_t type;
    };
    // The FAT width follows from the number of clusters alone, so each pair sits on the two sides
    // of a limit: 4084 and 4085, 65524 and 65525.
    Case const cases[] = {
        { 12, 4084, FsType::Fat12 },
        { 16, 4085, FsType::Fat16 },
        { 16, 65524, FsType::Fat16 },
        { 32, 65525, FsType::Fat32 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.clusters);
        std::string const image = scratch.path("threshold.img");
        ASSERT_TRUE(fattest::makeImageWithClusters(image, c.fatBits, c.clusters));
        std::string const host = scratch.path("NOTE.TXT");
        fattest::run("echo threshold > " + fattest::quoted(host));
        ASSERT_EQ(
            fattest::run("mcopy -i " + fattest::quoted(image) + " " + fattest::quoted(host) + " ::/NOTE.TXT").exitCode,
            0);
        fattest::FsckReport const report = fattest::fsck(image);
        ASSERT_TRUE(report.clean) << report.remarks;
        // Makes sure the image really sits on the threshold; one cluster off, the type check below
        // would prove nothing.
        ASSERT_EQ(report.dataClusters, c.clusters);

        // The probe has to find the type from the contents. The comparisons need the FAT class
        // itself, so the image is opened a second time for them.
        Ref<FsVolume> probed = probeFileSystem(GuardedBlockDev::create(ImageFileBlockDev::open(image), false));
        EXPECT_EQ(probed->getType(), c.type);
        Ref<FATVolume> volume = openReadOnly(image);
        ASSERT_TRUE(volume);
        expectGeometryOfFsck(*volume, report);
        expectRunsMatchOracles(*volume, image, report);
    }
}

TEST_F(FatOracleTest, FilledAndFragmentedVolumesOfEveryClusterSize)
{
    struct Case {
        uint32_t fatBits;
        uint32_t sectorsPerCluster;
        uint32_t sectors;
    };
    // The sizes keep the cluster count within the range of the width: 16000 / 4 stays below 4085,
    // and 8500000 / 64, about 132800, is well above 65525. A changed size has to keep to that, or
    // the width and the count contradict each other.
    Case const cases[] = {
        { 12, 1, 4000 },    { 12, 4, 16000 },    { 16, 1, 40000 },    { 16, 2, 60000 },    { 16, 4, 100000 },
        { 16, 8, 300000 },  { 16, 16, 600000 },  { 16, 32, 1200000 }, { 16, 64, 2400000 }, { 32, 1, 140000 },
        { 32, 8, 1100000 }, { 32, 32, 4300000 }, { 32, 64, 8500000 },
    };
    uint32_t seed = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.fatBits) + " bits, " + std::to_string(c.sectorsPerCluster) + " per cluster");
        std::string const image = scratch.path("filled.img");
        ASSERT_TRUE(fattest::makeImage(
            image, c.sectors, "-F " + std::to_string(c.fatBits) + " -s " + std::to_string(c.sectorsPerCluster)));
        // The last argument grows with the cluster, always five clusters in bytes: 2560 at one
        // sector per cluster, 163840 at 64. The seed differs from case to case but is the same in
        // each run.
        ASSERT_TRUE(fattest::fillAndFragment(image, scratch.path("."), seed++, 40, c.sectorsPerCluster * 512 * 5));
        fattest::FsckReport const report = fattest::fsck(image);
        ASSERT_TRUE(report.clean) << report.remarks;
        // Without this the comparisons could pass on a volume that was hardly filled.
        ASSERT_GT(report.usedClusters, 40u);

        Ref<FATVolume> volume = openReadOnly(image);
        ASSERT_TRUE(volume);
        expectGeometryOfFsck(*volume, report);
        expectRunsMatchOracles(*volume, image, report);
        // The full map: the regions, then the data area to the end of the image.
        Runs const all = fattest::walk(*volume, false);
        ASSERT_FALSE(all.empty());
        // Run ends are inclusive, hence the minus one. The run reaches the last sector of the
        // image even where the sectors after the last whole cluster belong to none.
        EXPECT_EQ(all.back(), std::make_pair(report.dataStart, c.sectors - 1));
    }
}

// With the first sector of one FAT copy unreadable, the runs must be those of the intact volume.
// With both copies failing there, the clusters described by that sector are unknown and have to
// count as in use, so that their data is still copied.
TEST_F(FatOracleTest, UnreadableSectorOfTheFirstFatIsReadFromTheSecond)
{
    struct Case {
        uint32_t fatBits;
        uint32_t sectorsPerCluster;
        uint32_t sectors;
    };
    Case const cases[] = { { 12, 1, 4000 }, { 16, 1, 40000 }, { 32, 1, 140000 } };
    uint32_t seed = 11;
    for (Case const& c : cases) {
        std::string const image = scratch.path("badfat.img");
        ASSERT_TRUE(fattest::makeImage(
            image, c.sectors, "-F " + std::to_string(c.fatBits) + " -s " + std::to_string(c.sectorsPerCluster)));
        ASSERT_TRUE(fattest::fillAndFragment(image, scratch.path("."), seed++, 40, 2500));
        Runs intact;
        // Copied out of the volume, because it is needed after the volume has been closed.
        FatBootSector boot;
        {
            Ref<FATVolume> volume = openReadOnly(image);
            ASSERT_TRUE(volume);
            boot = volume->geometry();
            volume->setMaxGap(0);
            intact = fattest::walk(*volume, true);
        }
        // The clusters whose entries lie in the first sector of a FAT copy; with
        // FAT12 that takes in the entry that reaches into the second.
        Runs sectorClusters;
        // Cluster numbers start at 2, so the last one is clusterCount + 1.
        for (uint32_t n = 2; n < boot.clusterCount + 2; ++n) {
            // An entry belongs here if its first byte does: up to cluster 255 with FAT16 (byte
            // 510), 127 with FAT32 (byte 508) and 341 with FAT12, whose entry starts at byte 511.
            if (FatCodec::entryOffset(boot.width, n) < 512)
                sectorClusters.emplace_back(boot.clusterStart(n), boot.clusterStart(n) + boot.sectorsPerCluster - 1);
        }
        // The expected result when both copies fail: the blocks in use plus those of the unknown
        // clusters, put in order before they are merged.
        Runs withSector = intact;
        withSector.insert(withSector.end(), sectorClusters.begin(), sectorClusters.end());
        std::sort(withSector.begin(), withSector.end());
        // If the sector described no free cluster, both expectations would be equal and the second
        // pass could not show that unknown clusters are kept.
        ASSERT_NE(fattest::merged(withSector), fattest::merged(intact));

        for (uint32_t failing = 1; failing <= 2; ++failing) {
            SCOPED_TRACE(std::to_string(c.fatBits) + " bits, copies unreadable: " + std::to_string(failing));
            // The search for the message below must not find one from an earlier pass.
            clearLog();
            Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
            // Set before the volume is created, so that its first read of the table already meets
            // the failure.
            for (uint32_t copy = 0; copy < failing; ++copy)
                device->failReadOf(boot.fatStart(copy));
            Ref<FATVolume> volume = FATVolume::create(GuardedBlockDev::create(device, false));
            ASSERT_TRUE(volume);
            volume->setMaxGap(0);
            Runs const runs = fattest::walk(*volume, true);
            EXPECT_EQ(fattest::merged(runs), fattest::merged(failing == 1 ? intact : withSector));
            // Expected in both passes: a failed read is logged even when the second copy supplies
            // the data.
            EXPECT_NE(logText().find("Unable to cache block"), std::string::npos);
        }
    }
}

// Patches one field of a good FAT32 boot sector and probes again. A root cluster that can't exist
// has to turn the volume into a plain block range, so that the whole device is copied instead of
// trusting the layout.
TEST_F(FatOracleTest, RootClusterOutsideTheVolumeMakesTheProbeCopyTheWholeDevice)
{
    uint32_t const sectors = 140000;
    std::string const image = scratch.path("root.img");
    ASSERT_TRUE(fattest::makeImage(image, sectors, "-F 32 -s 1"));
    fattest::FsckReport const report = fattest::fsck(image);
    ASSERT_TRUE(report.clean) << report.remarks;
    // Numbering starts at 2, so with N data clusters the last is N + 1.
    uint32_t const lastCluster = report.dataClusters + 1;
    struct Case {
        uint32_t rootCluster;
        int32_t type;
    };
    // Both limits are tried from both sides: 2 and the last cluster pass, 1 and the one after the
    // last don't.
    Case const cases[] = {
        { 2, FsType::Fat32 },      { lastCluster, FsType::Fat32 },
        { 0, FsType::Fat32 }, // no root directory yet: the volume is still the table's
        { 1, FsType::BlockRange }, { lastCluster + 1, FsType::BlockRange },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.rootCluster);
        uint8_t field[4];
        for (int i = 0; i < 4; ++i)
            field[i] = uint8_t(c.rootCluster >> (8 * i));
        // Writes the root cluster field of the FAT32 boot sector, low byte first. The same image
        // serves all cases, each overwriting the value of the one before; fsck.fat has already run
        // on the unpatched image.
        fattest::writeAt(image, 0x2C, field, 4);
        clearLog();
        Ref<FsVolume> probed = probeFileSystem(GuardedBlockDev::create(ImageFileBlockDev::open(image), false));
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->getType(), c.type);
        bool const impossible = logText().find("FAT boot sector with an impossible layout") != std::string::npos;
        // The message has to appear when the layout is refused and has to be absent when it is
        // accepted.
        EXPECT_EQ(impossible, c.type == FsType::BlockRange);
        if (c.type == FsType::BlockRange) {
            EXPECT_EQ(fattest::walk(*probed->usedExtents(), true), (Runs { { 0, sectors - 1 } }));
        }
    }
}

// A root directory entry of an image by its 11-character short name.
struct DirEntry {
    uint64_t position = 0; // byte offset of the entry in the image
    uint32_t firstCluster = 0;
    uint32_t size = 0;
};

// Looks through the 32-byte slots from the start of the root directory for the name as stored: 11
// characters, blank-padded, without a dot. The image is read from the file, so the result shows
// what is on disk at that moment.
DirEntry findRootEntry(std::string const& image, FatBootSector const& boot, char const* shortName)
{
    std::string const bytes = fattest::readFile(image);
    // With FAT32 the root directory is an ordinary cluster chain; the narrower widths have a fixed
    // region for it in front of the data area.
    uint64_t const start = uint64_t(boot.width == FatCodec::Fat32 ? boot.clusterStart(boot.rootCluster)
                                                                  : boot.rootDirStart())
        * 512;
    // The window is one cluster plus 16384 bytes, or 512 slots. The chain of a FAT32 root isn't
    // followed, so the entry has to lie near the start of the directory.
    for (uint64_t at = start; at + 32 <= bytes.size() && at < start + boot.clusterBytes() + 16384; at += 32) {
        auto const* entry = reinterpret_cast<uint8_t const*>(bytes.data() + at);
        if (std::memcmp(entry, shortName, 11) != 0)
            continue;
        DirEntry found;
        found.position = at;
        // The cluster number is stored in two halves, the high 16 bits at offset 20 and the low
        // ones at 26.
        found.firstCluster = uint32_t(entry[20] | entry[21] << 8) << 16 | uint32_t(entry[26] | entry[27] << 8);
        // The top byte is widened to unsigned before the shift; as an int, a value of 128 or more
        // would run into the sign bit.
        found.size = entry[28] | entry[29] << 8 | entry[30] << 16 | uint32_t(entry[31]) << 24;
        return found;
    }
    // Records the failure without stopping the test; the caller goes on with an entry of zeros.
    ADD_FAILURE() << "no entry " << shortName;
    return {};
}

// Patches the size field at offset 28 of the entry. The volume calls in the test below change
// clusters and their links, so the test brings the directory into line itself; fsck.fat objects
// when size and chain length disagree.
void setEntrySize(std::string const& image, DirEntry const& entry, uint32_t size)
{
    uint8_t field[4];
    for (int i = 0; i < 4; ++i)
        field[i] = uint8_t(size >> (8 * i));
    fattest::writeAt(image, entry.position + 28, field, 4);
}

// Bytes that follow from position and seed alone, so expected contents can be built without
// reading them back. Seed 1 begins 0, 4, 8 and seed 3 begins 2, 6, 10.
std::string pattern(uint32_t length, uint32_t seed)
{
    std::string bytes(length, '\0');
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] = char((i * 31 + seed * 7) >> 3);
    return bytes;
}

// Grows one file, shortens another, and takes and returns a loose chain on a writable volume. Then
// fsck.fat judges the structure and mcopy reads the contents back.
TEST_F(FatOracleTest, AllocatingAndReleasingKeepsTheVolumeClean)
{
    struct Case {
        uint32_t fatBits;
        uint32_t sectorsPerCluster;
        uint32_t sectors;
    };
    Case const cases[] = { { 12, 2, 8000 }, { 16, 4, 80000 }, { 32, 1, 140000 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.fatBits);
        std::string const image = scratch.path("alloc.img");
        ASSERT_TRUE(fattest::makeImage(
            image, c.sectors, "-F " + std::to_string(c.fatBits) + " -s " + std::to_string(c.sectorsPerCluster)));
        uint32_t const clusterBytes = c.sectorsPerCluster * 512;
        // Interleaved files, so that growing one has to skip the other's clusters.
        std::string const a = pattern(3 * clusterBytes + 100, 1);
        std::string const b = pattern(10 * clusterBytes, 2);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before mcopy reads it.
        std::ofstream(scratch.path("A.BIN"), std::ios::binary) << a;
        std::ofstream(scratch.path("B.BIN"), std::ios::binary) << b;
        std::string const target = fattest::quoted(image);
        ASSERT_EQ(fattest::run("mcopy -i " + target + " " + fattest::quoted(scratch.path("A.BIN"))
                               + " ::/A.BIN && mcopy -i " + target + " " + fattest::quoted(scratch.path("B.BIN"))
                               + " ::/B.BIN")
                      .exitCode,
                  0);

        std::string grownA;
        uint32_t keptB = 0;
        DirEntry entryA, entryB;
        {
            // Opened without the guard, so changes reach the image. The enclosing block closes the
            // volume before the directory is patched and fsck.fat looks at the result.
            Ref<FATVolume> volume = FATVolume::create(ImageFileBlockDev::open(image));
            ASSERT_TRUE(volume);
            FatBootSector const boot = volume->geometry();
            entryA = findRootEntry(image, boot, "A       BIN");
            entryB = findRootEntry(image, boot, "B       BIN");

            // Grow A by five clusters after its last one, writing the new bytes.
            Ref<ClusterRunList> chainA = volume->readChain(entryA.firstCluster);
            ASSERT_EQ(chainA->count(), 1u);
            ClusterRun const last = chainA->get(chainA->count() - 1);
            // A run of 4 starting at cluster 3 ends at 3 + 4 - 1 = 6.
            uint32_t const lastCluster = last.first + last.count - 1;
            // The second argument is the cluster the new ones are linked behind. With 0 they form
            // a chain of their own, as further down.
            Ref<ClusterRunList> added = volume->allocate(5, lastCluster);
            ASSERT_TRUE(added && added->count() > 0);
            // With clusters of 1024 bytes A has 3172 bytes: 924 more fill its fourth cluster and
            // five clusters follow, 9216 in all, exactly nine clusters.
            grownA = a + pattern(clusterBytes - 100 + 5 * clusterBytes, 3);
            // The bytes already used in the last cluster, 100 here, and so the offset at which
            // writing goes on.
            uint32_t const slack = uint32_t(a.size() % clusterBytes);
            ASSERT_EQ(volume->writeCluster(grownA.data() + a.size(), lastCluster, slack, clusterBytes - slack),
                      clusterBytes - slack);
            uint32_t written = uint32_t(a.size()) + clusterBytes - slack;
            // The new clusters may come in several runs; the data goes into them in chain order.
            for (uint32_t r = 0; r < added->count(); ++r) {
                ClusterRun const run = added->get(r);
                for (uint32_t k = 0; k < run.count; ++k) {
                    ASSERT_EQ(volume->writeCluster(grownA.data() + written, run.first + k, 0, clusterBytes),
                              clusterBytes);
                    written += clusterBytes;
                }
            }
            ASSERT_EQ(written, grownA.size());

            // Cut B to three clusters, the last of them holding 7 bytes.
            Ref<ClusterRunList> chainB = volume->readChain(entryB.firstCluster);
            Ref<ClusterRunList> tail = ClusterRunList::create();
            uint32_t lastKept = 0;
            // Splits the chain after its third cluster. The offset of a run is its position in the
            // chain, so the inner loop strips clusters from the front while that is below 3. A run
            // of 10 from cluster 6 leaves lastKept at 8 and puts 7 clusters from 9 into the tail.
            for (uint32_t r = 0; r < chainB->count(); ++r) {
                ClusterRun run = chainB->get(r);
                while (run.count > 0 && run.offset < 3) {
                    lastKept = run.first;
                    ++run.first, ++run.offset, --run.count;
                }
                // A run that was stripped completely has nothing to free and is left out.
                if (run.count)
                    tail->ins(tail->count(), run);
            }
            // Besides freeing the tail, the call has to make lastKept the end of the chain, or B
            // would still lead into free clusters.
            volume->freeRuns(tail, lastKept);
            // Two full clusters and 7 bytes need exactly the three clusters that were kept.
            keptB = 2 * clusterBytes + 7;

            // A chain that nothing refers to, taken and given back.
            Ref<ClusterRunList> loose = volume->allocate(7, 0);
            ASSERT_EQ(loose->count(), 1u);
            // Left allocated, these seven clusters would belong to no file, and fsck.fat would
            // find fault with the volume. The 0 says that no cluster in front needs a new end
            // mark.
            volume->freeRuns(loose, 0);
        }
        // Done after the volume is closed, so that only one writer has the image open at a time.
        setEntrySize(image, entryA, uint32_t(grownA.size()));
        setEntrySize(image, entryB, keptB);

        fattest::FsckReport const report = fattest::fsck(image);
        EXPECT_TRUE(report.clean) << report.remarks;
        // The -n option overwrites without asking; from the second case on the output files
        // already exist.
        EXPECT_EQ(fattest::run("mcopy -n -i " + target + " ::/A.BIN " + fattest::quoted(scratch.path("a.out"))
                               + " && mcopy -n -i " + target + " ::/B.BIN " + fattest::quoted(scratch.path("b.out")))
                      .exitCode,
                  0);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print thousands of binary bytes.
        EXPECT_TRUE(fattest::readFile(scratch.path("a.out")) == grownA);
        EXPECT_TRUE(fattest::readFile(scratch.path("b.out")) == b.substr(0, keptB));

        // Our count of the clusters in use agrees with fsck.fat's.
        Ref<FATVolume> reopened = openReadOnly(image);
        expectGeometryOfFsck(*reopened, report);
    }
}

// First uses the volume through a guarded device and expects the image to stay identical, then
// opens it writable and follows the stored free count: unknown while open, correct once closed.
TEST_F(FatOracleTest, FreeCountReachesTheFsInfoSectorOnlyWhenWritable)
{
    std::string const image = scratch.path("fsinfo.img");
    ASSERT_TRUE(fattest::makeImage(image, 140000, "-F 32 -s 1"));
    ASSERT_TRUE(fattest::fillAndFragment(image, scratch.path("."), 7, 20, 4000));
    std::string const before = fattest::readFile(image);
    {
        Ref<FsVolume> volume = probeFileSystem(GuardedBlockDev::create(ImageFileBlockDev::open(image), false));
        fattest::walk(*volume->usedExtents(), true);
        volume->getFreeBlocks();
        Ref<FATVolume> fat = FATVolume::create(GuardedBlockDev::create(ImageFileBlockDev::open(image), false));
        // Even an allocation, which changes the table, must not get through to the file.
        fat->allocate(20, 0);
    }
    EXPECT_TRUE(fattest::readFile(image) == before);

    {
        Ref<FATVolume> volume = FATVolume::create(ImageFileBlockDev::open(image));
        // While open the sector says the counts are unknown, and fsck.fat remarks on it.
        std::string const open = fattest::readFile(image);
        // The FSInfo sector is sector 1, with the free count at byte 488 and the hint for the next
        // free cluster right after it. All bits set in both means unknown, so a reader won't rely
        // on stale numbers if the volume is never closed properly.
        EXPECT_EQ(open.substr(512 + 488, 8), std::string(8, '\xFF'));
        EXPECT_NE(fattest::fsck(image).remarks.find("Free cluster summary uninitialized"), std::string::npos);
        Ref<ClusterRunList> taken = volume->allocate(20, 0);
        // Returning the clusters brings usage back to where it was; the end of the block then
        // closes the volume, before fsck.fat reads the counts.
        volume->freeRuns(taken, 0);
    }
    fattest::FsckReport const report = fattest::fsck(image);
    EXPECT_TRUE(report.clean) << report.remarks;
    std::string const after = fattest::readFile(image);
    // Each char goes through uint8_t first, since a signed char of 0x80 or more would spread its
    // sign over the higher bytes.
    uint32_t const freeCount = uint8_t(after[512 + 488]) | uint8_t(after[512 + 489]) << 8
        | uint8_t(after[512 + 490]) << 16 | uint32_t(uint8_t(after[512 + 491])) << 24;
    EXPECT_EQ(freeCount, report.dataClusters - report.usedClusters);
}

}
