// Growing FAT volumes the way a used-area copy does: each used run goes to its
// place in a larger image at the shift the volume names, then the volume grows.
// fsck.fat and minfo check the result, and every file mtools extracts must be
// the one put in before.

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/fat/tests/support/FatFilesTestSupport.h"
#include "copyengine/image/FatGrowthMap.h"
#include "copyengine/probe/ProbeFileSystem.h"

#include <fstream>
#include <sstream>

using namespace fatfiles;

namespace {

struct GrowthCase {
    char const* name;
    uint32_t sectors;
    char const* mkfs;
    uint32_t newSize;
    bool grows;
    uint32_t fatBitsAfter;
};

std::ostream& operator<<(std::ostream& out, GrowthCase const& c)
{
    return out << c.name;
}

// A blank target of that many blocks.
bool makeTarget(std::string const& target, uint32_t blocks)
{
    return fattest::run("truncate -s " + std::to_string(uint64_t(blocks) * 512) + " " + fattest::quoted(target))
               .exitCode
        == 0;
}

// The copy's half of a growth: every used run at its source place plus the shift
// the walk gives, which the growth map, where one is given, must give too.
void copyShifted(std::string const& source, std::string const& target, uint32_t newSize, FatGrowthMap* map = nullptr)
{
    ASSERT_TRUE(makeTarget(target, newSize));
    // Read-only, as a copy opens its source.
    Ref<FATVolume> volume = FATVolume::create(GuardedBlockDev::create(ImageFileBlockDev::open(source), false));
    ASSERT_TRUE(volume);
    Ref<ImageFileBlockDev> out = ImageFileBlockDev::open(target);
    ASSERT_TRUE(out);
    volume->rewind(true);
    uint32_t run[2];
    std::vector<uint8_t> block(512);
    while (volume->next(run)) {
        uint32_t const shift = volume->runInfo(newSize);
        for (uint32_t b = run[0]; b <= run[1]; ++b) {
            if (map) {
                ASSERT_EQ(map->shift(b), shift) << b;
            }
            ASSERT_EQ(volume->device()->read(b, 1, block.data()), 1u);
            ASSERT_EQ(out->write(b + shift, 1, block.data()), 1u);
        }
    }
}

class FatGrowthOracleTest : public FatFilesTest, public ::testing::WithParamInterface<GrowthCase> {
protected:
    // The files fillAndFragment leaves, by their path in the volume.
    std::vector<std::string> keptFiles(uint32_t files)
    {
        std::vector<std::string> paths { "DIR1/BIG.BIN" };
        for (uint32_t i = 1; i < files; i += 2)
            paths.push_back(std::string(i % 5 == 4 ? "DIR1/SUB/" : "") + "F" + std::to_string(i) + ".BIN");
        return paths;
    }

    // Makes the source volume and fills it with fragmented files.
    void makeSource(std::string const& source, std::string const& files)
    {
        GrowthCase const& c = GetParam();
        ASSERT_TRUE(fattest::makeImage(source, c.sectors, c.mkfs));
        ASSERT_EQ(fattest::run("mkdir -p " + fattest::quoted(files)).exitCode, 0);
        ASSERT_TRUE(fattest::fillAndFragment(source, files, 7, fileCount, 40000));
    }

    // Grows the copied target; checkGrown then checks it with the tools.
    void grow(std::string const& target);
    void checkGrown(std::string const& source, std::string const& target, std::string const& files);

