#include "drivers/scsi/u320/U320Recovery.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/tests/U320RequestBench.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

// Module event types the recoveries send.
enum : uint32_t {
    TypeBusReset = 1,
    TypeRecovered = 3,
    TypeHeld = 4,
    TypeMasterError = 10,
    TypeInterfaceError = 11,
};

// The value register 4 answers after its select value.
uint8_t hardwareError;
uint8_t read8HardwareError(IoHandle h, uint32_t r)
{
    if (h.base + r == RegHardwareError && fake->reg[RegHardwareError] == HardwareErrorSelect)
        return hardwareError;
    return read8Events(h, r);
}

struct Held {
    RequestBench bench { 16 };
    TestIo io[2];

    // Two commands of target 0 holding control blocks; the sequencer paused as
    // the interrupt entry leaves it.
    Held()
    {
        FakeKernel::start(); // the recovery's log line
        for (TestIo& i : io) {
            i.set(IoCommand, bench.target(0));
            queueIob(i.io());
            EXPECT_TRUE(hasIndex(i.request().index));
        }
        bench.chip.reg[RegHostControl] |= HostPause;
        bench.chip.writes.clear();
        events.clear();
        completions.clear();
    }

    uint32_t statusOf(uint32_t k)
    {
        for (auto const& c : completions)
            if (c.first == io[k].io())
                return c.second;
        return 0;
    }

    bool wrote(uint32_t reg, uint8_t value)
    {
        auto const& w = bench.chip.writes;
        return std::find(w.begin(), w.end(), std::make_pair(reg, value)) != w.end();
    }
};

// What the recovery does depends on the chip: a bus reset still asserted is
// handled as one, a pending unexpected bus free only restarts the sequencer,
// anything else resets bus and chip and ends every request.
TEST(U320Recovery, RecoveryByTheChipsState)
{
    struct Case {
        char const* what;
        uint8_t status;
        uint8_t busEvents;
        uint32_t ended; // status of both requests, 0: none ends
        std::vector<uint32_t> told;
    } const cases[] = {
        { "full recovery", 0, 0, IoAdapterEvent3, { TypeHeld, TypeRecovered } },
        { "bus reset asserted", 0, BusResetSeen, IoAdapterEvent1, { TypeHeld, TypeBusReset } },
        { "bus free pending", InterruptScsi, BusEventBusFree, 0, {} },
    };
    for (Case const& c : cases) {
        Held h;
        h.bench.chip.reg[RegInterruptStatus] = c.status;
        h.bench.chip.reg[RegBusEvents] = c.busEvents;
        recoverAdapter(h.bench.chipOf(), RecoverUnhandled);
        EXPECT_EQ(completions.size(), c.ended ? 2u : 0u) << c.what;
        EXPECT_EQ(h.statusOf(0), c.ended) << c.what;
        EXPECT_EQ(h.statusOf(1), c.ended) << c.what;
        EXPECT_EQ(events, c.told) << c.what;
        EXPECT_TRUE(h.wrote(RegProgramCounterLow, 0) && h.wrote(RegProgramCounterHigh, 0))
            << c.what << ": the sequencer restarts at the program start";
        EXPECT_EQ(adapterIdle(h.bench.hw()), c.ended ? 1u : 0u) << c.what;
    }
}

// A hardware error with the program bit loads the sequencer program again
// after the recovery; with the DMA bit alone it does not.
TEST(U320Recovery, HardwareErrorReloadsADamagedProgramOnly)
{
    for (uint8_t e : { uint8_t(HardwareErrorProgram | HardwareErrorDma), uint8_t(HardwareErrorDma) }) {
        Held h;
        h.bench.a().access.Read8 = read8HardwareError;
        hardwareError = e;
        handleHardwareError(h.bench.chipOf());
        bool const program = e & HardwareErrorProgram;
        EXPECT_EQ(h.wrote(RegHardwareError, HardwareErrorProgram), program) << int(e);
        EXPECT_TRUE(h.wrote(RegHardwareError, HardwareErrorDma)) << int(e);
        auto const& w = h.bench.chip.writes;
        bool const loaded = std::any_of(w.begin(), w.end(), [](auto const& x) { return x.first == RegProgramData; });
        EXPECT_EQ(loaded, program) << int(e);
        EXPECT_EQ(h.statusOf(0), uint32_t(IoAdapterEvent3)) << int(e);
    }
}

// The host-side errors: the request the chip worked on (the saved mode's
// index) ends with 0x92, the other one by the error's kind; the module hears
// the event of that kind. A bus-master error whose detail shows the host's
// side is event 10 whatever else the chip says.
TEST(U320Recovery, HostSideErrorsEndTheRequestsByTheirKind)
{
    struct Case {
        char const* what;
        bool master;
        uint8_t detail141, host107, dmaErrors;
        uint32_t other; // 0: nothing ends
        uint32_t type;
    } const cases[] = {
        { "bus-master error", true, 0, 0, 0, IoAdapterEvent10, TypeMasterError },
        { "bus-master error, adapter's DMA", true, 0, Host107MasterError, DmaErrorsAdapter, IoAdapterEvent11,
          TypeInterfaceError },
        { "bus-master error, host side", true, MasterDetailHostSide, Host107MasterError, DmaErrorsAdapter,
          IoAdapterEvent10, TypeMasterError },
        { "host-interface error", false, 0, 0, DmaErrorsHostInterface, IoAdapterEvent11, TypeInterfaceError },
        { "host-interface error without a cause", false, 0, 0, 0, 0, 0 },
    };
    for (Case const& c : cases) {
        Held h;
        FakeChip& f = h.bench.chip;
        f.reg[RegMasterErrorDetail] = c.detail141;
        f.reg[RegHost107] = c.host107;
        f.reg[RegDmaErrors] = c.dmaErrors;
        f.reg[RegDmaStatus] = MasterErrorRead;
        h.bench.hw().savedModePointer = ModeConfig;
        f.reg[RegIndexLow] = uint8_t(h.io[0].request().index);
        f.reg[RegIndexHigh] = uint8_t(h.io[0].request().index >> 8);
        if (c.master)
            handleBusMasterError(h.bench.chipOf());
        else
            handleHostInterfaceError(h.bench.chipOf());
        EXPECT_EQ(h.statusOf(0), c.other ? uint32_t(IoKeptByFinishAll) : 0u) << c.what;
        EXPECT_EQ(h.statusOf(1), c.other) << c.what;
        bool const told = std::find(events.begin(), events.end(), c.type) != events.end();
        EXPECT_EQ(told, c.other != 0) << c.what;
        if (c.master) {
            EXPECT_TRUE(h.wrote(RegDmaStatus, MasterErrorRead)) << c.what << ": the error register written back";
        }
    }
}

}
