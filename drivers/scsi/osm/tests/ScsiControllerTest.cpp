// The adapter object's bring-up against a scripted chip layer on the fake
// kernel: the bus scan after a bus reset, what a failed bring-up leaves of its
// interrupt thread, the target scan's limit, and the commands a target refuses
// to hand on.
#include "drivers/scsi/osm/ScsiController.h"

#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t pciIds = 0x80179005;
constexpr uint32_t firstLine = 10;
constexpr uint32_t chipAreaBytes = 64;
constexpr uint32_t busResetStatus = 0x43;
constexpr uint32_t failedStatus = 0x17;

// The interrupt lines of the fake kernel: who waits on which, and which were
// given back. Never destroyed: interrupt threads of adapters that came up go
// on waiting after their test.
struct Lines {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint32_t, uint32_t> waiting;
    std::map<uint32_t, uint32_t> released;

    void wait(KernelCallBlock& block)
    {
        uint32_t const line = block.irqLine;
        uint32_t const timeout = kernelBlockWord(&block, KernelBlockOffset::hwTimeout);
        std::unique_lock<std::mutex> hold(lock);
        ++waiting[line];
        if (timeout == kernelNoTimeout)
            changed.wait(hold, [&] { return released[line] > 0; });
        else
            changed.wait_for(hold, std::chrono::milliseconds(timeout), [&] { return released[line] > 0; });
        --waiting[line];
        block.result = 0; // the fake chip never interrupts
    }

    void release(KernelCallBlock& block)
    {
        std::lock_guard<std::mutex> hold(lock);
        ++released[block.irqLine];
        changed.notify_all();
    }
};

Lines& lines()
{
    static Lines& lines = *new Lines;
    return lines;
}

// PCI function n of the fake kernel has interrupt line firstLine + n; the
// interrupt lines are those of lines().
void answerPci(FakeKernel& kernel)
{
    kernel.answer(KernelCall::pciFunctionInfo, [](KernelCallBlock& block) {
        KernelPciFunction record = {};
        record.ids = pciIds;
        record.interruptLine = firstLine + kernelBlockWord(&block, KernelBlockOffset::hwFunction);
        std::memcpy(block.transferBuffer, &record, sizeof record);
        block.result = 1;
    });
    kernel.answer(KernelCall::pciConfigRead, [](KernelCallBlock& block) {
        setKernelBlockWord(&block, KernelBlockOffset::hwValue,
                           kernelBlockWord(&block, KernelBlockOffset::hwOffset) == 0 ? pciIds : 0);
        block.result = 1;
    });
    kernel.answer(KernelCall::reserveIrq, [](KernelCallBlock& block) { block.result = 1; });
    kernel.answer(KernelCall::waitIrq, [](KernelCallBlock& block) { lines().wait(block); });
    kernel.answer(KernelCall::releaseIrq, [](KernelCallBlock& block) { lines().release(block); });
}

Ref<PCISpace> function(uint32_t index)
{
    FakeKernel& kernel = FakeKernel::start();
    kernel.answerOnce(KernelCall::findPciIds, [index](KernelCallBlock& block) {
        setKernelBlockWord(&block, KernelBlockOffset::hwFunction, index);
        block.result = 1;
    });
    return PCISpace::create(uint16_t(pciIds), uint16_t(pciIds >> 16));
}

// How the scripted chip answers one bus scan: its status, and whether a bus
// reset is reported with it (as a layer does once a reset ended its requests).
struct ScanAnswer {
    uint32_t status;
    bool reset;
};

// A chip layer whose bring-up follows the script: it reports `targets`
// targets, each a direct-access unit whose commands all succeed (the INQUIRY
// answer is the zeroed transfer buffer). Entries are plain functions: the
// script is the process's.
struct Script {
    bool refuseStart = false;
    std::vector<ScanAnswer> scans;
    uint32_t targets = 0;
    uint32_t scansQueued = 0;
    uint32_t targetsChecked = 0;
    uint32_t commandsQueued = 0;
    uint32_t closes = 0;
    OsmCallbacks callbacks = {};
    OsmAdapterContext* context = nullptr;
};
Script g_script;

uint32_t zero()
{
    return 0;
}

uint32_t refuse()
{
    return 1;
}

