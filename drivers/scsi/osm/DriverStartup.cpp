#include "drivers/scsi/osm/DriverStartup.h"

#include "drivers/common/DriverLog.h"
#include "drivers/scsi/osm/OsmRules.h"
#include "drivers/scsi/osm/ScsiController.h"
#include "drivers/scsi/osm/ScsiDisk.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevsvc/DeviceService.h"
#include "platform/osdisks/BlockdevService.h"
#include "platform/osexec/Binary.h"
#include "platform/oslogfile/FileLog.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"
#include "runtime/Proc.h"
#include "runtime/Thd.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace DriverStartup {

namespace {

// The start-up thread stays while the disk servers and the interrupt thread serve.
constexpr uint32_t idleSleepMs = 60000;
constexpr uint32_t vendorMask = 0xFFFF;
constexpr uint32_t deviceShift = 16;

struct Process {
    uint32_t n = 0;
    Ref<DeviceService> service;
    Ref<BlockdevService> disks[maxDisks];
    uint32_t diskCount = 0;
    bool nextStarted = false;
};

void start(char const* program, uint32_t argument)
{
    Ref<String> text = StrConv::str(argument);
    Binary::create(String::create(program), startPriority, &text, 1);
}

void serveTargets(Process& process, Ref<SCSIController> const& controller)
{
    for (uint32_t j = 0; j < controller->targetCount(); ++j) {
        Ref<SCSITarget> target = controller->target(j);
        if (!target)
            continue;
        if (process.diskCount >= maxDisks) {
            DriverLog::hex("too many targets, not served: ", target->targetId());
            continue;
        }
        Ref<String> name = DriveNames::scsiDisk(process.n, target->targetId(), target->lun());
        Ref<SCSIDeviceService> disk = SCSIDeviceService::create(process.n, target);
        if (!name || !disk)
            continue;
        Ref<BlockdevService> served = BlockdevService::create2(name, Ref<BlockDevice>(disk));
        if (served)
            process.disks[process.diskCount++] = served;
    }
}

// The adapter of one candidate id; true once one is served.
bool tryCandidate(ScsiProgram const& program, Process& process, ChipEntryTable* entries, ChipHandle init, uint32_t id,
                  uint32_t candidate)
{
    Ref<PCISpace> space = PCISpace::create(uint16_t(id & vendorMask), uint16_t(candidate >> deviceShift));
    if (!space)
        return false;
    DriverLog::line("I actually found a controller installed!");
    DriverLog::hex("VENDOR = ", id & vendorMask);
    DriverLog::hex("DEVICE = ", candidate >> deviceShift);
    process.service = DeviceService::create(DriveNames::deviceNode(DriveNames::scsiBus, process.n));
    // The next instance looks for a further adapter; one is enough.
    if (!process.nextStarted) {
        start(program.ownProgram, process.n + 1);
        process.nextStarted = true;
        DriverLog::line("start next server process");
    }
    Ref<SCSIController> controller = SCSIController::create(space, *program.layout, entries, init);
    DriverLog::line("SCSIController create returned");
    if (!controller) {
        DriverLog::line("SCSI Adapter erroneous found, not using...");
        DriverLog::line("Engaging the thing...");
        if (process.service)
            process.service->engage();
        return false;
    }
    DriverLog::hex("SCSI Adapter found: ", id);
    serveTargets(process, controller);
    DriverLog::line("all scsi device services created");
    if (process.service)
        process.service->engage();
    return true;
}

}

uint32_t run(ScsiProgram const& program)
{
    Process& process = *new Process;
    if (Binary::argCount() > 1)
        StrConv::num(Binary::arg(1), &process.n);
    Ref<String> logName = String::create("scsisrv.")
                              ->append(String::create(program.chipTag)->toLower())
                              ->append(".")
                              ->append(StrConv::str(process.n))
                              ->append(".log");
    StdIO::stdOut(FileLog::out(logName, false, logBytes));

    ChipProgramLayout const& layout = *program.layout;
    auto* entries = static_cast<ChipEntryTable*>(Heap::alloc(layout.entryTableBytes));
    if (!entries) {
        DriverLog::line("no memory for function pointers.");
        return 0;
    }
    Mem::fill8(entries, layout.entryTableBytes, 0);
    program.fillEntryTable(entries, layout.entryTableBytes);

    DriverLog::line("Aquire Initialization TSH");
    void* initMemory = Heap::alloc(layout.initBlockBytes);
    if (!initMemory) {
        DriverLog::line("no memory for Initialization TSH.");
        return 0;
    }
    DriverLog::hex("iTshMem = ", reinterpret_cast<uint32_t>(initMemory));
    Mem::fill8(initMemory, layout.initBlockBytes, 0);
    ChipHandle const init = entries->createInitBlock ? entries->createInitBlock(initMemory) : 0;
    DriverLog::line("initialization TSCB created...");

    bool served = false;
    for (uint32_t k = 0; !served && entries->nextSupportedId; ++k) {
        uint32_t busType = 0, mask = 0;
        uint32_t const id = entries->nextSupportedId(k, &busType, &mask);
        if (id == 0)
            break;
        if (busType != BusTypePci)
            continue;
        uint32_t candidate = 0;
        while (!served && OsmRules::nextCandidateId(&candidate, id, mask))
            served = tryCandidate(program, process, entries, init, id, candidate);
    }

    if (!served) {
        if (program.nextProgram) {
            DriverLog::text("no adapter, handing over to ", String::create(program.nextProgram));
            start(program.nextProgram, process.n);
        } else {
            DriverLog::line("no adapter, end of the chain");
        }
        Thd::sleep(handOverWaitMs);
        DriverLog::hex("exit code ", process.n + 1);
        Proc::exit(process.n + 1);
    }
    DriverLog::line("instance ready.");
    for (;;)
        Thd::sleep(idleSleepMs);
}

}
