// Whole copies through the controller between drive image files: setupCopy
// starts the engine's task, the refresh ticks until it has finished, a pause
// through the cancel question and its "continue" lie in the middle, and the
// tools read the target back.
#include "app/tests/RunningCopyFixture.h"

#include "copyengine/Log.h"
#include "disk/tests/support/VolumeImages.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <chrono>
#include <thread>

namespace {

constexpr uint64_t driveSectors = 32768;
constexpr uint32_t partitionStart = 2048;
constexpr uint32_t partitionSize = 30000;

class CopyRunTest : public RunningCopyTest {
protected:
    CopyRunTest()
    {
        Log::instance()->setLevel(0);
        StdIO::stdOut(output);
    }
    ~CopyRunTest() override
    {
        StdIO::stdOut(Ref<OutStrm>());
        Log::instance()->setLevel(Log::defaultMaxLevel);
    }

    // A source drive with a FAT16 partition holding a file of random bytes, and an
    // empty target drive of the same size, as drives 0 and 1.
    void makeDrives()
    {
        ASSERT_TRUE(volumetest::buildDrive(dir, source, driveSectors,
                                           "label: dos\nunit: sectors\nstart=2048, size=30000, type=6\n",
                                           { { volumetest::Fs::fat16, partitionStart, partitionSize, 2048, 255, 63 } }));
        runCommand("head -c 3000000 /dev/urandom > " + quoted(file));
        int code = -1;
        runCommand("mcopy -i " + quoted(source + "@@1M") + " " + quoted(file) + " ::DATA.BIN 2>&1", &code);
        ASSERT_EQ(0, code);
        ASSERT_TRUE(makeImage(target, driveSectors));
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, Disk::create(ImageFileBlockDev::open(source), String::create("IDE000")));
        list->ins(1, Disk::create(ImageFileBlockDev::open(target), String::create("IDE001")));
        DriveList::replace(list);
    }

    // Seconds of the refresh until the condition holds (a real wait for the
    // worker between them); false when it never does.
    template<class Condition>
    bool secondsUntil(Condition condition)
    {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            second();
        }
        return true;
    }

    // The copy, slowed down until the pause in its middle, then let run to its end.
    void copyWithPause(bool keen)
    {
        startCopy(Ref<CopyTask>(), keen);
        Ref<CopyTask> task = controller->task();
        task->setThrottle(50, 1);
        ASSERT_TRUE(secondsUntil([&] { return task->getBlocksDone() > 0 || task->isFinished(); }));
        ASSERT_FALSE(task->isFinished()) << "the pause comes too late";
        Ref<WizardControl>(controller)->requestCancel();
        EXPECT_EQ((std::vector<std::string>{ t(TextNo::cancelCopyTitle) }), newBoxes());
        EXPECT_FALSE(running());
        second(30);
        answer(1);
        EXPECT_TRUE(running());
        task->setThrottle(0, 0);
        ASSERT_TRUE(secondsUntil([&] { return !controller->after.empty(); }));
        EXPECT_EQ((std::vector<std::string>{ "finishCopy" }), controller->after);
        EXPECT_TRUE(newBoxes().empty());
        EXPECT_FALSE(running());
        EXPECT_EQ(t(TextNo::statusFinished), screen().status);
        Ref<CopyReport> report = controller->report();
        EXPECT_TRUE(report->copyDone);
        EXPECT_EQ(0u, report->readErrors);
        EXPECT_EQ(0u, report->writeErrors);
        EXPECT_NE(std::string::npos,
                  output->text().find(std::string(" keenmove = ") + (keen ? "true" : "false")))
            << output->text();
    }

    // The target's partition table and file system as the tools read them, and
    // the file copied with its bytes.
    void expectTargetReadable()
    {
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(target, &messages)) << messages;
        std::string const volume = dir.path("volume");
        ASSERT_TRUE(volumetest::copySectors(target, partitionStart, volume, 0, partitionSize));
        volumetest::FsckResult fsck = volumetest::fsckFat(volume);
        EXPECT_TRUE(fsck.clean()) << fsck.output;
        int code = -1;
        runCommand("mcopy -n -i " + quoted(target + "@@1M") + " ::DATA.BIN " + quoted(dir.path("back")) + " 2>&1",
                   &code);
        EXPECT_EQ(0, code);
        runCommand("cmp -s " + quoted(file) + " " + quoted(dir.path("back")), &code);
        EXPECT_EQ(0, code) << "the file's bytes";
    }

    ScratchDir dir;
    std::string const source = dir.path("source.img");
    std::string const target = dir.path("target.img");
    std::string const file = dir.path("data.bin");
    Ref<CaptureOutStrm> output = CaptureOutStrm::create();
};

// The sector copy leaves an identical drive.
TEST_F(CopyRunTest, SectorCopyWithAPauseGivesAnIdenticalDrive)
{
    makeDrives();
    copyWithPause(false);
    EXPECT_EQ(CopyTaskKind::sector, controller->lastPlan().kind);
    EXPECT_EQ(driveSectors, controller->report()->blocks);
    int code = -1;
    runCommand("cmp -s " + quoted(source) + " " + quoted(target), &code);
    EXPECT_EQ(0, code) << "source and target differ";
    expectTargetReadable();
}

// The used-area copy leaves a drive whose table and file system are sound and
// whose file is whole.
TEST_F(CopyRunTest, UsedAreaCopyWithAPauseGivesASoundDrive)
{
    makeDrives();
    copyWithPause(true);
    EXPECT_EQ(CopyTaskKind::keenmove, controller->lastPlan().kind);
    expectTargetReadable();
}

}
