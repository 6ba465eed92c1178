// faultcopy.exe: the drive copies of the driver fault tests. The drive scan starts
// the disk services as the application's does (and the SCSI test service as the
// instance argument 2 names, unless it is "-"); then, by argument 1:
//
//   rescue SRC DST [SRC DST ...]   each pair in turn, by the sector copy with the
//                                  rescue option (Carefetch), unverified
//   vanish SRC DST [SRC DST ...]   every pair at once, as the copy setup configures
//                                  a copy without Carefetch; once each has moved
//                                  blocks the line "faultcopy: copying" asks the
//                                  host to end the machine's hardware
//
// Each copy gives "faultcopy: begin SRC DST" before its own lines and
// "faultcopy: end SRC DST blocks=N read-errors=N write-errors=N zeroed=N code=X
// written=X" (code and the first block the target lacks in hexadecimal) when it
// has finished; the program ends with the closing
// line of its checks. When the machine's hardware goes before every drive was
// found, the program says so ("faultcopy: the machine's hardware is gone ...")
// and ends.
#include "copyengine/sectorcopy/SectorCopyJob.h"
#include "copyengine/sectorcopy/tests/support/ListedDriveCopy.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osexec/Binary.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t firstPairArgument = 3;
constexpr uint32_t maxPairs = 8;
constexpr uint32_t scanLimitMs = 90000;
constexpr uint32_t scanPauseMs = 3000;
constexpr uint32_t nodeLookMs = 20000;
constexpr uint32_t nodeWaitMs = 120000;
constexpr uint32_t copyLimitMs = 900000;
constexpr uint32_t pollMs = 50;
// A vanishing copy has moved this share of its blocks before the host is asked.
constexpr uint32_t movedShare = 16;
constexpr uint32_t appRetries = 0; // as the copy setup configures the sector copy
constexpr uint32_t servicePriority = 20; // as the disk services start one another

void say(Ref<String> const& text)
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        out << String::create("faultcopy: ")->append(text)->append("\r\n");
}

struct Pair {
    Ref<String> source;
    Ref<String> target;
    Ref<SectorCopyJob> job;
    bool reported = false;
};

Ref<String> pairText(Pair const& pair)
{
    return String::create("")->append(pair.source)->append(" ")->append(pair.target);
}

void report(Pair& pair)
{
    SectorCopyJob& job = *pair.job;
    say(String::create("end ")
            ->append(pairText(pair))
            ->append(" blocks=")
            ->append(StrConv::str(job.getTotalBlocks()))
            ->append(" read-errors=")
            ->append(StrConv::str(job.getReadErrors()))
            ->append(" write-errors=")
            ->append(StrConv::str(job.getTotalWriteErrors()))
            ->append(" zeroed=")
            ->append(StrConv::str(job.zeroedBlocks()))
            ->append(" code=")
            ->append(StrConv::str(job.getErrorCode(), 16))
            ->append(" written=")
            ->append(StrConv::str(job.writtenEnd(), 16)));
    pair.reported = true;
}

enum class Search { found, missing, hardwareGone };

// Every named drive in the drive list, looked for again as a user would while
// services are still starting, but not once the hardware is gone.
Search findDrives(Pair* pairs, uint32_t count)
{
    uint32_t const began = Sys::info(SysInfo::ticks);
    for (;;) {
        DriveList::rescan();
        bool all = true;
        for (uint32_t i = 0; i < count; ++i)
            all = all && ListedDriveCopy::listed(pairs[i].source) && ListedDriveCopy::listed(pairs[i].target);
        if (all)
            return Search::found;
        if (machineHardwareGone())
            return Search::hardwareGone;
        if (Sys::info(SysInfo::ticks) - began >= scanLimitMs)
            return Search::missing;
        Thd::sleep(scanPauseMs);
    }
}