void fillEntries(ChipEntryTable* table)
{
    *table = {};
    table->getConfig = [](ChipHandle, ChipConfig*, uint32_t) { return 0u; };
    table->setConfig = [](ChipHandle, ChipConfig*, uint32_t) { return 0u; };
    table->adapterBlockSize = [](ChipHandle, uint32_t) { return 16u; };
    table->createAdapterBlock = [](ChipHandle, void* memory, OsmAdapterContext* context, PciLocation, uint32_t) {
        g_script.context = context;
        *static_cast<uint32_t*>(memory) = uint32_t(BlockKind::Adapter);
        return ChipHandle(reinterpret_cast<uintptr_t>(memory));
    };
    table->setOsmCallbacks = [](ChipHandle, OsmCallbacks* callbacks, uint32_t bytes) {
        std::memcpy(&g_script.callbacks, callbacks, bytes);
        return 0u;
    };
    table->memoryNeeded = [](ChipHandle, ChipHandle, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
        return 0u;
    };
    table->setMemory = [](ChipHandle, uint32_t, uint32_t, void*, uint32_t) { return 1u; };
    table->verifyAdapter = [](ChipHandle) { return 0u; };
    table->initAdapter = [](ChipHandle) { return g_script.refuseStart ? 1u : 0u; };
    table->targetBlockSize = [](ChipHandle) { return 16u; };
    table->checkTarget = [](ChipHandle, uint32_t count) {
        ++g_script.targetsChecked;
        return count < g_script.targets ? 1u : 0u;
    };
    table->createTargetBlock = [](ChipHandle, uint32_t count, void* memory) {
        auto* words = static_cast<uint32_t*>(memory);
        words[0] = uint32_t(BlockKind::Target);
        words[TargetIdWord] = count;
        return ChipHandle(reinterpret_cast<uintptr_t>(memory));
    };
    table->closeAdapter = [](ChipHandle) {
        ++g_script.closes;
        return 0u;
    };
    table->enableIrq = [](ChipHandle) { return 0u; };
    table->pollInterrupt = [](ChipHandle) { return 0u; };
    table->irqPending = [](ChipHandle) { return 0u; };
    table->handleIrq = [](ChipHandle) { return 0u; };
    table->queueIob = [](IoBlock* block) {
        IoBlockView view(block, u320Layout.ioBlock);
        uint32_t status = failedStatus;
        bool reset = false;
        if (view.get(IoField::Function) == FunctionScsiCommand) {
            status = StatusGood;
            ++g_script.commandsQueued;
        } else {
            if (view.get(IoField::Function) == FunctionBusScan && g_script.scansQueued < g_script.scans.size()) {
                status = g_script.scans[g_script.scansQueued].status;
                reset = g_script.scans[g_script.scansQueued].reset;
            }
            ++g_script.scansQueued;
        }
        view.set(IoField::Status, status);
        reinterpret_cast<IoCompletion>(uintptr_t(view.get(IoField::Completion)))(block);
        if (reset)
            g_script.callbacks.OsmEvent(g_script.context, OsmEventBusReset, 0);
        return 0u;
    };
    table->validateTarget = [](ChipHandle) { return 0u; };
    table->getAdapterProfile = [](ChipHandle, AdapterProfile* profile) {
        uint32_t const bytes = chipAreaBytes;
        std::memcpy(reinterpret_cast<uint8_t*>(profile) + u320Layout.profileChipAreaOffset, &bytes, sizeof bytes);
        return 0u;
    };
    UnusedEntry* unused[] = { &table->adapterIdle,      &table->removeTarget,          &table->saveRegisters,
                              &table->restoreRegisters, &table->getAdapterProfileMask, &table->setAdapterProfile,
                              &table->getTargetProfile, &table->getTargetProfileMask,  &table->setTargetProfile,
                              &table->settingsSize,     &table->readSettingsRaw,       &table->writeSettings,
                              &table->readSettings };
    for (UnusedEntry* entry : unused)
        *entry = refuse;
    for (UnusedEntry& entry : table->unsupportedEntry)
        entry = zero;
}

// A bring-up against the script on PCI function `index` (interrupt line
// firstLine + index): the controller, or none, and the log it wrote.
struct BringUp {
    Ref<SCSIController> controller;
    std::string log;
};

BringUp bringUp(bool refuseStart, std::vector<ScanAnswer> const& scans, uint32_t index, uint32_t targets = 0)
{
    FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    answerPci(kernel);
    stdIoStart();
    static ChipEntryTable table;
    fillEntries(&table);
    static uint32_t initBlock[4];
    g_script = Script();
    g_script.refuseStart = refuseStart;
    g_script.scans = scans;
    g_script.targets = targets;
    auto capture = CaptureOutStrm::create();
    StdIO::stdOut(capture);
    BringUp result;
    if (Ref<PCISpace> space = function(index))
        result.controller = SCSIController::create(space, u320Layout, &table,
                                                   ChipHandle(reinterpret_cast<uintptr_t>(initBlock)));
    StdIO::stdOut(Ref<OutStrm>());
    result.log = capture->text();
    return result;
}

