/*
 * Feeds boot sectors to FatBootSector::decode and checks the result code and the decoded geometry.
 * A Layout describes a volume, withFatSize gives it a FAT size, bootOf builds it and copies out
 * block 0, and a test may then patch single fields before decoding. The last test fills an empty
 * sector by hand instead. Fields of more than one byte are little-endian, so a patch writes the
 * low byte first.
 */
#include "disk/bootsector/FatBootSector.h"

#include "copyengine/fat/FatCodec.h"
#include "copyengine/fat/tests/support/FatTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using fattest::Layout;

class FatBootSectorTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start().reset(); }
};

// Block 0 of a hand-built volume.
std::vector<uint8_t> bootOf(Layout const& layout, uint32_t widthBits)
{
    Ref<MemoryBlockDev> device = fattest::buildVolume(layout, widthBits);
    // Copies the bytes out, because the device goes away with its reference on return.
    return std::vector<uint8_t>(device->block(0), device->block(0) + 512);
}

// A layout with the FAT32 fields (FAT size in the 32-bit field, root cluster 2).
Layout fat32Layout(uint32_t totalSectors)
{
    Layout layout;
    layout.reservedSectors = 32;
    layout.fat32Fields = true;
    layout.rootEntries = 0;
    layout.totalSectors = totalSectors;
    return fattest::withFatSize(layout, 32);
}

// A layout of 512-byte sectors, 1 sector per cluster, with exactly `clusters`
// clusters and the FAT size of the given width.
Layout exactly(uint32_t clusters, uint32_t widthBits)
{
    Layout layout;
    layout.totalSectors = clusters + 1000;
    // Total and FAT size depend on each other: a larger total needs a larger FAT, which in turn
    // adds to the total. Each round computes one from the other until they settle. Root entries
    // take 32 bytes and are rounded up to whole sectors, so 16 of them fill one sector and 17
    // would take two.
    for (int round = 0; round < 4; ++round) {
        layout = fattest::withFatSize(layout, widthBits);
        layout.totalSectors = layout.reservedSectors + layout.numFATs * layout.fatSize
            + (layout.rootEntries * 32 + 511) / 512 + clusters;
    }
    EXPECT_EQ(fattest::clusterCount(layout), clusters);
    return layout;
}

TEST_F(FatBootSectorTest, WidthFollowsTheClusterCountThresholds)
{
    struct Case {
        uint32_t clusters;
        uint32_t fatBits;
        FatCodec::Width width;
    };
    Case const cases[] = {
        { 4084, 12, FatCodec::Fat12 },
        { 4085, 16, FatCodec::Fat16 },
        { 65524, 16, FatCodec::Fat16 },
        { 65525, 32, FatCodec::Fat32 },
    };
    for (Case const& c : cases) {
        Layout layout = exactly(c.clusters, c.fatBits);
        std::vector<uint8_t> boot = bootOf(layout, c.fatBits);
        // The root directory of a FAT32 volume starts at one of its clusters.
        if (c.width == FatCodec::Fat32)
            boot[0x2C] = 2;
        FatBootSector decoded;
        ASSERT_EQ(FatBootSector::decode(boot.data(), 512, decoded), FatBootSector::Valid) << c.clusters;
        EXPECT_EQ(decoded.width, c.width) << c.clusters;
        EXPECT_EQ(decoded.clusterCount, c.clusters);
        // With one sector per cluster the data area has as many sectors as clusters, and it ends
        // the volume.
        EXPECT_EQ(decoded.firstDataSector, layout.totalSectors - c.clusters);
        EXPECT_EQ(decoded.totalSectors, layout.totalSectors);
    }
}

TEST_F(FatBootSectorTest, Fat32FieldsMeanFat32EvenForFewClusters)
{
    // Counted with the FAT area as data there are 65568 clusters; in truth fewer.
    Layout const layout = fat32Layout(65600);
    std::vector<uint8_t> boot = bootOf(layout, 32);
    FatBootSector decoded;
    ASSERT_EQ(FatBootSector::decode(boot.data(), 512, decoded), FatBootSector::Valid);
    EXPECT_EQ(decoded.width, FatCodec::Fat32);
    // By count alone this volume would be FAT16, so the width has to come from the FAT32 fields.
    EXPECT_LT(decoded.clusterCount, 65525u);
    EXPECT_EQ(decoded.rootCluster, 2u);
    EXPECT_EQ(decoded.fsInfoSector, 1u);
    EXPECT_EQ(decoded.fatSize, layout.fatSize);
}

