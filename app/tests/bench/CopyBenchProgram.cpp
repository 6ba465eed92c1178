// copybench.exe: the benchmarks' copies inside the booted system. It offers the
// host's drives, opens the first two by name as the application does (source and
// target, in the order choice was given them with --drive), runs one copy built as
// the copy set-up builds it from its plan (hosted, the wizard's default options
// with Rushmove, the source locked) and prints one line into the host log:
//
//   copybench: <copy> blocks N read-errors N write-errors N cpu-copied N from-tick T to-tick T seconds S.SSS
//
// or "copybench: failed <why>". Its first argument names the copy: "sectorcopy" (the
// sector copy), "sectorcopy-heap" (the same with option 4 off), "keenmove" (the
// used-area copy), "keenmove-grow" (the same with the enlargement the wizard offers
// for a larger target taken) or "manymove" (the used-area copy to every drive after
// the first). On a simulated machine two more arguments name the source and the
// target in the system's drive list ("AHCI000 IDE000"): the drive scan starts the
// disk services as the application's does, and the copy runs between those drives;
// or an image of the first drive on the first host volume (drive C:):
// "imagecreate" makes the image "bench" of its used areas, "imagerestore" writes
// it back onto that drive, and "image" makes the image "copybench", uncompressed
// and unverified, then reads it back, untimed, and compares every block it holds
// with the source (the blocks its streams record as stored, those read back, and
// those that differ):
//
//   copybench: image blocks N read-errors N write-errors N stored N checked N differing N cpu-copied N
//              from-tick T to-tick T seconds S.SSS
//
// Under the host, the host ends once the line is written.
//
// cpu-copied is what the host counted of transfer data that the CPU copied during
// the copy, in 64 bits ("-" on a simulated machine, where nothing counts it); the
// ticks are the host's monotonic clock in milliseconds (Sys::info 0) at the copy's
// start and end, so that what the host process did meanwhile can be told from
// what it did before and after.
#include "app/model/CopyPlan.h"
#include "app/model/PlannedTask.h"
#include "app/tests/bench/CopyBenchTiming.h"
#include "copyengine/CopyTask.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/BlockSink.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "copyengine/image/W32ImageAccessor.h"
#include "disk/Disk.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/blockdev/TransferLimit.h"
#include "platform/hostcall/CopyCount.h"
#include "platform/osexec/Binary.h"
#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/Debug.h"
#include "runtime/Mem.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

using CopyBench::Timing;

namespace {

constexpr uint32_t millisecondsInfo = 0; // Sys::info: milliseconds since start
constexpr uint32_t hostVolumeC = 2;
constexpr uint32_t driveKind = 1;
constexpr uint32_t imageKind = 3;
constexpr uint32_t largestTargetCount = 8;
// The program's name, the copy, the source and the target.
constexpr uint32_t namedDriveArguments = 3;
// Scans for the named drives, and the pause between two.
constexpr uint32_t namedDriveScans = 10;
constexpr uint32_t namedDriveScanPauseMs = 3000;
char const* const imageName = "copybench";

void emit(Ref<String> const& line)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << String::create("copybench: ")->append(line)->append("\r\n");
}

int fail(char const* why)
{
    emit(String::create("failed ")->append(why));
    return 1;
}

// The application's choice for a copy of one drive, hosted, with the wizard's
// default options and Rushmove (reading and writing overlapped); the source locked
// as the set-up locks it for a used-area copy. Kinds: 1 drive, 3 image.
CopyChoice hostedChoice(uint32_t sourceKind, uint32_t targetKind, bool usedAreas, uint32_t targetCount = 1)
{
    CopyChoice choice;
    choice.sourceKind = sourceKind;
    choice.targetKind = targetKind;
    choice.targetCount = targetCount;
    choice.windowsHost = isHosted();
    choice.transferLimit = TransferLimit::contiguousBytes();
    choice.sourceLocked = true;
    choice.rush = true;
    choice.keen = usedAreas;
    choice.usedOnly = usedAreas;
    return choice;
}

