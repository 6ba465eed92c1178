#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/tests/U320FakeAdapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

TEST(U320Adapter, Verification)
{
    struct Case {
        char const* name;
        uint16_t deviceId;
        uint8_t revision;
        uint32_t command;
        uint32_t subsystem;
        bool otherBlockId;
        bool mapFails;
        uint32_t result;
        ModeRecord const* record;
    };
    Case const cases[] = {
        { "early revision", 0x8000, 3, PciCommandIo, 0, false, false, Accepted, &modeRecordEarly },
        { "last early revision", 0x800F, 15, PciCommandIo, 0, false, false, Accepted, &modeRecordEarly },
        { "late revision", 0x8010, 16, PciCommandIo, 0, false, false, Accepted, &modeRecordLate },
        { "revision 2", 0x8000, 2, PciCommandIo, 0, false, false, Unusable, nullptr },
        { "port decoding off", 0x8010, 16, PciCommandMemory, 0, false, false, Refused, nullptr },
        { "map fails", 0x8010, 16, PciCommandIo, 0, false, true, Unusable, nullptr },
        { "excluded subsystem", 0x8010, 16, PciCommandIo, 0x12340E11, false, false, Unusable, nullptr },
        { "other id than the block's", 0x8010, 16, PciCommandIo, 0, true, false, Unusable, nullptr },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(c.deviceId, c.revision, c.otherBlockId ? 0x80119005 : 0);
        pciConfig[1] = c.command;
        pciConfig[0x2C / 4] = c.subsystem;
        mapFails = c.mapFails;
        EXPECT_EQ(a.table.verifyAdapter(a.adapter), c.result);
        if (c.result != Accepted)
            continue;
        HwContext const& hw = a.hw();
        EXPECT_EQ(hw.modeRecord, c.record);
        EXPECT_EQ(hw.registerAccess, &a.block().access);
        EXPECT_EQ(hw.revision, c.revision);
        EXPECT_EQ(pciConfig[1], c.command | PciCommandMaster | PciCommandParity) << "bus master and parity on";
        EXPECT_EQ(a.block().lunCount[15], 64);
        EXPECT_EQ(hw.controlBlocks, 512) << "the count never grows";
        EXPECT_EQ(a.chip.reg[RegModePointer], 0x22) << "the mode pointer as found";
    }
}

// The start loads the mode's program, starts the sequencer with interrupts on
// and leaves the layer's tag in page 0xFF; a failed start leaves the tag too.
TEST(U320Adapter, Start)
{
    struct Case {
        char const* name;
        uint16_t deviceId;
        uint8_t revision;
        bool silent;
        uint32_t failingChunk;
        uint32_t result;
        uint32_t chunks;
    };
    Case const cases[] = {
        { "early revision", 0x8000, 3, false, ~0u, Accepted, 18 },
        { "late revision", 0x8010, 16, false, ~0u, Accepted, 1 },
        { "sequencer silent", 0x8010, 16, true, ~0u, Refused, 0 },
        { "chunk 3 refused", 0x8000, 3, false, 3, Refused, 18 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(c.deviceId, c.revision);
        a.chip.silent = c.silent;
        a.chip.failingChunk = c.failingChunk;
        ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);
        a.giveMemory();
        EXPECT_EQ(a.table.initAdapter(a.adapter), c.result);
        EXPECT_EQ(a.page(0xFF, 4), "DODI");
        EXPECT_EQ(a.chip.chunkAt.size(), c.chunks);
        EXPECT_EQ(bool(a.block().state & AdapterStarted), c.result == Accepted);
        if (c.result != Accepted)
            continue;
        bool const early = c.revision < 16;
        uint8_t const* image = early ? programImageEarly : programImageLate;
        EXPECT_EQ(memcmp(a.chip.program, image, early ? programBytesEarly : programBytesLate), 0);
        EXPECT_EQ(a.chip.reg[RegHostControl], HostInterruptEnable) << "running, interrupts on";
        EXPECT_EQ(a.chip.reg[RegProgramCounterLow], 0);
        EXPECT_EQ(a.chip.reg[RegProgramCounterHigh], 0);
        // The descriptors pair each control block with its bus address.
        HwContext const& hw = a.hw();
        ASSERT_EQ(hw.controlBlocks, 512);
        EXPECT_EQ(hw.descriptors[1].busAddress, uint32_t(uintptr_t(hw.controlBlockMemory)) + 64);
        EXPECT_EQ(hw.descriptors[0].next, &hw.descriptors[1]);
        EXPECT_EQ(hw.descriptors[511].next, nullptr);
        EXPECT_EQ(hw.freeHead, &hw.descriptors[0]);
        EXPECT_EQ(hw.completionEntries, 512);
    }
}

// What a start that fails answers: the start's code decides the entry's 1,
// and the tag is written all the same.
// The module's delay sleeps whole milliseconds, 2 for a poll's 5 microseconds:
// a sequencer that never reports held the start for 400000 polls. The clock
// ends the wait after about 2 seconds and the start fails.
TEST(U320Adapter, ASilentSequencerFailsTheStartWithinSecondsOfTheClock)
{
    constexpr uint32_t moduleDelayMs = 2;
    Adapter a(0x8010, 16);
    a.chip.silent = true;
    ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);
    a.giveMemory();
    FakeKernel& kernel = FakeKernel::start();
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        block.result = block.sysArgs[0] == SysInfo::ticks ? delays * moduleDelayMs : 0;
        block.errorCode = 0;
    });
    uint32_t const result = a.table.initAdapter(a.adapter);
    kernel.reset();
    kernel.setRecording(false);
    EXPECT_EQ(result, Refused);
    EXPECT_GE(delays * moduleDelayMs, ChipWaitMs);
    EXPECT_LT(delays * moduleDelayMs, 2 * ChipWaitMs) << "one wait of about 2 seconds, not " << delays << " polls";
}

