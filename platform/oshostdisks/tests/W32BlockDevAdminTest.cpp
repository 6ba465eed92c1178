#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "disk/Disk.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/oshostdisks/tests/support/HostedKernel.h"
#include "runtime/KernelCall.h"
#include "runtime/PMem.h"
#include "testsupport/ShellCommand.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

using namespace HostDeviceTest;

namespace {

Ref<String> str(char const* text)
{
    return String::create(text);
}

std::string text(Ref<String> const& string)
{
    std::string result;
    for (uint32_t i = 0; string && i < string->length(); ++i)
        result += string->at(i);
    return result;
}

class W32BlockDevAdminTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostedKernel::functionsOffered = true;
        captureLog();
        image = scratch.path("drive.img");
        content = makeImage(image, 1 << 20);
        volume = scratch.path("images");
        makeDirectory(volume);
        HostKernel::HostDeviceCatalog::instance().configure({ image }, { volume }, false);
        admin = W32BlockDevAdmin::create();
        ASSERT_TRUE(admin);
        admin->start();
    }

    void TearDown() override
    {
        admin->stop();
        HostKernel::HostDeviceCatalog::instance().reset();
        EXPECT_EQ(HostKernel::openDriveCount(), 0u);
    }

    HostedKernel hosted;
    ScratchDirectory scratch;
    std::string image;
    std::vector<uint8_t> content;
    std::string volume;
    Ref<W32BlockDevAdmin> admin;
};

}

TEST_F(W32BlockDevAdminTest, AnImageFileDriveIsReadAndWrittenByNameAndCmpAgrees)
{
    Ref<BlockDev> drive = BlockDev::create(str("W32_PHYS_BD0"));
    ASSERT_TRUE(drive);
    EXPECT_FALSE(BlockDev::create(str("W32_PHYS_BD1")));
    EXPECT_EQ(drive->blockSize(), 512u);
    EXPECT_EQ(drive->blockCount(), 2048u);

    std::vector<uint8_t> buffer(300 * 512);
    EXPECT_EQ(drive->read(1800, 300, buffer.data()), 248u); // cut at the end of the drive
    EXPECT_EQ(memcmp(buffer.data(), content.data() + 1800 * 512, 248 * 512), 0);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = uint8_t(i % 251);
    EXPECT_EQ(drive->write(10, 300, buffer.data()), 300u);
    memcpy(content.data() + 10 * 512, buffer.data(), 300 * 512);

    // Through shared memory: a window of the memory at an offset.
    Ref<PMem> memory = PMem::create(256 * 1024, false, 0);
    ASSERT_TRUE(memory);
    drive->attach(memory);
    EXPECT_EQ(drive->readShared(1000, 64, 4096), 64u);
    EXPECT_EQ(memcmp(memory->address(4096), content.data() + 1000 * 512, 64 * 512), 0);
    memset(memory->address(0), 0xA7, 128 * 1024);
    EXPECT_EQ(drive->writeShared(500, 256, 0), 256u);
    memset(content.data() + 500 * 512, 0xA7, 128 * 1024);
    EXPECT_EQ(drive->readShared(0, 1, 256 * 1024), 0u); // beyond the memory
    drive->attach(Ref<PMem>());

    uint8_t identify[512];
    EXPECT_EQ(drive->read(0xFFFFFFFF, 1, identify), 1u);
    EXPECT_EQ(identify[6] | identify[7] << 8, 16);
    EXPECT_EQ(identify[12] | identify[13] << 8, 63);

    drive.release();
    admin->stop();
    std::string const expected = scratch.path("expected.img");
    writeFile(expected, content);
    EXPECT_EQ(run("cmp -s " + TestKit::shellQuote(expected) + " " + TestKit::shellQuote(image)), 0);
}