// Every test takes PCI functions of its own, so that the interrupt threads of
// adapters that came up in another test are not counted.
constexpr uint32_t scanFunctions = 0;
constexpr uint32_t failureFunctions = 10;
constexpr uint32_t targetFunctions = 20;

TEST(ScsiControllerBringUp, ABusResetThatEndsTheBusScanIsFollowedByOneMoreScan)
{
    struct Case {
        char const* name;
        std::vector<ScanAnswer> scans;
        bool up;
        uint32_t scansQueued;
        char const* line; // in the log
    };
    Case const cases[] = {
        { "a good scan", { { StatusGood, false } }, true, 1, nullptr },
        { "one bus reset",
          { { busResetStatus, true }, { StatusGood, false } },
          true,
          2,
          "bus reset during the bus scan, scanning once more; the scan ended with status 43" },
        { "a bus reset on each scan",
          { { busResetStatus, true }, { busResetStatus, true } },
          false,
          2,
          "bus scan failed with status 43" },
        { "a failed scan without a reset", { { failedStatus, false } }, false, 1, "bus scan failed with status 17" },
    };
    uint32_t index = scanFunctions;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        BringUp const run = bringUp(false, c.scans, ++index);
        EXPECT_EQ(bool(run.controller), c.up) << run.log;
        EXPECT_EQ(g_script.scansQueued, c.scansQueued) << run.log;
        if (c.line) {
            EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        }
    }
}

TEST(ScsiControllerBringUp, AFailedBringUpEndsItsInterruptThreadAndGivesItsLineBack)
{
    struct Case {
        char const* name;
        bool refuseStart;
        std::vector<ScanAnswer> scans;
    };
    Case const cases[] = {
        { "the adapter does not start", true, {} },
        { "the bus scan fails", false, { { failedStatus, false } } },
    };
    uint32_t index = failureFunctions;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ++index;
        BringUp const run = bringUp(c.refuseStart, c.scans, index);
        EXPECT_FALSE(run.controller);
        EXPECT_EQ(g_script.closes, 1u);
        // Ended by the time create returned: none waits on the line, and it was given back.
        std::lock_guard<std::mutex> hold(lines().lock);
        EXPECT_EQ(lines().waiting[firstLine + index], 0u) << run.log;
        EXPECT_EQ(lines().released[firstLine + index], 1u) << run.log;
    }
}

// A bus that reports more targets than the adapter keeps: the scan stops at
// the last place and does not ask the chip layer for another.
TEST(ScsiControllerTargets, TheScanStopsAtFiftySixTargets)
{
    BringUp const run = bringUp(false, { { StatusGood, false } }, targetFunctions, SCSIController::maxTargets + 4);
    ASSERT_TRUE(run.controller) << run.log;
    EXPECT_EQ(run.controller->targetCount(), SCSIController::maxTargets);
    EXPECT_EQ(g_script.targetsChecked, SCSIController::maxTargets);
    EXPECT_EQ(g_script.commandsQueued, SCSIController::maxTargets) << "one INQUIRY a target";
    Ref<SCSITarget> const last = run.controller->target(SCSIController::maxTargets - 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->targetId(), SCSIController::maxTargets - 1);
    EXPECT_FALSE(run.controller->target(SCSIController::maxTargets));
}

// Commands a target cannot carry are refused before anything reaches the
// adapter; the largest it carries goes.
TEST(ScsiControllerTargets, ExecuteRefusesWhatItCannotCarryWithoutTouchingTheAdapter)
{
    BringUp const run = bringUp(false, { { StatusGood, false } }, targetFunctions + 1, 1);
    ASSERT_TRUE(run.controller) << run.log;
    Ref<SCSITarget> const target = run.controller->target(0);
    ASSERT_TRUE(target);
    struct Case {
        char const* name;
        uint8_t commandBytes;
        uint32_t dataBytes;
        bool sent;
    };
    Case const cases[] = {
        { "17 command bytes", commandLengthMax + 1, 512, false },
        { "no command bytes", 0, 512, false },
        { "0x40001 data bytes", 10, SCSIController::transferBytes + 1, false },
        { "more data than the data list's two elements hold", 10, SCSITarget::maxCommandBytes + 1, false },
        { "16 command bytes", commandLengthMax, 512, true },
        { "the most data a command carries", 10, SCSITarget::maxCommandBytes, true },
    };
    uint8_t const command[commandLengthMax + 1] = {};
    std::vector<uint8_t> data(SCSIController::transferBytes + 1);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t const before = g_script.commandsQueued;
        EXPECT_EQ(target->execute(command, c.commandBytes, data.data(), c.dataBytes), c.sent);
        EXPECT_EQ(g_script.commandsQueued - before, c.sent ? 1u : 0u);
    }
}

}