CopyPlan hostedPlan(uint32_t sourceKind, uint32_t targetKind, bool usedAreas, uint32_t targetCount = 1)
{
    return planCopy(hostedChoice(sourceKind, targetKind, usedAreas, targetCount));
}

// The task as the copy set-up builds it from its plan: "sectorcopy", "keenmove" and
// "keenmove-grow" to the first target, "manymove" to all of them; "sectorcopy-heap"
// is the sector copy with option 4 (contiguous transfers) off: chunks of the whole
// transfer buffer in heap memory instead of one unit in contiguous memory.
Ref<CopyTask> makeTask(Ref<String> const& copy, Ref<BlockDev> const& source, Ref<TList<Ref<BlockDev>>> const& targets)
{
    bool const sector = copy->equals("sectorcopy") || copy->equals("sectorcopy-heap");
    bool const many = copy->equals("manymove");
    bool const grow = copy->equals("keenmove-grow");
    if (!sector && !many && !grow && !copy->equals("keenmove"))
        return {};
    Ref<TList<Ref<BlockDev>>> chosen = targets;
    if (!many) {
        chosen = TList<Ref<BlockDev>>::create();
        if (!chosen)
            return {};
        chosen->ins(0, targets->get(0));
    }
    CopyChoice choice = hostedChoice(driveKind, driveKind, !sector, chosen->count());
    if (copy->equals("sectorcopy-heap"))
        choice.contiguousWrite = false;
    choice.resize = grow;
    return plannedDriveCopy(planCopy(choice), source, chosen);
}

// The image copies over the first drive and drive C:.
Ref<CopyTask> makeImageTask(Ref<String> const& copy, Ref<BlockDev> const& drive)
{
    Ref<String> const name = String::create("bench");
    if (copy->equals("imagecreate")) {
        Ref<BackupSettings> settings = plannedBackupSettings(hostedPlan(driveKind, imageKind, true), name);
        Ref<TList<uint32_t>> drives = TList<uint32_t>::create();
        if (!settings || !drives)
            return {};
        drives->ins(0, hostVolumeC);
        return ImagingCopyTask::createImageW32(drive, drives, settings);
    }
    Ref<RestoreSettings> settings = plannedRestoreSettings(hostedPlan(imageKind, driveKind, false), name);
    Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
    if (!settings || !targets)
        return {};
    targets->ins(0, drive);
    return ImagingCopyTask::restoreImageW32(hostVolumeC, targets, settings);
}

// Starts the task and waits for its end.
Timing timedRun(CopyTask& task)
{
    Timing timing;
    uint64_t const copiedBefore = CopyCount::counted();
    timing.began = Sys::info(millisecondsInfo);
    task.start();
    while (!task.isFinished())
        Thd::sleep(CopyBench::nextPollMs(task.getTotalBlocks(), task.getBlocksDone(),
                                         Sys::info(millisecondsInfo) - timing.began));
    timing.ended = Sys::info(millisecondsInfo);
    timing.copied = CopyCount::counted() - copiedBefore;
    timing.counted = isHosted();
    return timing;
}

// Compares each block of an image stream with the source's block of that number.
class SourceComparison : public BlockSink {
public:
    explicit SourceComparison(Ref<BlockDev> const& source)
        : m_source(source)
    {
    }

    bool put(uint64_t block, Ref<InStrm> data) override
    {
        uint8_t stored[512];
        uint32_t got = 0;
        while (got < sizeof stored) {
            uint32_t const part = data->read(stored + got, sizeof stored - got);
            if (part == 0)
                break;
            got += part;
        }
        ++checked;
        uint8_t const* original = sourceBlock(block);
        if (got != sizeof stored || !original || !Mem::equal(stored, original, sizeof stored))
            ++differing;
        return true;
    }

    uint32_t blockSize() override { return 512; }