TEST_F(W32BlockDevAdminTest, TheDiskModelSeesAHostDiskAndAHostVolume)
{
    Ref<Disk> disk = Disk::create(str("W32_PHYS_BD0"));
    ASSERT_TRUE(disk);
    EXPECT_FALSE(disk->isHostVolume());
    EXPECT_EQ(disk->hostDiskNumber(), 0u);
    EXPECT_EQ(disk->busType(), 1u); // an image file is a virtual SCSI disk
    EXPECT_EQ(text(disk->description4()), "drive.img");
    EXPECT_EQ(disk->hostDescNumber1(), 0u);

    Ref<Disk> letter = Disk::create(str("W32_VOL_BD2"));
    ASSERT_TRUE(letter); // kept with 0 blocks under the host
    EXPECT_TRUE(letter->isHostVolume());
    EXPECT_EQ(letter->hostDiskNumber(), 2u);
    EXPECT_EQ(letter->hostExtentCount(), 0u);
    EXPECT_EQ(text(letter->description4()), volume + " (C:)");
    // Free and total MiB of the directory's file system (in 64 bits: it may hold
    // more than 4 GiB), then the drive type: fixed.
    struct statvfs64 fs;
    ASSERT_EQ(statvfs64(volume.c_str(), &fs), 0);
    uint64_t const totalMib = uint64_t(fs.f_blocks) * fs.f_frsize >> 20;
    uint64_t const freeMib = uint64_t(fs.f_bavail) * fs.f_frsize >> 20;
    EXPECT_EQ(letter->hostDescNumber2(), totalMib);
    EXPECT_LE(std::max<uint64_t>(letter->hostDescNumber1(), freeMib)
                  - std::min<uint64_t>(letter->hostDescNumber1(), freeMib),
              64u); // others write meanwhile
    EXPECT_EQ(letter->hostDescNumber3(), 3u);
    Ref<BlockDev> raw = BlockDev::create(str("W32_VOL_BD2"));
    EXPECT_EQ(raw->blockCount(), 0u);
    EXPECT_EQ(text(raw->description7()).substr(0, 18), "Volume C:\nlogical\n");
    EXPECT_FALSE(BlockDev::create(str("W32_VOL_BD3")));
}

TEST_F(W32BlockDevAdminTest, TheLockFlagLocksTheHostDriveAndUpdateRequestsLeaveItSet)
{
    Ref<BlockDev> drive = BlockDev::create(str("W32_PHYS_BD0"));
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->flagMask(), BlockDevFlags::driveLock | BlockDevFlags::diskUpdateRequest);
    EXPECT_EQ(drive->flags(), 1u);
    int const other = open(image.c_str(), O_RDONLY);
    drive->setFlags(BlockDevFlags::driveLock | 1);
    EXPECT_EQ(drive->flags(), BlockDevFlags::driveLock | 1);
    EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
    drive->setFlags(BlockDevFlags::diskUpdateRequest);
    EXPECT_EQ(drive->flags(), BlockDevFlags::driveLock | 1);
    drive->setFlags(1);
    EXPECT_EQ(drive->flags(), 1u);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);

    // While another holds the file the lock is refused and the flag stays clear.
    drive->setFlags(BlockDevFlags::driveLock | 1);
    EXPECT_EQ(drive->flags(), 1u);
    close(other);
}

// The host locks a drive at its first write, whoever wrote it: the flag says so,
// and clearing it lets the file go at once, with no descriptor and no lock left.
TEST_F(W32BlockDevAdminTest, AWriteShowsTheHostsLockAndClearingItLetsTheDriveGo)
{
    Ref<Disk> disk = Disk::create(str("W32_PHYS_BD0"));
    ASSERT_TRUE(disk);
    std::vector<uint8_t> const block(512, 0x5C);
    ASSERT_EQ(disk->write(7, 1, block.data()), 1u);
    EXPECT_TRUE(disk->isLocked());
    EXPECT_TRUE(processLocks(image));

    disk->unlock();
    EXPECT_FALSE(disk->isLocked());
    EXPECT_FALSE(processLocks(image));
    EXPECT_FALSE(processHolds(image));
    // A write after that locks it again.
    ASSERT_EQ(disk->write(8, 1, block.data()), 1u);
    EXPECT_TRUE(disk->isLocked());
}

TEST_F(W32BlockDevAdminTest, StopWithdrawsWhatAnyAdministrationOffered)
{
    Ref<W32BlockDevAdmin> another = W32BlockDevAdmin::create();
    another->stop();
    EXPECT_FALSE(BlockDev::create(str("W32_PHYS_BD0")));
    EXPECT_FALSE(BlockDev::create(str("W32_VOL_BD2")));
    EXPECT_EQ(HostKernel::openDriveCount(), 0u);
    another->start();
    admin->start(); // offered once, not twice
    EXPECT_TRUE(BlockDev::create(str("W32_PHYS_BD0")));
    EXPECT_EQ(HostKernel::openDriveCount(), 2u);

    // Off the host nothing is offered.
    HostedKernel::functionsOffered = false;
    admin->start();
    EXPECT_FALSE(BlockDev::create(str("W32_PHYS_BD0")));
}