TEST_F(FatBootSectorTest, RefusesWhatIsNoFatOrNoPossibleLayout)
{
    Layout base;
    base.totalSectors = 20000;
    base.sectorsPerCluster = 4;
    base = fattest::withFatSize(base, 16);
    std::vector<uint8_t> const good = bootOf(base, 16);
    auto put16 = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    struct Case {
        char const* what;
        // The changes are plain function pointers and cannot capture put16, so they get it as an
        // argument.
        void (*change)(std::vector<uint8_t>&, decltype(put16)&);
        FatBootSector::Result result;
    };
    // NotFat is expected where one field holds an impossible value, Inconsistent where the sizes
    // do not fit together. 0xF000 is 61440 FAT sectors in a volume of 20000. A FAT of 2 sectors
    // holds 512 entries of 16 bits, far too few for nearly 5000 clusters. 30000 reserved sectors
    // exceed the total.
    Case const cases[] = {
        { "500 bytes per sector", [](auto& b, auto& p) { p(b, 0x0B, 500); }, FatBootSector::NotFat },
        { "8192 bytes per sector", [](auto& b, auto& p) { p(b, 0x0B, 8192); }, FatBootSector::NotFat },
        { "0 sectors per cluster", [](auto& b, auto&) { b[0x0D] = 0; }, FatBootSector::NotFat },
        { "3 sectors per cluster", [](auto& b, auto&) { b[0x0D] = 3; }, FatBootSector::NotFat },
        { "no reserved sector", [](auto& b, auto& p) { p(b, 0x0E, 0); }, FatBootSector::NotFat },
        { "no FAT", [](auto& b, auto&) { b[0x10] = 0; }, FatBootSector::NotFat },
        { "FAT size 0", [](auto& b, auto& p) { p(b, 0x16, 0); }, FatBootSector::Inconsistent },
        { "FATs larger than the volume", [](auto& b, auto& p) { p(b, 0x16, 0xF000); }, FatBootSector::Inconsistent },
        { "FAT too small for the clusters", [](auto& b, auto& p) { p(b, 0x16, 2); }, FatBootSector::Inconsistent },
        { "total below the reserved area", [](auto& b, auto& p) { p(b, 0x0E, 30000); }, FatBootSector::Inconsistent },
    };
    for (Case const& c : cases) {
        std::vector<uint8_t> boot = good;
        c.change(boot, put16);
        FatBootSector decoded;
        EXPECT_EQ(FatBootSector::decode(boot.data(), 512, decoded), c.result) << c.what;
    }
    // The unchanged sector is accepted, so the refusals above come from the one changed field. The
    // same bytes with a length of 89 are refused: decode goes by the length it is given.
    FatBootSector decoded;
    EXPECT_EQ(FatBootSector::decode(good.data(), 512, decoded), FatBootSector::Valid);
    EXPECT_EQ(FatBootSector::decode(good.data(), 89, decoded), FatBootSector::NotFat);
}

TEST_F(FatBootSectorTest, Fat32RootClusterIsOneOfTheVolume)
{
    std::vector<uint8_t> const good = bootOf(fat32Layout(70000), 32);
    FatBootSector decoded;
    ASSERT_EQ(FatBootSector::decode(good.data(), 512, decoded), FatBootSector::Valid);
    // Cluster numbers start at 2, so the last of N clusters is N + 1.
    uint32_t const last = decoded.clusterCount + 1;
    struct Case {
        uint32_t rootCluster;
        FatBootSector::Result result;
    };
    // Root cluster 0 passes and is reported as 0, so Valid alone does not promise a root cluster
    // that can be read.
    Case const cases[] = {
        { 0, FatBootSector::Valid },
        { 1, FatBootSector::Inconsistent },
        { 2, FatBootSector::Valid },
        { last, FatBootSector::Valid },
        { last + 1, FatBootSector::Inconsistent },
        { 0x0FFFFFF8, FatBootSector::Inconsistent },
        { 0xFFFFFFFF, FatBootSector::Inconsistent },
    };
    for (Case const& c : cases) {
        std::vector<uint8_t> boot = good;
        for (int i = 0; i < 4; ++i)
            boot[0x2C + i] = uint8_t(c.rootCluster >> (8 * i));
        EXPECT_EQ(FatBootSector::decode(boot.data(), 512, decoded), c.result) << c.rootCluster;
        if (c.result == FatBootSector::Valid) {
            EXPECT_EQ(decoded.rootCluster, c.rootCluster);
        }
    }
}

TEST_F(FatBootSectorTest, Fat32ClusterNumbersStayBelowTheMarks)
{
    // 2^28 clusters of one sector would make cluster numbers collide with the marks.
    std::vector<uint8_t> boot(512, 0);
    auto put = [&](uint32_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            boot[at + i] = uint8_t(v >> (8 * i));
    };
    put(0x0B, 512, 2);
    boot[0x0D] = 1;
    put(0x0E, 32, 2);
    boot[0x10] = 1;
    put(0x20, 0xFFFFFFFF, 4);
    // A sector holds 128 entries of 4 bytes, so this table has 2^32 entries and the refusal cannot
    // come from a FAT that is too small.
    put(0x24, 0x2000000, 4); // a table with room for all of its 0xFDFFFFDF clusters
    FatBootSector decoded;
    EXPECT_EQ(FatBootSector::decode(boot.data(), 512, decoded), FatBootSector::Inconsistent);
}

}
