// The drive scan under the host, with the real host drive administration: image
// files given to the host as drives and a directory given as a volume are listed by
// the registry with the partitions sfdisk sees in the images, and a rescan after an
// image changed shows the change. Only the platform's pauses are left out.

#include "disk/Disk.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "disk/HwScanPlatform.h"
#include "disk/Partition.h"
#include "disk/tests/support/Sfdisk.h"
#include "disk/tests/support/SfdiskRows.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostFunctions.h"
#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "runtime/KernelInterface.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Runs one scan, changes an image, then scans again, comparing the registry with sfdisk each time.
// The fixture answers the kernel calls that make the code believe it is hosted, and the test names
// the images and the directory in the device catalog before the scan thread starts. The scan runs
// on its own thread, so each read of DriveList after a rescan relies on the registry holding the
// reader until the scan is done. Images are 65536 sectors of 512 bytes, 32 MiB, the size
// largestDiskMiB must report.
constexpr uint64_t imageSectors = 65536;

// Pauses noted here, outside the platform object (which the never-ending scan
// thread keeps).
std::mutex pausesLock;
std::vector<uint32_t> pauses;

class QuickPlatform : public HwScanPlatform {
public:
    // Returns at once after noting the time. It runs on the scan thread while the test reads the
    // list, hence the lock.
    void sleep(uint32_t milliseconds) override
    {
        std::lock_guard<std::mutex> guard(pausesLock);
        pauses.push_back(milliseconds);
    }
};

// A null Ref gives an empty string, because the loop condition tests the reference before asking
// for its length.
std::string text(Ref<String> const& value)
{
    std::string result;
    for (uint32_t i = 0; value && i < value->length(); ++i)
        result += value->at(i);
    return result;
}

class DriveDiscoveryHostedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel.reset();
        // Number 40 answers 1, which means running under the host; 0x20010 looks up a host
        // function by the name passed in the second argument. Every other number answers 0.
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            uint32_t const number = block.sysArgs[0];
            block.result = number == 40 ? 1 : 0;
            if (number == 0x20010)
                block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
        });
        ports = std::make_unique<PortKernel>(kernel);
    }

    void TearDown() override
    {
        // Dropping the registry's list comes first, since its Disk objects would otherwise still
        // hold host drives when the open count is checked below.
        DriveList::replace(Ref<TList<Ref<Disk>>>());
        // The drives stay offered by the process until they are withdrawn.
        W32BlockDevAdmin::create()->stop();
        EXPECT_EQ(HostKernel::openDriveCount(), 0u);
        HostKernel::HostDeviceCatalog::instance().reset();
        ports.reset();
        kernel.reset();
    }

    // Failures here are only EXPECTs, so the path is returned even when the image could not be
    // made or partitioned; the messages of sfdisk tell why.
    std::string image(char const* name, char const* script)
    {
        std::string const path = dir.path(name);
        EXPECT_TRUE(makeImage(path, imageSectors));
        std::string messages;
        EXPECT_TRUE(sfdiskApply(path, script, &messages)) << messages;
        return path;
    }

    static std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            names.push_back(text(DriveList::disk(i)->name()));
        return names;
    }

    FakeKernel& kernel = FakeKernel::start();
    std::unique_ptr<PortKernel> ports;
    ScratchDir dir;
};

}

TEST_F(DriveDiscoveryHostedTest, TheRegistryListsTheHostsImageDrivesAndVolumesAsSfdiskSeesThem)
{
    // The type f partition runs from 22528 to 63488, and the two later entries lie inside it, so
    // sfdisk writes them as logical partitions.
    std::string const logicals = image("logicals.img",
                                       "label: dos\nunit: sectors\n"
                                       "start=2048, size=20480, type=c, bootable\nstart=22528, size=40960, type=f\n"
                                       "start=24576, size=8192, type=83\nstart=34816, size=8192, type=7\n");
    std::string const primaries = image(
        "primaries.img", "label: dos\nunit: sectors\nstart=63, size=30000, type=6\nstart=40000, size=20000, type=b\n");
    std::string const volume = dir.path("volume");
    // The echo runs only if mkdir succeeded, so the output proves that the directory exists.
    ASSERT_EQ(runCommand("mkdir " + quoted(volume) + " && echo ok"), "ok\n");
    // The order given here fixes the numbers: the images become drives 0 and 1, and the volume
    // follows as 2.
    HostKernel::HostDeviceCatalog::instance().configure({ logicals, primaries }, { volume }, false);
    {
        std::lock_guard<std::mutex> guard(pausesLock);
        pauses.clear();
    }

    ASSERT_TRUE(startHardwareThread(Ref<HwScanPlatform>(new QuickPlatform())));
    DriveList::rescan();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "W32_PHYS_BD0", "W32_PHYS_BD1", "W32_VOL_BD2" }));
    EXPECT_EQ(DriveList::hostDiskCount(), 2u);
    EXPECT_EQ(DriveList::hostVolumeCount(), 1u);
    {
        // The inner block matters: with the lock held any longer, a pause in the next scan would
        // block the scan thread while this thread waits for that scan.
        std::lock_guard<std::mutex> guard(pausesLock);
        EXPECT_EQ(pauses, (std::vector<uint32_t> { 2000, 1000 }));
    }
    EXPECT_EQ(sfdiskRows(DriveList::hostDisk(0)), sfdiskRows(sfdiskPartitions(logicals)));
    EXPECT_EQ(sfdiskRows(DriveList::hostDisk(1)), sfdiskRows(sfdiskPartitions(primaries)));
    EXPECT_EQ(DriveList::hostDisk(1)->blockCount(), imageSectors);
    EXPECT_EQ(DriveList::hostDiskByNumber(1), DriveList::hostDisk(1));
    Ref<Disk> letter = DriveList::hostVolume(0);
    EXPECT_TRUE(letter->isHostVolume());
    EXPECT_EQ(letter->hostDiskNumber(), 2u);
    EXPECT_EQ(text(letter->displayName()), volume + " (C:)");
    EXPECT_FALSE(DriveList::hostDisk(0)->isDynamic());
    EXPECT_EQ(DriveList::largestDiskMiB(), 32u);

    // The second image gets a new table with a dynamic-disk partition.
    Ref<Disk> before = DriveList::hostDisk(1);
    std::string messages;
    // The file is rewritten in place while the registry still lists the old Disk; sfdisk reads the
    // type as hexadecimal, 0x42.
    ASSERT_TRUE(sfdiskApply(primaries, "label: dos\nunit: sectors\nstart=2048, size=60000, type=42\n", &messages))
        << messages;
    DriveList::rescan();
    EXPECT_EQ(DriveList::count(), 3u);
    Ref<Disk> after = DriveList::hostDisk(1);
    // A scan builds new Disk objects, so the old one is no longer found even though the drive has
    // kept its name.
    EXPECT_EQ(DriveList::indexOf(before), DriveList::notListed);
    EXPECT_EQ(sfdiskRows(after), sfdiskRows(sfdiskPartitions(primaries)));
    EXPECT_TRUE(after->isDynamic());
    EXPECT_EQ(after->busType(), DiskBus::dynamicDisk);
    // The old Disk still shows the partitions it read in the first scan. A row holds number,
    // start, size, type and the bootable mark.
    EXPECT_EQ(sfdiskRows(before),
              (std::vector<SfdiskRow> { { 1, 63, 30000, 6, false }, { 2, 40000, 20000, 0xB, false } }));
}
