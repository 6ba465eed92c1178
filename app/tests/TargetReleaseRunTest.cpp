// Copies through the controller onto a drive of the host, an image file or a loop
// device with partitions: whatever the copy was (a sector copy with the
// recommended adjustment, a used-area copy, a restore, a copy refused before its
// first write, a stopped one), once the report shows no descriptor of the process
// names the target, no lock of the process lies on it, and a partition of the
// device opens alone, as the user's mount would.
#include "app/tests/CopyRunFixture.h"

#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "platform/oshostdisks/W32BlockDevice.h"
#include "platform/oshostdisks/tests/support/ServedDrive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr uint32_t letterC = 2;
// A drive too small for the source's file system: the used-area copy refuses it.
constexpr uint32_t smallSectors = 16384;
constexpr char const* smallTable = "label: dos\nunit: sectors\nstart=2048, size=12000, type=6\n";
constexpr char const* targetTable = "label: dos\nunit: sectors\nstart=2048, size=30000, type=6\n";
// The idle close lets a drive go 300 ms after its last use; a loaded machine runs late.
constexpr auto letGoTime = std::chrono::seconds(5);

enum class CopyRun { sector, usedArea, restore, refused, stopped };

struct Case {
    char const* what;
    CopyRun run;
};

Case const cases[] = {
    { "sector copy, recommended adjustment", CopyRun::sector },
    { "used-area copy, adjustment skipped", CopyRun::usedArea },
    { "restore", CopyRun::restore },
    { "copy refused before its first write", CopyRun::refused },
    { "stopped copy", CopyRun::stopped },
};

class TargetReleaseTest : public CopyRunTest {
protected:
    TargetReleaseTest()
    {
        answerHosted();
        runCommand("mkdir " + quoted(volume));
        controller->takeAfterSteps = true;
    }

    // The source and the target (its file or a device over it) as the host's
    // drives, served as the host's drive service serves them, and C:.
    void listHostDrives(std::string const& targetPath)
    {
        HostKernel::HostDeviceCatalog::instance().configure({ source, targetPath }, { volume }, false);
        HostDriveCalls calls;
        ASSERT_TRUE(calls.load());
        DriveList::beginScan();
        for (uint32_t n = 0; n < 2; ++n) {
            Ref<BlockDev> drive = ServedDrive::create(W32BlockDevice::open(calls, int32_t(n)));
            ASSERT_TRUE(drive);
            DriveList::appendHostDisk(Disk::create(drive, String::create(("W32_PHYS_BD" + std::to_string(n)).c_str())));
        }
        // C: on a third disk, as the host lists a volume; its files are the host's.
        DriveList::appendHostDisk(hostDisk(2, "readwrite"));
        DriveList::appendHostVolume(hostVolume(letterC, "2", "NTFS", volume));
        DriveList::afterScan();
        volumeC = -1;
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            if (DriveList::disk(i)->isHostVolume() && DriveList::disk(i)->hostDiskNumber() == letterC)
                volumeC = int32_t(i);
        ASSERT_GE(volumeC, 0);
    }

    // The start as the user gives it: the copy summary's start, which takes the
    // host's locks first.
    void startThroughSummary(CopyTaskKind kind)
    {
        controller->next = Ref<CopyTask>();
        controller->showCopySummary();
        EXPECT_EQ((std::vector<std::string> { t(TextNo::summaryTitle) }), newBoxes());
        answer(2);
        ASSERT_TRUE(controller->task());
        EXPECT_EQ(kind, controller->lastPlan().kind);
    }

