#include "copyengine/ntfs/NtfsBootInfo.h"

#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using imagetest::ImageTest;

// A boot sector of 512 bytes with the fields decode reads.
std::vector<uint8_t> bootSector(uint32_t bytesPerSector, uint32_t sectorsPerCluster, uint8_t recordSizeByte,
                                uint64_t totalSectors = 2047, uint64_t mftCluster = 16)
{
    ntfstest::VolumeSpec spec;
    ntfstest::Volume volume = ntfstest::buildVolume(spec);
    std::vector<uint8_t> sector(volume.image.begin(), volume.image.begin() + 512);
    sector[0x0B] = uint8_t(bytesPerSector);
    sector[0x0C] = uint8_t(bytesPerSector >> 8);
    sector[0x0D] = uint8_t(sectorsPerCluster);
    sector[0x40] = recordSizeByte;
    for (int i = 0; i < 8; ++i) {
        sector[0x28 + i] = uint8_t(totalSectors >> (8 * i));
        sector[0x30 + i] = uint8_t(mftCluster >> (8 * i));
    }
    return sector;
}

struct DecodeCase {
    char const* what;
    std::vector<uint8_t> sector;
    NtfsBootInfo::Result result;
    uint32_t recordSize;
};

TEST(NtfsBootInfoTest, DecodeAcceptsOnlyPossibleGeometries)
{
    std::vector<uint8_t> noOemId = bootSector(512, 1, 0xF6);
    noOemId[3] = 'n';
    std::vector<DecodeCase> const cases = {
        { "1024-byte records from -10", bootSector(512, 1, 0xF6), NtfsBootInfo::Valid, 1024 },
        { "records of one 4096-byte cluster", bootSector(512, 8, 0x01), NtfsBootInfo::Valid, 4096 },
        { "records of two 512-byte clusters", bootSector(512, 1, 0x02), NtfsBootInfo::Valid, 1024 },
        { "4096-byte sectors", bootSector(4096, 1, 0x01, 4095, 4), NtfsBootInfo::Valid, 4096 },
        { "64 KiB records", bootSector(512, 128, 0xF0, 65535, 4), NtfsBootInfo::Valid, 65536 },
        { "3 sectors per cluster", bootSector(512, 3, 0xF6), NtfsBootInfo::NotNtfs, 0 },
        { "0 sectors per cluster", bootSector(512, 0, 0xF6), NtfsBootInfo::NotNtfs, 0 },
        { "256-byte sectors", bootSector(256, 1, 0xF6), NtfsBootInfo::NotNtfs, 0 },
        { "8192-byte sectors", bootSector(8192, 1, 0xF6), NtfsBootInfo::NotNtfs, 0 },
        { "1000-byte sectors", bootSector(1000, 1, 0xF6), NtfsBootInfo::NotNtfs, 0 },
        { "no NTFS id", noOemId, NtfsBootInfo::NotNtfs, 0 },
        { "records of 0 clusters", bootSector(512, 1, 0x00), NtfsBootInfo::Inconsistent, 0 },
        { "records of 2^128 bytes", bootSector(512, 1, 0x80), NtfsBootInfo::Inconsistent, 0 },
        { "records of 2^17 bytes", bootSector(512, 1, 0xEF), NtfsBootInfo::Inconsistent, 0 },
        { "records of 256 bytes", bootSector(512, 1, 0xF8), NtfsBootInfo::Inconsistent, 0 },
        { "records of 127 64 KiB clusters", bootSector(512, 128, 0x7F, 1 << 20, 4), NtfsBootInfo::Inconsistent, 0 },
        { "no whole cluster", bootSector(512, 8, 0xF6, 7, 0), NtfsBootInfo::Inconsistent, 0 },
        { "$MFT beyond the volume", bootSector(512, 1, 0xF6, 2047, 2047), NtfsBootInfo::Inconsistent, 0 },
    };
    for (DecodeCase const& c : cases) {
        NtfsBootInfo::Fields fields;
        EXPECT_EQ(NtfsBootInfo::decode(c.sector.data(), uint32_t(c.sector.size()), fields), c.result) << c.what;
        if (c.result == NtfsBootInfo::Valid) {
            EXPECT_EQ(fields.recordSize, c.recordSize) << c.what;
        }
    }
    NtfsBootInfo::Fields fields;
    std::vector<uint8_t> sector = bootSector(512, 1, 0xF6);
    EXPECT_EQ(NtfsBootInfo::decode(sector.data(), 0x4F, fields), NtfsBootInfo::NotNtfs);
}

class NtfsBootInfoDeviceTest : public ImageTest {};

TEST_F(NtfsBootInfoDeviceTest, RefusesDevicesItCannotAddress)
{
    ntfstest::VolumeSpec spec;
    ntfstest::Volume volume = ntfstest::buildVolume(spec);
    // The same bytes in blocks of 4096: sectors would not be blocks.
    Ref<MemoryBlockDev> wide = ntfstest::deviceFromBytes(volume.image, 4096);
    EXPECT_FALSE(NtfsBootInfo::create(wide));
    EXPECT_NE(logText().find("ERROR] NTFS sector size differs from the block size: 200"), std::string::npos);

    Ref<MemoryBlockDev> unreadable = volume.device();
    unreadable->failReadOf(0);
    EXPECT_FALSE(NtfsBootInfo::create(unreadable));

    volume.image[0x40] = 0;
    clearLog();
    EXPECT_FALSE(NtfsBootInfo::create(volume.device()));
    EXPECT_NE(logText().find("ERROR] NTFS boot sector with an impossible layout"), std::string::npos);
}

TEST_F(NtfsBootInfoDeviceTest, ClusterAccessCutsAtTheClusterAndWritesWholeClusters)
{
    ntfstest::VolumeSpec spec;
    spec.sectorsPerCluster = 4;
    spec.deviceBlocks = 4096;
    spec.totalSectors = 4095;
    ntfstest::Volume volume = ntfstest::buildVolume(spec);
    Ref<MemoryBlockDev> device = volume.device();
    Ref<NtfsBootInfo> boot = NtfsBootInfo::create(device);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->clusterBytes(), 2048u);
    EXPECT_EQ(boot->totalClusters(), 1023u);

    uint8_t bytes[4096] = {};
    EXPECT_EQ(boot->readCluster(0, 2000, bytes, 100), 48u);
    EXPECT_EQ(boot->readCluster(0, 2048, bytes, 1), 0u);
    EXPECT_EQ(boot->readCluster(0, 3, bytes, 8), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), "NTFS    ");

    uint8_t const data[4] = { 1, 2, 3, 4 };
    device->clearWrittenBlocks();
    EXPECT_EQ(boot->writeCluster(7, 600, data, 4), 4u);
    EXPECT_EQ(device->writtenBlocks(), (std::vector<uint32_t> { 28, 29, 30, 31 }));
    EXPECT_EQ(device->block(29)[600 - 512], 1);
    EXPECT_EQ(device->block(29)[603 - 512], 4);

    // A cluster that cannot be read moves nothing, also when it was cached before.
    device->failReadOf(30);
    EXPECT_EQ(boot->readCluster(9, 0, bytes, 8), 8u);
    EXPECT_EQ(boot->readCluster(7, 0, bytes, 8), 0u);
    EXPECT_EQ(boot->writeCluster(7, 0, data, 4), 0u);
    // Beyond the device.
    EXPECT_EQ(boot->readCluster(1024, 0, bytes, 8), 0u);
    EXPECT_EQ(boot->readCluster(uint64_t(1) << 40, 0, bytes, 8), 0u);
}

}