    static constexpr uint32_t fileCount = 24;
};

TEST_P(FatGrowthOracleTest, GrownVolumePassesTheToolsWithTheSameFiles)
{
    GrowthCase const& c = GetParam();
    std::string const source = scratch.path("source.img");
    std::string const target = scratch.path("target.img");
    std::string const files = scratch.path("files");
    makeSource(source, files);
    copyShifted(source, target, c.newSize);
    grow(target);
    checkGrown(source, target, files);
}

// A restore places the blocks by the growth map of the stored boot sector: every
// used block goes where the volume's own walk sends it, the growth then finds each
// old data block (and each old table block that it keeps) where it expects it,
// and the grown volume passes the tools.
TEST_P(FatGrowthOracleTest, GrowthMapPlacesBlocksWhereTheGrowthExpectsThem)
{
    GrowthCase const& c = GetParam();
    std::string const source = scratch.path("source.img");
    std::string const target = scratch.path("target.img");
    std::string const files = scratch.path("files");
    makeSource(source, files);

    std::string const boot = fattest::readBytes(source, 0, 512);
    Ref<FatGrowthMap> map = FatGrowthMap::create(c.newSize, 0, reinterpret_cast<uint8_t const*>(boot.data()));
    ASSERT_TRUE(map);
    ASSERT_NO_FATAL_FAILURE(copyShifted(source, target, c.newSize, map.get()));
    grow(target);
    if (!c.grows) {
        checkGrown(source, target, files);
        return;
    }

    // What the growth kept in place: the clusters in use, and the old tables
    // unless the volume changed its width.
    FatBootSector old;
    ASSERT_EQ(FatBootSector::decode(reinterpret_cast<uint8_t const*>(boot.data()), 512, old), FatBootSector::Valid);
    bool const widened = old.width == FatWidth::Fat16 && c.fatBitsAfter == 32;
    uint32_t const keptFrom = widened ? old.firstDataSector : old.reservedSectors;
    uint32_t checked = 0;
    for (auto const& run : fattest::usedMapOf(source)) {
        for (uint32_t b = run.first < keptFrom ? keptFrom : run.first; b <= run.second; ++b) {
            uint32_t const to = b + map->shift(b);
            ASSERT_EQ(fattest::readBytes(target, uint64_t(to) * 512, 512),
                      fattest::readBytes(source, uint64_t(b) * 512, 512))
                << b << " -> " << to;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
    checkGrown(source, target, files);
}

void FatGrowthOracleTest::grow(std::string const& target)
{
    GrowthCase const& c = GetParam();
    uint32_t done = 0;
    uint32_t total = 0;
    Ref<FsVolume> volume = probeFileSystem(ImageFileBlockDev::open(target));
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->resize(c.newSize, &done, &total), c.grows);
    if (c.grows) {
        EXPECT_EQ(done, total);
    }
}

void FatGrowthOracleTest::checkGrown(std::string const& source, std::string const& target, std::string const& files)
{
    GrowthCase const& c = GetParam();
    if (!c.grows) {
        // Nothing changed: the copy placed every run unshifted.
        EXPECT_EQ(fattest::readBytes(target, 0, 512), fattest::readBytes(source, 0, 512));
        return;
    }

    fattest::FsckReport const report = fattest::fsck(target);
    EXPECT_TRUE(report.clean) << report.output;
    EXPECT_EQ(report.fatBits, c.fatBitsAfter);
    EXPECT_EQ(report.totalSectors, c.newSize);

    std::string const info = mtools("minfo -i " + fattest::quoted(target) + " ::");
    std::string const typeLine = c.fatBitsAfter == 32 ? "disk type=\"FAT32   \"" : "disk type=\"FAT16   \"";
    EXPECT_NE(info.find(typeLine), std::string::npos) << info;
    std::string const sizeLine = c.newSize < 0x10000 ? "small size: " + std::to_string(c.newSize) + " sectors"
                                                     : "big size: " + std::to_string(c.newSize) + " sectors";
    EXPECT_NE(info.find(sizeLine), std::string::npos) << info;

    std::string const extracted = scratch.path("extracted");
    for (std::string const& path : keptFiles(fileCount)) {
        std::remove(extracted.c_str());
        mtools("mcopy -n -i " + fattest::quoted(target) + " " + fattest::quoted("::/" + path) + " "
               + fattest::quoted(extracted));
        std::string const name = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(fattest::readFile(extracted), fattest::readFile(files + "/" + name)) << path;
    }
    // The grown free space is usable: a file larger than the source's free space fits.
    std::string const big = scratch.path("large.bin");
    ASSERT_EQ(fattest::run("head -c 3000000 /dev/urandom > " + fattest::quoted(big)).exitCode, 0);
    mtools("mcopy -i " + fattest::quoted(target) + " " + fattest::quoted(big) + " ::/LARGE.BIN");
    std::remove(extracted.c_str());
    mtools("mcopy -n -i " + fattest::quoted(target) + " ::/LARGE.BIN " + fattest::quoted(extracted));
    EXPECT_EQ(fattest::readFile(extracted), fattest::readFile(big));
    fattest::FsckReport const after = fattest::fsck(target);
    EXPECT_TRUE(after.clean) << after.output;
}

// A FAT16 volume with the most clusters the width holds (4 sectors each, the highest
// cluster 0xFFF5) and a file whose chain ends in that cluster, grown into FAT32:
// the link to 0xFFF5 is a cluster number, not a mark, and stays one.
TEST_F(FatFilesTest, GrowingIntoFat32KeepsALinkToTheHighestCluster)
{
    uint32_t const clusters = 65524;
    uint32_t const highest = clusters + 1;
    uint32_t const perCluster = 4;
    uint32_t const newSize = 300000;
    std::string const source = scratch.path("full.img");
    ASSERT_TRUE(fattest::makeImageWithClusters(source, 16, clusters, perCluster));
    std::string const bytes = pattern(2 * perCluster * 512 - 10, 5);
    std::ofstream(scratch.path("EDGE.BIN"), std::ios::binary) << bytes;
    ASSERT_EQ(fattest::run("mcopy -i " + fattest::quoted(source) + " " + fattest::quoted(scratch.path("EDGE.BIN"))
                           + " ::/EDGE.BIN")
                  .exitCode,
              0);
    // Clusters 2 and 3 as mcopy wrote them; the second moves to the highest cluster.
    ASSERT_EQ(fattest::imageEntry(source, 2), 3u);
    ASSERT_EQ(fattest::imageEntry(source, 3), 0xFFFFu);
    fattest::FsckReport const before = fattest::fsck(source);
    auto clusterByte = [&](uint32_t cluster) { return uint64_t(before.dataStart + (cluster - 2) * perCluster) * 512; };
    std::string const second = fattest::readBytes(source, clusterByte(3), perCluster * 512);
    fattest::writeAt(source, clusterByte(highest), second.data(), second.size());
    fattest::putImageEntry(source, 2, highest);
    fattest::putImageEntry(source, highest, 0xFFFF);
    fattest::putImageEntry(source, 3, 0);
    fattest::FsckReport const moved = fattest::fsck(source);
    ASSERT_TRUE(moved.clean) << moved.output;
    std::string const extracted = scratch.path("extracted");
    mtools("mcopy -n -i " + fattest::quoted(source) + " ::/EDGE.BIN " + fattest::quoted(extracted));
    ASSERT_TRUE(fattest::readFile(extracted) == bytes);

    std::string const target = scratch.path("grown.img");
    copyShifted(source, target, newSize);
    {
        uint32_t done = 0;
        uint32_t total = 0;
        Ref<FsVolume> volume = probeFileSystem(ImageFileBlockDev::open(target));
        ASSERT_TRUE(volume);
        ASSERT_TRUE(volume->resize(newSize, &done, &total));
    }
    fattest::FsckReport const grown = fattest::fsck(target);
    EXPECT_TRUE(grown.clean) << grown.output;
    EXPECT_EQ(grown.fatBits, 32u);
    std::remove(extracted.c_str());
    mtools("mcopy -n -i " + fattest::quoted(target) + " ::/EDGE.BIN " + fattest::quoted(extracted));
    EXPECT_TRUE(fattest::readFile(extracted) == bytes);
}

// A FAT16 volume whose subdirectory's only cluster, the first of the data area,
// the table marks free, grown into FAT32: the copy keeps that cluster, and the
// root directory that the growth lays out as a chain takes none that an item of
// the old root claims. With the lying entry put back (as a FAT32 end mark, the
// free count one lower) the grown volume passes fsck.fat and the file in the
// subdirectory reads back.
TEST_F(FatFilesTest, GrowingIntoFat32LaysTheRootOverNoClaimedCluster)
{
    uint32_t const newSize = 300000;
    std::string const source = scratch.path("source.img");
    ASSERT_TRUE(fattest::makeImage(source, 100000, "-F 16 -s 4"));
    mtools("mmd -i " + fattest::quoted(source) + " ::/SUB");
    ASSERT_EQ(fattest::clustersOf(source, "/SUB"), std::vector<uint32_t> { 2 });
    std::string const bytes = pattern(30000, 11);
    std::ofstream(scratch.path("INNER.BIN"), std::ios::binary) << bytes;
    mtools("mcopy -i " + fattest::quoted(source) + " " + fattest::quoted(scratch.path("INNER.BIN"))
           + " ::/SUB/INNER.BIN");
    fattest::putImageEntry(source, 2, 0);

    std::string const target = scratch.path("grown.img");
    ASSERT_NO_FATAL_FAILURE(copyShifted(source, target, newSize));
    {
        Ref<FsVolume> volume = probeFileSystem(ImageFileBlockDev::open(target));
        ASSERT_TRUE(volume);
        ASSERT_TRUE(volume->resize(newSize, nullptr, nullptr));
    }
    // The entry put back, and the free count of the FSInfo sector (block 1) with it.
    fattest::putImageEntry(target, 2, 0x0FFFFFFF);
    std::string const count = fattest::readBytes(target, 512 + 488, 4);
    ASSERT_EQ(count.size(), 4u);
    uint32_t const free = uint32_t(uint8_t(count[0])) | uint32_t(uint8_t(count[1])) << 8
        | uint32_t(uint8_t(count[2])) << 16 | uint32_t(uint8_t(count[3])) << 24;
    uint8_t const fewer[4] = { uint8_t(free - 1), uint8_t((free - 1) >> 8), uint8_t((free - 1) >> 16),
                               uint8_t((free - 1) >> 24) };
    fattest::writeAt(target, 512 + 488, fewer, sizeof fewer);
    fattest::FsckReport const grown = fattest::fsck(target);
    EXPECT_TRUE(grown.clean) << grown.output;
    EXPECT_EQ(grown.fatBits, 32u);
    std::string const extracted = scratch.path("extracted");
    mtools("mcopy -n -i " + fattest::quoted(target) + " ::/SUB/INNER.BIN " + fattest::quoted(extracted));
    EXPECT_TRUE(fattest::readFile(extracted) == bytes);
}

// A file freed in one FAT copy only, as a write cut off between the copies leaves
// it, is still on the source for a reader of the other copy. The copy keeps it,
// with and without growth: read through the copy that holds it, the target
// passes fsck.fat with every file; read through the other, with every other file.
TEST_F(FatFilesTest, FileThatOnlyOneFatCopyHoldsSurvivesTheCopy)
{
    struct Case {
        char const* name;
        uint32_t sectors;
        char const* mkfs;
        uint32_t newSize;
        uint32_t freedIn;
    };
    Case const cases[] = {
        { "FAT12, freed in FAT 1", 4000, "-F 12 -s 1", 4000, 0 },
        { "FAT12, freed in FAT 2", 4000, "-F 12 -s 1", 4000, 1 },
        { "FAT16, freed in FAT 1", 30000, "-F 16 -s 1", 30000, 0 },
        { "FAT32, freed in FAT 1", 70000, "-F 32 -s 1", 70000, 0 },
        { "FAT16 grown, freed in FAT 1", 100000, "-F 16 -s 4", 200000, 0 },
        { "FAT16 grown into FAT32, freed in FAT 1", 100000, "-F 16 -s 4", 300000, 0 },
        { "FAT16 grown into FAT32, freed in FAT 2", 100000, "-F 16 -s 4", 300000, 1 },
        { "FAT32 grown, freed in FAT 1", 70000, "-F 32 -s 1", 140000, 0 },
    };
    uint32_t const fileCount = 12;
    std::vector<std::string> kept { "DIR1/BIG.BIN" };
    for (uint32_t i = 1; i < fileCount; i += 2)
        kept.push_back(std::string(i % 5 == 4 ? "DIR1/SUB/" : "") + "F" + std::to_string(i) + ".BIN");
    std::string const files = scratch.path("files");
    ASSERT_EQ(fattest::run("mkdir -p " + fattest::quoted(files)).exitCode, 0);
    std::string const lost = files + "/LOST.BIN";
    std::ofstream(lost, std::ios::binary) << pattern(60000, 3);
    std::string const extracted = scratch.path("extracted");
    // Paths of the files that read back otherwise than they went in.
    auto differing = [&](std::string const& image, std::vector<std::string> const& paths) {
        std::string out;
        for (std::string const& path : paths) {
            std::remove(extracted.c_str());
            mtools("mcopy -n -i " + fattest::quoted(image) + " " + fattest::quoted("::/" + path) + " "
                   + fattest::quoted(extracted));
            if (fattest::readFile(extracted) != fattest::readFile(files + "/" + path.substr(path.rfind('/') + 1)))
                out += path + " ";
        }
        return out;
    };

    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const source = scratch.path("source.img");
        std::string const target = scratch.path("target.img");
        std::string const view = scratch.path("view.img");
        ASSERT_TRUE(fattest::makeImage(source, c.sectors, c.mkfs));
        ASSERT_TRUE(fattest::fillAndFragment(source, files, 5, fileCount, 20000));
        ASSERT_EQ(
            fattest::run("mcopy -i " + fattest::quoted(source) + " " + fattest::quoted(lost) + " ::/LOST.BIN").exitCode,
            0);
        std::vector<uint32_t> const chain = fattest::clustersOf(source, "/LOST.BIN");
        ASSERT_FALSE(chain.empty());
        for (uint32_t n : chain)
            fattest::putCopyEntry(source, c.freedIn, n, 0);

        ASSERT_NO_FATAL_FAILURE(copyShifted(source, target, c.newSize));
        if (c.newSize != c.sectors) {
            Ref<FsVolume> volume = probeFileSystem(ImageFileBlockDev::open(target));
            ASSERT_TRUE(volume);
            ASSERT_TRUE(volume->resize(c.newSize, nullptr, nullptr));
        }

        std::vector<std::string> all = kept;
        all.push_back("LOST.BIN");
        ASSERT_TRUE(fattest::viewThroughCopy(target, 1 - c.freedIn, view));
        fattest::FsckReport const holding = fattest::fsck(view);
        EXPECT_TRUE(holding.clean) << holding.output;
        EXPECT_EQ(differing(view, all), "");
        ASSERT_TRUE(fattest::viewThroughCopy(target, c.freedIn, view));
        EXPECT_EQ(differing(view, kept), "");
    }
}

// A FAT32 source whose FSInfo sector holds a wrong free count (a volume not
// closed properly): the grown volume's FSInfo holds the count of its tables.
TEST_F(FatFilesTest, GrownFat32StoresTheFreeCountOfItsTables)
{
    std::string const source = scratch.path("source.img");
    std::string const target = scratch.path("target.img");
    std::string const files = scratch.path("files");
    ASSERT_EQ(fattest::run("mkdir -p " + fattest::quoted(files)).exitCode, 0);
    ASSERT_TRUE(fattest::makeImage(source, 70000, "-F 32 -s 1"));
    ASSERT_TRUE(fattest::fillAndFragment(source, files, 9, 10, 30000));
    fattest::FsckReport const before = fattest::fsck(source);
    ASSERT_TRUE(before.clean) << before.output;
    uint32_t const free = before.dataClusters - before.usedClusters;
    uint32_t const newSize = 140000;
    for (uint32_t stored : { free - 500, free + 200, 0xFFFFFFFFu }) {
        SCOPED_TRACE(stored);
        uint8_t field[4];
        for (int i = 0; i < 4; ++i)
            field[i] = uint8_t(stored >> (8 * i));
        fattest::writeAt(source, 512 + 488, field, 4);
        ASSERT_NO_FATAL_FAILURE(copyShifted(source, target, newSize));
        {
            Ref<FsVolume> volume = probeFileSystem(ImageFileBlockDev::open(target));
            ASSERT_TRUE(volume);
            ASSERT_TRUE(volume->resize(newSize, nullptr, nullptr));
        }
        fattest::FsckReport const grown = fattest::fsck(target);
        EXPECT_TRUE(grown.clean) << grown.output;
        uint32_t const counted = grown.dataClusters - grown.usedClusters;
        std::string const info = fattest::readBytes(target, 512 + 488, 4);
        EXPECT_EQ(uint32_t(uint8_t(info[0]) | uint8_t(info[1]) << 8 | uint8_t(info[2]) << 16
                           | uint32_t(uint8_t(info[3])) << 24),
                  counted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FatGrowthOracleTest,
    ::testing::Values(GrowthCase { "Fat16StaysFat16", 100000, "-F 16 -s 4", 200000, true, 16 },
                      GrowthCase { "Fat16BarelyLarger", 100000, "-F 16 -s 4", 100004, true, 16 },
                      GrowthCase { "Fat16BecomesFat32", 100000, "-F 16 -s 4", 300000, true, 32 },
                      GrowthCase { "Fat16PastItsRowStaysFat16", 20000, "-F 16 -s 2", 40000, true, 16 },
                      GrowthCase { "Fat16WithoutRowDoesNotGrow", 30000, "-F 16 -s 1", 60000, false, 16 },
                      GrowthCase { "Fat32Grows", 70000, "-F 32 -s 1", 140000, true, 32 },
                      GrowthCase { "Fat32BarelyLarger", 70000, "-F 32 -s 1", 70001, true, 32 },
                      GrowthCase { "Fat32MuchLarger", 600000, "-F 32 -s 8", 2000000, true, 32 },
                      GrowthCase { "Fat12DoesNotGrow", 4000, "-F 12 -s 1", 8000, false, 12 }),
    [](::testing::TestParamInfo<GrowthCase> const& info) { return std::string(info.param.name); });

}