    // The copy of the case, from the copy screen to the report.
    void copyToTheReport(CopyRun run)
    {
        switch (run) {
        case CopyRun::sector:
            walkToCopyScreen(false);
            ASSERT_NO_FATAL_FAILURE(startThroughSummary(CopyTaskKind::sector));
            waitForBox(TextNo::adjustTitle);
            answer(adjustRecommended);
            waitForBox(TextNo::signatureTitle);
            answer(1);
            break;
        case CopyRun::usedArea:
            walkToCopyScreen(true);
            ASSERT_NO_FATAL_FAILURE(startThroughSummary(CopyTaskKind::keenmove));
            waitForBox(TextNo::adjustTitle);
            answer(adjustSkip);
            break;
        case CopyRun::restore:
            walkToImageTarget(volumeC, -1, "LETGO");
            ASSERT_NO_FATAL_FAILURE(startThroughSummary(CopyTaskKind::createImage));
            waitForBox(TextNo::reportTitle);
            ASSERT_TRUE(controller->report()->copyDone);
            walkToImageSource(volumeC, -1, 1);
            ASSERT_NO_FATAL_FAILURE(startThroughSummary(CopyTaskKind::restoreImage));
            waitForBox(TextNo::adjustTitle);
            answer(adjustSkip);
            break;
        case CopyRun::refused:
            walkToCopyScreen(true);
            ASSERT_NO_FATAL_FAILURE(startThroughSummary(CopyTaskKind::keenmove));
            waitForBox(TextNo::copyFailedTitle);
            EXPECT_EQ(CopyError::FileSystemTooLarge, controller->task()->getErrorCode());
            answer(1);
            break;
        case CopyRun::stopped: {
            walkToCopyScreen(false);
            ASSERT_NO_FATAL_FAILURE(startThroughSummary(CopyTaskKind::sector));
            Ref<CopyTask> task = controller->task();
            ASSERT_TRUE(slowStart(task)) << "the stop comes too late";
            newBoxes();
            Ref<WizardControl>(controller)->requestCancel();
            EXPECT_EQ((std::vector<std::string> { t(TextNo::cancelCopyTitle) }), newBoxes());
            answer(2);
            EXPECT_EQ((std::vector<std::string> { t(TextNo::wipeTitle) }), newBoxes());
            answer(2);
            waitForBox(TextNo::adjustTitle);
            answer(adjustSkip);
            break;
        }
        }
        waitForBox(TextNo::reportTitle);
    }

    // While the report shows: no descriptor and no lock of the process on the
    // target once the idle close has run, and the device's first partition opens
    // alone.
    void expectTargetFree(std::string const& path, HostDeviceTest::LoopDevice const* device)
    {
        auto const deadline = std::chrono::steady_clock::now() + letGoTime;
        auto const held = [&] { return HostDeviceTest::processHolds(path) || HostDeviceTest::processLocks(path); };
        while (held() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(HostDeviceTest::processHolds(path)) << "a descriptor names " << path;
        EXPECT_FALSE(HostDeviceTest::processLocks(path)) << "a lock lies on " << path;
        if (!device)
            return;
        std::string const partition = device->partition(1);
        ASSERT_FALSE(partition.empty()) << "no partition 1 on " << path;
        int const alone = open(partition.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        EXPECT_GE(alone, 0) << partition << ": " << std::strerror(errno);
        if (alone >= 0)
            close(alone);
    }

    // Every case onto a fresh target, through a loop device over it when asked.
    void runCases(bool throughDevice)
    {
        for (Case const& c : cases) {
            SCOPED_TRACE(c.what);
            bool const refused = c.run == CopyRun::refused;
            makeDrives(volumetest::Fs::fat16, 1, driveSectors, partitionSize, refused ? smallTable : targetTable,
                       refused ? smallSectors : 0);
            std::unique_ptr<HostDeviceTest::LoopDevice> device;
            if (throughDevice) {
                device = std::make_unique<HostDeviceTest::LoopDevice>(target(), true);
                ASSERT_FALSE(device->path().empty()) << "losetup failed";
            }
            std::string const path = device ? device->path() : target();
            ASSERT_NO_FATAL_FAILURE(listHostDrives(path));
            ASSERT_NO_FATAL_FAILURE(copyToTheReport(c.run));
            expectTargetFree(path, device.get());
            expectSourceUntouched();
        }
    }

    std::string const volume = dir.path("c");
    int32_t volumeC = -1;
};

TEST_F(TargetReleaseTest, AnImageFileTargetIsFreeWhileTheReportShows)
{
    runCases(false);
}

TEST_F(TargetReleaseTest, ALoopDeviceTargetIsFreeWhileTheReportShows)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices need the super-user";
    std::string const probe = dir.path("probe.img");
    ASSERT_TRUE(makeImage(probe, 2048));
    if (HostDeviceTest::LoopDevice(probe).path().empty())
        GTEST_SKIP() << "losetup does not work here";
    runCases(true);
}

}