TEST(U320Adapter, StartFailures)
{
    struct Case {
        char const* name;
        uint8_t host; // at identification
        uint8_t busState; // register 0x4A
        uint8_t busSignals; // register 0x41
        uint8_t stuckStatus;
        uint8_t code;
    };
    Case const cases[] = {
        { "host errors remain", HostPause, 0x0A, 0, InterruptHostError, StartHostErrors },
        { "bus never settles", HostPause | HostReset, 0x02, 0, 0, StartBusUnsettled },
        { "bus stuck after the reset", HostPause | HostReset, 0x0A, 0x5A, 0, StartBusStuck },
        { "started after a bus reset", HostPause | HostReset, 0x0A, 0, 0, Started },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(0x8010, 16);
        a.chip.reg[RegHostControl] = c.host;
        a.chip.reg[RegBusWidth] = c.busState;
        a.chip.reg[RegBusSignals] = c.busSignals;
        ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);
        a.giveMemory();
        a.chip.stuckStatus = c.stuckStatus;
        ASSERT_EQ(takeModeMemory(&a.hw(), a.block().table, chipOf(&a.block())), 0);
        EXPECT_EQ(startAdapter(chipOf(&a.block())), c.code);
        EXPECT_EQ(bool(a.hw().adapterFlags2 & Flag2BusStuck), c.code == StartBusStuck);
        if (c.code == Started) {
            for (TargetSettings const& t : a.hw().targets)
                EXPECT_TRUE(t.flags & TargetFlagRenegotiateAfterReset);
        }
    }
    // Through the entry: 1, the tag written, the adapter not started.
    Adapter a(0x8010, 16);
    a.chip.reg[RegHostControl] = HostPause | HostReset;
    a.chip.reg[RegBusWidth] = 0x02;
    ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);
    a.giveMemory();
    EXPECT_EQ(a.table.initAdapter(a.adapter), Refused);
    EXPECT_EQ(a.page(0xFF, 4), "DODI");
    EXPECT_FALSE(a.block().state & AdapterStarted);
}

TEST(U320Adapter, MemoryRefused)
{
    struct Case {
        char const* name;
        uint32_t controlBlockBytes;
        uint16_t blocks;
    };
    Case const cases[] = { { "no whole control block", 63, 512 }, { "one control block", 64, 1 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Adapter a(0x8010, 16);
        ASSERT_EQ(a.table.verifyAdapter(a.adapter), Accepted);
        a.giveMemory(c.controlBlockBytes);
        uint32_t const result = a.table.initAdapter(a.adapter);
        EXPECT_EQ(a.hw().controlBlocks, c.blocks);
        if (c.blocks == 1) {
            // A single descriptor links to itself.
            EXPECT_EQ(result, Accepted);
            EXPECT_EQ(a.hw().descriptors[0].next, &a.hw().descriptors[0]);
        } else {
            EXPECT_EQ(result, Refused);
            EXPECT_EQ(a.page(0xFF, 4), std::string(4, '\0')) << "no tag without a start";
            EXPECT_TRUE(a.chip.chunkAt.empty());
        }
    }
}

TEST(U320Adapter, InterruptEntries)
{
    struct Case {
        uint16_t deviceId;
        uint8_t revision;
        uint8_t host;
        uint8_t enabled;
        uint8_t closed;
    };
    // Read-back chips lose the reset bit with the enable bit.
    Case const cases[] = {
        { 0x8010, 16, HostReset | HostPause, HostInterruptEnable | HostPause, HostPause },
        { 0x8010, 1, HostReset | HostPause, HostReset | HostInterruptEnable | HostPause, HostReset | HostPause },
    };
    for (Case const& c : cases) {
        Adapter a(c.deviceId, c.revision);
        a.hw().deviceId = c.deviceId;
        a.hw().revision = c.revision;
        a.block().access.Read8 = read8Fake;
        a.block().access.Write8 = write8Fake;
        a.chip.reg[RegHostControl] = c.host;
        EXPECT_EQ(a.table.enableIrq(a.adapter), 0u);
        EXPECT_EQ(a.chip.reg[RegHostControl], c.enabled);
        a.chip.reg[RegHostControl] = c.enabled | HostReset;
        EXPECT_EQ(a.table.closeAdapter(a.adapter), 0u);
        EXPECT_EQ(a.chip.reg[RegHostControl], c.closed);
    }
    Adapter a(0x8010, 16);
    a.block().access.Read8 = read8Fake;
    a.chip.reg[RegInterruptStatus] = InterruptTimer;
    EXPECT_EQ(a.table.pollInterrupt(a.adapter), 0u) << "the chip timer alone is no interrupt";
    a.chip.reg[RegInterruptStatus] = InterruptTimer | InterruptSequencer;
    EXPECT_EQ(a.table.pollInterrupt(a.adapter), 1u);
    EXPECT_EQ(a.chip.reg[RegInterruptStatus], InterruptTimer | InterruptSequencer) << "not acknowledged";
}

}