    uint32_t checked = 0;
    uint32_t differing = 0;
    // What the streams' descriptors say they hold.
    uint64_t stored = 0;

private:
    // The source's block, read with the blocks after it in one call; null when it
    // does not read.
    uint8_t const* sourceBlock(uint64_t block)
    {
        uint32_t const count = m_source->blockCount();
        if (block >= count)
            return nullptr;
        if (block < m_windowStart || block >= m_windowStart + m_windowBlocks) {
            uint32_t const wanted = count - uint32_t(block) < windowBlocks ? count - uint32_t(block) : windowBlocks;
            m_windowStart = uint32_t(block);
            m_windowBlocks = m_source->read(m_windowStart, wanted, m_window);
            if (m_windowBlocks > wanted)
                m_windowBlocks = 0;
            if (m_windowBlocks == 0)
                return nullptr;
        }
        return m_window + (uint32_t(block) - m_windowStart) * 512;
    }

    static constexpr uint32_t windowBlocks = 2048;
    Ref<BlockDev> m_source;
    uint32_t m_windowStart = 0;
    uint32_t m_windowBlocks = 0;
    uint8_t m_window[windowBlocks * 512];
};

// Reads every stream of the image back through the comparison; false when the
// image is missing or unfinished, or a stream lacks its end.
bool checkImage(Ref<SourceComparison> const& comparison)
{
    Ref<W32ImageAccessor> accessor = W32ImageAccessor::create(W32FileSys::create(), hostVolumeC);
    Ref<ImageReader> image = accessor ? accessor->openImage(String::create(imageName)) : Ref<ImageReader>();
    Ref<ImageDescriptor> descriptor = image ? image->getDescriptor() : Ref<ImageDescriptor>();
    if (!descriptor || descriptor->isUnfinished())
        return false;
    Ref<BlockSink> sink(comparison);
    for (uint32_t k = 0;; ++k) {
        Ref<ImageStreamReader> stream = image->openStream(k);
        if (!stream)
            return k > 0;
        Ref<BlockStreamReader> reader = BlockStreamReader::create(stream->getStart(), sink);
        if (!reader)
            return false;
        for (;;) {
            Ref<DataBuffer> data;
            stream->getData(&data, InFilterBase::anyAmount);
            if (!data || data->length == 0) {
                stream->consume(0);
                break;
            }
            reader->write(data->data, data->length);
            stream->consume(data->length);
        }
        if (!reader->endSeen())
            return false;
        comparison->stored += stream->getBlockCount();
    }
}

int runImage(Ref<BlockDev> const& source)
{
    Ref<BackupSettings> settings = plannedBackupSettings(hostedPlan(driveKind, imageKind, true),
                                                         String::create(imageName));
    Ref<TList<uint32_t>> drives = TList<uint32_t>::create();
    if (!settings || !drives)
        return fail("no memory");
    settings->setCompression(false);
    drives->ins(0, hostVolumeC);
    Ref<CopyTask> task = ImagingCopyTask::createImageW32(source, drives, settings);
    if (!task)
        return fail("no image task");
    Timing const timing = timedRun(*task);
    uint32_t const code = task->getErrorCode();
    uint32_t const blocks = task->getTotalBlocks();
    uint32_t const readErrors = task->getReadErrors();
    uint32_t const writeErrors = task->getTotalWriteErrors();
    task.release();
    if (code != 0)
        return fail("the image task ended with an error code");
    Ref<SourceComparison> comparison(new SourceComparison(source));
    if (!comparison || !checkImage(comparison))
        return fail("the image does not read back whole");
    emit(String::create("image blocks ")
             ->append(StrConv::str(blocks))
             ->append(" read-errors ")
             ->append(StrConv::str(readErrors))
             ->append(" write-errors ")
             ->append(StrConv::str(writeErrors))
             ->append(" stored ")
             ->append(StrConv::str(uint32_t(comparison->stored)))
             ->append(" checked ")
             ->append(StrConv::str(comparison->checked))
             ->append(" differing ")
             ->append(StrConv::str(comparison->differing))
             ->append(timing.text()));
    bool const whole = comparison->checked > 0 && comparison->checked == comparison->stored;
    return readErrors == 0 && writeErrors == 0 && comparison->differing == 0 && whole ? 0 : 1;
}