bool makeJob(Pair& pair, bool rescue)
{
    Ref<Disk> from = ListedDriveCopy::listed(pair.source);
    Ref<Disk> to = ListedDriveCopy::listed(pair.target);
    pair.job = from && to ? SectorCopyJob::create(from->device(), to->device()) : Ref<SectorCopyJob>();
    if (!pair.job)
        return false;
    pair.job->configure(SectorCopyMode::overlapped, appRetries, rescue, false, SectorCopyTask::defaultBufferBytes,
                        SectorCopyTask::defaultUnitBlocks, true, false);
    return true;
}

bool waitFinished(Pair* pairs, uint32_t count)
{
    uint32_t const began = Sys::info(SysInfo::ticks);
    for (;;) {
        bool all = true;
        for (uint32_t i = 0; i < count; ++i) {
            if (pairs[i].job->isFinished() && !pairs[i].reported)
                report(pairs[i]);
            all = all && pairs[i].reported;
        }
        if (all)
            return true;
        if (Sys::info(SysInfo::ticks) - began >= copyLimitMs)
            return false;
        Thd::sleep(pollMs);
    }
}

// True once every copy has moved its share of blocks (or ended).
bool moving(Pair* pairs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        SectorCopyJob& job = *pairs[i].job;
        uint32_t const total = job.getTotalBlocks();
        if (!job.isFinished() && (total == 0 || job.getBlocksDone() < total / movedShare))
            return false;
    }
    return true;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("faultcopy");
    Ref<String> mode = Binary::arg(1);
    Ref<String> virtio = Binary::arg(2);
    bool const rescue = mode && mode->equals("rescue");
    checks.check(rescue || (mode && mode->equals("vanish")), "the copies are named rescue or vanish");
    Pair pairs[maxPairs];
    uint32_t count = 0;
    for (uint32_t i = firstPairArgument; i + 1 < Binary::argCount() && count < maxPairs; i += 2) {
        pairs[count].source = Binary::arg(i);
        pairs[count].target = Binary::arg(i + 1);
        ++count;
    }
    checks.check(count > 0, "drives to copy are named");
    if (virtio && !virtio->equals("-")) {
        uint32_t instance = 0;
        StrConv::num(virtio, &instance);
        checks.check(Binary::create(String::create("scsisrv.virtio.srv"), servicePriority, &virtio, 1) != 0,
                     "the SCSI test service starts");
        Ref<DeviceClient> node = DeviceClient::create(DriveNames::deviceNode(DriveNames::scsiBus, instance),
                                                      nodeLookMs);
        checks.check(node && node->wait(nodeWaitMs), "its device node is engaged");
    }
    checks.check(startHardwareThread(), "HW Thread started");
    Search const search = findDrives(pairs, count);
    bool const found = search == Search::found;
    if (search == Search::hardwareGone) {
        say(String::create("the machine's hardware is gone before every named drive was found"));
        checks.check(false, "the drives are found before the hardware goes");
    } else {
        checks.check(found, "every named drive is in the drive list");
    }
    if (!found || count == 0)
        return checks.finish();
    for (uint32_t i = 0; i < count; ++i)
        checks.check(makeJob(pairs[i], rescue), "a sector copy task");
    if (rescue) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!pairs[i].job)
                continue;
            say(String::create("begin ")->append(pairText(pairs[i])));
            pairs[i].job->start();
            checks.check(waitFinished(&pairs[i], 1), "the copy ends");
        }
        return checks.finish();
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!pairs[i].job)
            return checks.finish();
        say(String::create("begin ")->append(pairText(pairs[i])));
        pairs[i].job->start();
    }
    uint32_t const began = Sys::info(SysInfo::ticks);
    while (!moving(pairs, count) && Sys::info(SysInfo::ticks) - began < copyLimitMs)
        Thd::sleep(pollMs);
    say(String::create("copying"));
    checks.check(waitFinished(pairs, count), "the copies end");
    return checks.finish();
}
