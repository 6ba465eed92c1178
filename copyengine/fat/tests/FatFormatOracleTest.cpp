// A partition formatted here must check clean with fsck.fat, show in minfo,
// carry files that mtools reads, and have the FAT size and cluster count that
// mkfs.fat -F 32 gives the same size.

#include "copyengine/fat/tests/support/FatFilesTestSupport.h"

using namespace fatfiles;

namespace {

class FatFormatOracleTest : public FatFilesTest, public ::testing::WithParamInterface<uint32_t> {};

}

TEST_P(FatFormatOracleTest, ChecksCleanMatchesMkfsAndCarriesFiles)
{
    uint32_t const blocks = GetParam();
    std::string const image = scratch.path("formatted.img");
    ASSERT_EQ(
        fattest::run("truncate -s " + std::to_string(uint64_t(blocks) * 512) + " " + fattest::quoted(image)).exitCode,
        0);
    {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
        ASSERT_TRUE(device);
        ASSERT_TRUE(FATVolume::format(device, String::create(), true, 0xFFFFFFFF));
    }
    fattest::FsckReport const ours = fattest::fsck(image);
    EXPECT_TRUE(ours.clean) << ours.output;
    EXPECT_EQ(ours.fatBits, 32u);
    std::string const info = mtools("minfo -i " + fattest::quoted(image) + " ::");
    EXPECT_NE(info.find("banner:\"Korvane\""), std::string::npos) << info;
    EXPECT_NE(info.find("serial number: C0FFEE42"), std::string::npos) << info;
    EXPECT_NE(info.find("big size: " + std::to_string(blocks) + " sectors"), std::string::npos) << info;

    std::string const reference = scratch.path("mkfs.img");
    ASSERT_TRUE(fattest::makeImage(reference, blocks, "-F 32"));
    fattest::FsckReport const theirs = fattest::fsck(reference);
    EXPECT_EQ(ours.clusterBytes, theirs.clusterBytes);
    EXPECT_EQ(ours.reservedSectors, theirs.reservedSectors);
    // The FAT size comes from the published formula, which errs on the large
    // side by a little: never below mkfs.fat's, at most 1% and a sector above it;
    // the clusters are what the FATs leave.
    uint32_t const sectorsPerCluster = ours.clusterBytes / 512;
    EXPECT_GE(ours.fatSectors, theirs.fatSectors);
    EXPECT_LE(ours.fatSectors, theirs.fatSectors + theirs.fatSectors / 100 + 1) << theirs.output;
    EXPECT_EQ(ours.dataClusters, (blocks - 32 - 2 * ours.fatSectors) / sectorsPerCluster);
    EXPECT_LE(ours.dataClusters, theirs.dataClusters);
    EXPECT_GE(ours.dataClusters
                  + (2 * (ours.fatSectors - theirs.fatSectors) + sectorsPerCluster - 1) / sectorsPerCluster,
              theirs.dataClusters);

    {
        Ref<FATVolume> volume = open(image);
        ASSERT_TRUE(volume);
        EXPECT_EQ(volume->getType(), FsType::Fat32);
        ASSERT_TRUE(volume->openDirectory(text("Korvane Images"), FileSystem::openCreate));
        Ref<FatFile> file = volume->openFile(text("Korvane Images/first file.bin"),
                                             FileSystem::openCreate | FileSystem::openWrite);
        ASSERT_TRUE(file);
        ASSERT_TRUE(writeAll(*file, pattern(20000, 5)));
    }
    fattest::FsckReport const used = fattest::fsck(image);
    EXPECT_TRUE(used.clean) << used.output;
    std::string const extracted = scratch.path("out.bin");
    mtools("mcopy -i " + fattest::quoted(image) + " " + fattest::quoted("::Korvane Images/first file.bin") + " "
           + fattest::quoted(extracted));
    EXPECT_EQ(fattest::readFile(extracted), pattern(20000, 5));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatFormatOracleTest, ::testing::Values(66600u, 300000u, 2097152u));

TEST(FatFormatPartTest, OnlyTheGivenBlocksAreFormatted)
{
    FakeKernel::start();
    fattest::ScratchDir scratch;
    std::string const image = scratch.path("partition.img");
    ASSERT_EQ(fattest::run("truncate -s " + std::to_string(100000 * 512) + " " + fattest::quoted(image)).exitCode, 0);
    uint8_t const mark[512] = { 0x4B, 0x56 };
    fattest::writeAt(image, uint64_t(70000) * 512, mark, sizeof mark);
    {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
        ASSERT_TRUE(FATVolume::format(device, String::create(), true, 70000));
    }
    EXPECT_EQ(fattest::readBytes(image, uint64_t(70000) * 512, 2), "KV");
    ASSERT_EQ(fattest::run("truncate -s " + std::to_string(70000 * 512) + " " + fattest::quoted(image)).exitCode, 0);
    fattest::FsckReport const report = fattest::fsck(image);
    EXPECT_TRUE(report.clean) << report.output;
    EXPECT_EQ(report.totalSectors, 70000u);
}