// The drive of this name in the system's drive list.
Ref<BlockDev> listed(Ref<String> const& name)
{
    for (uint32_t i = 0; name && i < DriveList::count(); ++i) {
        Ref<Disk> disk = DriveList::disk(i);
        if (disk && disk->name() && disk->name()->equals(name))
            return disk->device();
    }
    return Ref<BlockDev>();
}

// The host's drives in their order: the first the source, as many after it as
// open the targets (none for a copy of one drive).
bool hostDrives(bool oneDrive, Ref<BlockDev>* source, Ref<TList<Ref<BlockDev>>> const& targets)
{
    *source = BlockDev::create(String::create("W32_PHYS_BD0"));
    for (uint32_t i = 1; !oneDrive && *source && i <= largestTargetCount; ++i) {
        Ref<BlockDev> target = BlockDev::create(String::create("W32_PHYS_BD")->append(StrConv::str(i)));
        if (!target)
            break;
        targets->ins(targets->count(), target);
    }
    return *source && (oneDrive || targets->count() > 0);
}

// The drives named by arguments 2 and 3, from the drive list of the scan that
// started the disk services.
bool namedDrives(Ref<BlockDev>* source, Ref<TList<Ref<BlockDev>>> const& targets)
{
    if (!startHardwareThread())
        return false;
    // A service slower to start than the scan's pauses publishes its disks
    // later: look again, as a user would, a bounded number of times.
    Ref<BlockDev> target;
    for (uint32_t scan = 0; scan < namedDriveScans && !(*source && target); ++scan) {
        if (scan > 0 && machineHardwareGone())
            break;
        if (scan > 0)
            Thd::sleep(namedDriveScanPauseMs);
        DriveList::rescan();
        *source = listed(Binary::arg(2));
        target = listed(Binary::arg(3));
    }
    if (target)
        targets->ins(0, target);
    return *source && target;
}

int runCopy(Ref<String> const& copy)
{
    bool const imaging = copy->equals("imagecreate") || copy->equals("imagerestore");
    bool const named = Binary::argCount() > namedDriveArguments;
    Ref<BlockDev> source;
    Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
    if (!targets)
        return fail("no memory");
    if (named ? !namedDrives(&source, targets) : !hostDrives(imaging || copy->equals("image"), &source, targets))
        return fail(!named                      ? "the drives W32_PHYS_BD0 and W32_PHYS_BD1 do not open"
                        : machineHardwareGone() ? "the machine's hardware is gone"
                                                : "the named drives are not in the drive list");
    if (copy->equals("image"))
        return runImage(source);
    Ref<CopyTask> task = imaging ? makeImageTask(copy, source) : makeTask(copy, source, targets);
    if (!task)
        return fail("no such copy, or no memory for it");
    Timing const timing = timedRun(*task);
    if (task->getErrorCode() != 0)
        return fail("the image task ended with an error code");
    emit(copy->append(" blocks ")
             ->append(StrConv::str(task->getTotalBlocks()))
             ->append(" read-errors ")
             ->append(StrConv::str(task->getReadErrors()))
             ->append(" write-errors ")
             ->append(StrConv::str(task->getTotalWriteErrors()))
             ->append(timing.text()));
    return task->getReadErrors() == 0 && task->getTotalWriteErrors() == 0 ? 0 : 1;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    StdIO::stdOut(Debug::out());
    Ref<String> copy = Binary::arg(1);
    if (!copy)
        return fail(
            "no copy named (sectorcopy, keenmove, keenmove-grow, manymove, imagecreate, imagerestore or image)");
    if (!isHosted())
        return runCopy(copy);
    Ref<W32BlockDevAdmin> admin = W32BlockDevAdmin::create();
    if (!admin)
        return fail("no drive administration");
    admin->start();
    int const status = runCopy(copy);
    admin->stop();
    // Under the host copybench is the run's one program: the host ends with it, once
    // its line is in the log.
    endHostedProgram();
    return status;
}
