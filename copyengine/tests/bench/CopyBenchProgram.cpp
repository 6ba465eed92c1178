// copybench.exe: the benchmarks' copies inside the booted system. It offers the
// host's drives, opens the first two by name as the application does (source and
// target, in the order choice was given them with --drive), runs one copy with the
// application's settings and prints one line into the host log:
//
//   copybench: <copy> blocks N read-errors N write-errors N seconds S.SSS
//
// or "copybench: failed <why>". Its one argument names the copy: "sectorcopy" (the
// sector copy, reading and writing overlapped) or "keenmove" (the used-area copy);
// or an image of the first drive on the first host volume (drive C:):
// "imagecreate" makes the image "bench" of its used areas, "imagerestore" writes
// it back onto that drive.
#include "copyengine/CopyTask.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/osexec/Binary.h"
#include "platform/oshostdisks/W32BlockDevAdmin.h"
#include "runtime/Debug.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t millisecondsInfo = 0; // Sys::info: milliseconds since start
constexpr uint32_t bufferBytes = 0x400000;
constexpr uint32_t unitBlocks = 256;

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

// Milliseconds as seconds with three decimals.
Ref<String> seconds(uint32_t milliseconds)
{
    uint32_t const fraction = milliseconds % 1000;
    Ref<String> text = StrConv::str(milliseconds / 1000)->append(".");
    if (fraction < 100)
        text = text->append("0");
    if (fraction < 10)
        text = text->append("0");
    return text->append(StrConv::str(fraction));
}

// The copy setup's configuration of the application's copies.
Ref<CopyTask> makeTask(Ref<String> const& copy, Ref<BlockDev> const& source, Ref<BlockDev> const& target)
{
    if (copy->equals("sectorcopy")) {
        Ref<SectorCopyJob> job = SectorCopyJob::create(source, target);
        if (job)
            job->configure(1, 0, false, false, bufferBytes, unitBlocks, false, false);
        return job;
    }
    if (copy->equals("keenmove"))
        return KeenmoveTask::create(source, target, bufferBytes, false, false, true, false, false);
    return {};
}

constexpr uint32_t volumeC = 2; // the first host volume's drive index

// The image copies over the first drive and drive C:.
Ref<CopyTask> makeImageTask(Ref<String> const& copy, Ref<BlockDev> const& drive)
{
    Ref<String> name = String::create("bench");
    if (copy->equals("imagecreate")) {
        Ref<BackupSettings> settings = BackupSettings::create();
        Ref<TList<uint32_t>> drives = TList<uint32_t>::create();
        if (!settings || !drives)
            return {};
        settings->setName(name);
        settings->setBufferBytes(bufferBytes);
        settings->setUsedOnly(true);
        settings->setVerify(false);
        drives->ins(0, volumeC);
        return ImagingCopyTask::createImageW32(drive, drives, settings);
    }
    Ref<RestoreSettings> settings = RestoreSettings::create();
    Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
    if (!settings || !targets)
        return {};
    settings->setName(name);
    settings->setBufferBytes(bufferBytes);
    settings->setVerify(false);
    targets->ins(0, drive);
    return ImagingCopyTask::restoreImageW32(volumeC, targets, settings);
}

int runCopy(Ref<String> const& copy)
{
    bool const imaging = copy->equals("imagecreate") || copy->equals("imagerestore");
    Ref<BlockDev> source = BlockDev::create(String::create("W32_PHYS_BD0"));
    Ref<BlockDev> target = imaging ? Ref<BlockDev>() : BlockDev::create(String::create("W32_PHYS_BD1"));
    if (!source || (!target && !imaging))
        return fail("the drives W32_PHYS_BD0 and W32_PHYS_BD1 do not open");
    Ref<CopyTask> task = imaging ? makeImageTask(copy, source) : makeTask(copy, source, target);
    if (!task)
        return fail("no such copy, or no memory for it");
    uint32_t const began = Sys::info(millisecondsInfo);
    task->start();
    while (!task->isFinished())
        Thd::sleep(2);
    uint32_t const took = Sys::info(millisecondsInfo) - began;
    if (task->getErrorCode() != 0)
        return fail("the image task ended with an error code");
    emit(copy->append(" blocks ")->append(StrConv::str(task->getTotalBlocks()))
             ->append(" read-errors ")->append(StrConv::str(task->getReadErrors()))
             ->append(" write-errors ")->append(StrConv::str(task->getTotalWriteErrors()))
             ->append(" seconds ")->append(seconds(took)));
    return task->getReadErrors() == 0 && task->getTotalWriteErrors() == 0 ? 0 : 1;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    StdIO::stdOut(Debug::out());
    Ref<String> copy = Binary::arg(1);
    if (!copy)
        return fail("no copy named (sectorcopy, keenmove, imagecreate or imagerestore)");
    Ref<W32BlockDevAdmin> admin = W32BlockDevAdmin::create();
    if (!admin)
        return fail("no drive administration");
    admin->start();
    int const status = runCopy(copy);
    admin->stop();
    return status;
}
