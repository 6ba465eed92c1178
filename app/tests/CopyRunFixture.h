#pragma once

// Whole copies through the controller between drive image files: setupCopy
// starts the engine's task, the refresh ticks until it has finished, the steps
// after the copy run to the report, and the tools read the targets back.
#include "app/tests/RunningCopyFixture.h"

#include "app/wizard/ImageSelectPage.h"
#include "gui/compound/TextList.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/Label.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostFunctions.h"

#include "copyengine/Log.h"
#include "disk/tests/support/VolumeImages.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <thread>

inline constexpr uint64_t driveSectors = 32768;
inline constexpr uint32_t partitionStart = 2048;
inline constexpr uint32_t partitionSize = 30000;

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
        HostKernel::HostDeviceCatalog::instance().reset();
        Log::instance()->setLevel(Log::defaultMaxLevel);
    }

    // A source drive with a FAT16 (or NTFS) partition holding a file of random
    // bytes, and target drives of the same size, empty or with that table, as
    // drives 0, 1, ...; a FAT volume of clusterSectors per cluster when not 0.
    void makeDrives(volumetest::Fs fs = volumetest::Fs::fat16, uint32_t targets = 1, uint32_t sectors = driveSectors,
                    uint32_t size = partitionSize, std::string const& targetTable = "", uint32_t targetSectors = 0,
                    uint32_t clusterSectors = 0)
    {
        bool const ntfs = fs == volumetest::Fs::ntfs;
        ASSERT_TRUE(volumetest::buildDrive(dir, source, sectors,
                                           "label: dos\nunit: sectors\nstart=2048, size=" + std::to_string(size)
                                               + ", type=" + (ntfs ? "7" : "6") + "\n",
                                           { { fs, partitionStart, size, 2048, 255, 63, clusterSectors } }));
        runCommand("head -c 3000000 /dev/urandom > " + quoted(file));
        int code = -1;
        if (ntfs) {
            std::string const volume = dir.path("volume");
            ASSERT_TRUE(volumetest::copySectors(source, partitionStart, volume, 0, size));
            runCommand("ntfscp -q " + quoted(volume) + " " + quoted(file) + " DATA.BIN 2>&1", &code);
            ASSERT_TRUE(volumetest::copySectors(volume, 0, source, partitionStart, size));
        } else {
            runCommand("mcopy -i " + quoted(source + "@@1M") + " " + quoted(file) + " ::DATA.BIN 2>&1", &code);
        }
        ASSERT_EQ(0, code);
        runCommand("cp " + quoted(source) + " " + quoted(sourceBefore), &code);
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, Disk::create(ImageFileBlockDev::open(source), driveName(0)));
        for (uint32_t i = 1; i <= targets; ++i) {
            ASSERT_TRUE(makeImage(target(i), targetSectors ? targetSectors : sectors));
            if (!targetTable.empty()) {
                ASSERT_TRUE(sfdiskApply(target(i), targetTable));
            }
            list->ins(i, Disk::create(ImageFileBlockDev::open(target(i)), driveName(i)));
        }
        DriveList::replace(list);
    }
    std::string target(uint32_t i = 1) const { return dir.path("target" + std::to_string(i) + ".img"); }
    // The program runs hosted, its host functions those of the host kernel.
    void answerHosted()
    {
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            uint32_t const which = block.sysArgs[0];
            block.result = which == 0 ? TestClock::now() : which == 6 ? 1000 : which == 40 ? 1 : 0;
            if (which == 0x20010)
                block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
            block.errorCode = 0;
        });
    }
    static Ref<String> driveName(uint32_t i) { return String::create(("IDE00" + std::to_string(i)).c_str()); }

    // Seconds of the refresh until the condition holds (a real wait for the
    // worker between them); false when it never does.
    template <class Condition> bool secondsUntil(Condition condition)
    {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            // The drive information's worker reports under the application lock.
            app->unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            app->lock();
            second();
        }
        return true;
    }

    // A box shown since the last look has that title once the refresh has run
    // long enough (one of an earlier copy does not count); the boxes since the
    // last look are just that one.
    void waitForBox(uint32_t title)
    {
        ASSERT_TRUE(secondsUntil([&] { return s_boxes.size() > seenBoxes && s_boxes.back().title == t(title); }))
            << (s_boxes.empty() ? "no box" : s_boxes.back().title);
        EXPECT_EQ((std::vector<std::string> { t(title) }), newBoxes());
    }

    // The lines the newest box shows, then its buttons.
    std::vector<std::string> boxLines()
    {
        return s_boxes.empty() ? std::vector<std::string>() : s_boxes.back().dialog->lines;
    }
    static bool shows(std::vector<std::string> const& lines, std::string const& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The four bytes of the disk signature a drive holds, as the signature box
    // writes them.
    std::string signatureOf(std::string const& drive)
    {
        std::string text;
        for (uint8_t byte : volumetest::bytesAt(drive, 0x1B8, 4)) {
            char digits[4];
            std::snprintf(digits, sizeof(digits), "%02X ", byte);
            text += digits;
        }
        return text;
    }

    // Slowed down until the copy has begun; false when it ended before.
    bool slowStart(Ref<CopyTask> const& task)
    {
        task->setThrottle(50, 1);
        return secondsUntil([&] { return task->getBlocksDone() > 0 || task->isFinished(); }) && !task->isFinished();
    }

    // The copy to the targets given, with a pause in its middle, let run to its
    // end; the adjustment question gets that answer and the report follows.
    void copyWithPause(bool keen, std::vector<int32_t> const& targets = { 1 }, uint32_t adjustment = adjustSkip,
                       uint32_t kind = 1, bool resize = false)
    {
        controller->takeAfterSteps = true;
        walkToCopyScreen(keen, targets, kind);
        startWith(Ref<CopyTask>(), resize);
        Ref<CopyTask> task = controller->task();
        ASSERT_TRUE(slowStart(task)) << "the pause comes too late";
        Ref<WizardControl>(controller)->requestCancel();
        EXPECT_EQ((std::vector<std::string> { t(TextNo::cancelCopyTitle) }), newBoxes());
        EXPECT_FALSE(running());
        second(30);
        answer(1);
        EXPECT_TRUE(running());
        task->setThrottle(0, 0);
        waitForBox(TextNo::adjustTitle);
        EXPECT_EQ((std::vector<std::string> { "finishCopy", "afterCopy" }), controller->after);
        EXPECT_FALSE(running());
        EXPECT_EQ(t(TextNo::statusFinished), screen().status);
        answer(adjustment);
        // The recommended adjustment of a drive gives it a new signature and says so first.
        if (adjustment == adjustRecommended && kind == 1) {
            waitForBox(TextNo::signatureTitle);
            signatureLines = boxLines();
            answer(1);
        }
        waitForBox(TextNo::reportTitle);
        Ref<CopyReport> report = controller->report();
        EXPECT_TRUE(report->copyDone);
        EXPECT_EQ(0u, report->readErrors);
        EXPECT_EQ(0u, report->writeErrors);
        EXPECT_EQ(targets.size(), report->targetCount);
        EXPECT_EQ(adjustment == adjustSkip, report->adjustmentSkipped);
        EXPECT_FALSE(report->adjustmentFailed());
        EXPECT_NE(std::string::npos, output->text().find(std::string(" keenmove = ") + (keen ? "true" : "false")))
            << output->text();
        expectSourceUntouched();
    }

    // The engine's task started, then stopped through the cancel question once
    // it has begun.
    void startAndStop(Ref<CopyTask>* task)
    {
        startWith(Ref<CopyTask>());
        *task = controller->task();
        ASSERT_TRUE(slowStart(*task)) << "the stop comes too late";
        stopThroughTheCancelQuestion();
    }

    // Cancel, and the question's answer that stops the copy.
    void stopThroughTheCancelQuestion()
    {
        newBoxes();
        Ref<WizardControl>(controller)->requestCancel();
        EXPECT_EQ((std::vector<std::string> { t(TextNo::cancelCopyTitle) }), newBoxes());
        answer(2);
        EXPECT_FALSE(running());
        EXPECT_EQ(t(TextNo::statusStopped), screen().status);
    }

    void expectSourceUntouched()
    {
        int code = -1;
        runCommand("cmp -s " + quoted(source) + " " + quoted(sourceBefore), &code);
        EXPECT_EQ(0, code) << "the source changed";
    }

    // The target's partition table and file system as the tools read them, and
    // the file copied with its bytes.
    void expectTargetReadable(std::string const& drive, volumetest::Fs fs = volumetest::Fs::fat16)
    {
        SCOPED_TRACE(drive);
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(drive, &messages)) << messages;
        std::string const volume = dir.path("volume");
        std::string const back = dir.path("back");
        ASSERT_TRUE(volumetest::copySectors(drive, partitionStart, volume, 0, partitionSize));
        int code = -1;
        if (fs == volumetest::Fs::ntfs) {
            std::string const fix = runCommand("ntfsfix -n " + quoted(volume) + " 2>&1", &code);
            EXPECT_EQ(0, code) << fix;
            std::string const info = runCommand("ntfsinfo -m " + quoted(volume) + " 2>&1", &code);
            EXPECT_EQ(0, code) << info;
            runCommand("ntfscat " + quoted(volume) + " DATA.BIN > " + quoted(back) + " 2>/dev/null", &code);
        } else {
            volumetest::FsckResult fsck = volumetest::fsckFat(volume);
            EXPECT_TRUE(fsck.clean()) << fsck.output;
            runCommand("mcopy -n -i " + quoted(drive + "@@1M") + " ::DATA.BIN " + quoted(back) + " 2>&1", &code);
        }
        EXPECT_EQ(0, code);
        runCommand("cmp -s " + quoted(file) + " " + quoted(back), &code);
        EXPECT_EQ(0, code) << "the file's bytes";
    }

    // Drive `index` of that many sectors as the image file holds it, listed
    // after the drives there are.
    void listDrive(std::string const& image, uint32_t index)
    {
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            list->ins(i, DriveList::disk(i));
        list->ins(index, Disk::create(ImageFileBlockDev::open(image), driveName(index)));
        DriveList::replace(list);
    }

    // The image page of the current step, its volume chosen.
    Ref<ImageSelectPage> imagePage(int32_t drive, int32_t partition)
    {
        Ref<ContainerInt> shown = controller->wizard()->page();
        auto* page = dynamic_cast<ImageSelectPage*>(shown.get());
        if (page)
            page->select(drive, partition);
        return Ref<ImageSelectPage>(page);
    }

    // A drive of 64 MiB whose FAT32 partition takes images, listed as drive `index`.
    void makeStore(uint32_t index)
    {
        ASSERT_TRUE(volumetest::buildDrive(dir, store, storeSectors,
                                           "label: dos\nunit: sectors\nstart=2048, size=129024, type=c\n",
                                           { { volumetest::Fs::fat32, partitionStart, storeSize, 2048, 255, 63 } }));
        listDrive(store, index);
    }
    // The store's volume passes fsck.fat; its root directory listed.
    std::string expectStoreSound()
    {
        std::string const volume = dir.path("volume");
        EXPECT_TRUE(volumetest::copySectors(store, partitionStart, volume, 0, storeSize));
        volumetest::FsckResult fsck = volumetest::fsckFat(volume);
        EXPECT_TRUE(fsck.clean()) << fsck.output;
        int code = -1;
        std::string const listing = runCommand("mdir -/ -b -i " + quoted(volume) + " :: 2>&1", &code);
        EXPECT_EQ(0, code) << listing;
        return listing;
    }

    // Drive 0 (or its first partition) to an image of that name on the volume
    // given, through the image page after the drive information, up to the copy
    // screen.
    void walkToImageTarget(int32_t drive, int32_t partition, char const* name, uint32_t sourceKind = 1)
    {
        endEarlierCopy();
        Ref<WizardWindow> wizard = controller->wizard();
        if (controller->step() != 0)
            controller->resetSetup();
        wizard->setKinds(sourceKind, 3, false);
        controller->resumeStep();
        wizard->selectSource(0);
        if (sourceKind == 2)
            wizard->selectSourcePartition(0);
        controller->resumeStep();
        ASSERT_TRUE(secondsUntil([&] { return wizard->step() == 2; })) << "the drive information never ended";
        Ref<ImageSelectPage> page = imagePage(drive, partition);
        ASSERT_TRUE(page);
        Ref<InputFld> field = findWidget<InputFld>(page->comp(), [](InputFld&) { return true; });
        ASSERT_TRUE(field);
        field->text(String::create(name));
        controller->resumeStep();
        ASSERT_EQ(3u, controller->step()) << (s_boxes.empty() ? "" : s_boxes.back().title);
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step());
        newBoxes();
    }

    // The first image on the volume given to drive `target` (or its first
    // partition), through the image page, up to the copy screen.
    void walkToImageSource(int32_t drive, int32_t partition, uint32_t target, uint32_t targetKind = 1)
    {
        endEarlierCopy();
        Ref<WizardWindow> wizard = controller->wizard();
        controller->resetSetup();
        wizard->setKinds(3, targetKind, false);
        controller->resumeStep();
        ASSERT_EQ(1u, wizard->step());
        Ref<ImageSelectPage> page = imagePage(drive, partition);
        ASSERT_TRUE(page);
        // The image list follows the drive list.
        Ref<TextList> images;
        findWidget<TextList>(page->comp(), [&](TextList& list) {
            images = Ref<TextList>(&list);
            return false;
        });
        ASSERT_TRUE(images);
        images->select(0);
        ASSERT_TRUE(wizard->sourceImageValid()) << "the image is listed";
        controller->resumeStep();
        wizard->selectTarget(target);
        controller->resumeStep();
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step()) << (s_boxes.empty() ? "" : s_boxes.back().title);
        newBoxes();
    }

    // Drive 0 (or its first partition) to the first partition of drive 1 as a
    // used-area copy, up to the copy screen.
    void walkToPartition(uint32_t sourceKind)
    {
        endEarlierCopy();
        Ref<WizardWindow> wizard = controller->wizard();
        if (controller->step() != 0)
            controller->resetSetup();
        wizard->setKinds(sourceKind, 2, false);
        controller->resumeStep();
        wizard->selectSource(0);
        controller->resumeStep();
        wizard->selectTarget(1);
        controller->resumeStep();
        ASSERT_EQ(3u, controller->step());
        wizard->setOption(23, true);
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step());
        newBoxes();
    }
    // Start through the copy summary, the growth wanted, and the recommended
    // adjustment after the copy (on a drive target with the signature notice),
    // up to the report.
    void startGrownCopy(bool driveTarget = false)
    {
        controller->next = Ref<CopyTask>();
        controller->showCopySummary();
        EXPECT_EQ((std::vector<std::string> { t(TextNo::summaryTitle) }), newBoxes());
        answer(2);
        EXPECT_EQ((std::vector<std::string> { t(TextNo::resizeTitle) }), newBoxes());
        answer(1);
        ASSERT_TRUE(controller->task());
        EXPECT_TRUE(controller->lastPlan().resize);
        waitForBox(TextNo::adjustTitle);
        answer(adjustRecommended);
        if (driveTarget) {
            waitForBox(TextNo::signatureTitle);
            signatureLines = boxLines();
            answer(1);
        }
        waitForBox(TextNo::reportTitle);
        EXPECT_TRUE(controller->report()->copyDone);
    }
    // The FAT volume at that sector of the image passes fsck.fat within the
    // sectors given, fills them and holds the file.
    void expectGrownVolume(std::string const& image, uint64_t start, uint64_t sectors)
    {
        std::string const volume = dir.path("grown");
        ASSERT_TRUE(volumetest::copySectors(image, start, volume, 0, sectors));
        runCommand("truncate -s " + std::to_string(sectors * 512) + " " + quoted(volume));
        volumetest::FsckResult fsck = volumetest::fsckFat(volume);
        EXPECT_TRUE(fsck.clean()) << fsck.output;
        std::string size = volumetest::minfoField(volume, 0, "small size");
        if (size == "0 sectors")
            size = volumetest::minfoField(volume, 0, "big size");
        EXPECT_EQ(std::to_string(sectors) + " sectors", size);
        int code = -1;
        runCommand("mcopy -n -i " + quoted(volume) + " ::DATA.BIN " + quoted(dir.path("back")) + " 2>&1", &code);
        EXPECT_EQ(0, code);
        runCommand("cmp -s " + quoted(file) + " " + quoted(dir.path("back")), &code);
        EXPECT_EQ(0, code) << "the file's bytes";
    }

    // The adjustment question's buttons.
    static constexpr uint32_t adjustRecommended = 1;
    static constexpr uint32_t adjustSkip = 3;

    static constexpr uint32_t storeSectors = 131072;
    static constexpr uint32_t storeSize = 129024;

    // What the last signature box showed.
    std::vector<std::string> signatureLines;

    ScratchDir dir;
    std::string const store = dir.path("store.img");
    std::string const source = dir.path("source.img");
    std::string const sourceBefore = dir.path("source.before");
    std::string const file = dir.path("data.bin");
    Ref<CaptureOutStrm> output = CaptureOutStrm::create();
};
