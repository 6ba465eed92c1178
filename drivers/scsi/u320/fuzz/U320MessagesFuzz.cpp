// Feeds a target's messages to the layer's message-phase handlers: a chip
// whose target offers the bytes one by one in message in, then waits in
// message out, with any count in the count register and any message state.
// The handlers take no more bytes than offered into the request's buffer, and
// every setting they agree stays within what the layer allowed.
//
// Input: u8 message state, u8 count register, u8 entry (bit 0: the message-in
// handler, else the extended-message handler), then the bytes the target
// offers (at most 200).
#include "drivers/scsi/u320/U320Messages.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Negotiation.h"
#include "drivers/scsi/u320/U320Transfer.h"

#include "runtime/tests/support/FakeKernel.h"
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace U320;

namespace {

constexpr size_t offeredMax = 200;
constexpr uint8_t target = 2;

struct Bus {
    uint8_t reg[registerCount] = {};
    std::vector<uint8_t> offered;
    size_t taken = 0;
};
Bus* bus;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

uint8_t read8Bus(IoHandle h, uint32_t r)
{
    uint32_t const reg = (h.base + r) % registerCount;
    if (reg == RegBusBytePeek)
        return bus->taken < bus->offered.size() ? bus->offered[bus->taken] : 0;
    if (reg == RegBusByte && bus->taken < bus->offered.size()) {
        if (++bus->taken == bus->offered.size())
            bus->reg[RegBusSignals] = PhaseMessageOut | BusAttention;
        return 0;
    }
    return bus->reg[reg];
}

void write8Bus(IoHandle h, uint32_t r, uint8_t v)
{
    uint32_t const reg = (h.base + r) % registerCount;
    if (reg == RegBusEvents || reg == RegInterruptAck)
        return; // the request and the other bits stay
    bus->reg[reg] = v;
}

void delay(OsmAdapterContext*, uint32_t)
{
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The layer's waits read the clock, which moves on at every read.
    static FakeKernelStarted kernel(FakeKernelStarted::fuzzStepMs);
    if (size < 3 || size - 3 > offeredMax)
        return 0;
    Bus b;
    bus = &b;
    b.offered.assign(data + 3, data + size);
    b.reg[RegHostControl] = HostPause;
    b.reg[RegBusWidth] = BusWide;
    b.reg[RegBusEvents] = BusRequest;
    b.reg[RegBusSignals] = b.offered.empty() ? PhaseMessageOut | BusAttention : PhaseMessageIn;

    HwContext hw {};
    RegisterAccess access {};
    OsmCallbacks callbacks {};
    access.handle2.base = RegHighWindow;
    access.Read8 = read8Bus;
    access.Write8 = write8Bus;
    callbacks.DelayMicroseconds = delay;
    hw.deviceId = 0x8010;
    hw.revision = 0x10;
    hw.modeIndex = ModeLate;
    hw.modePointerCache = ModeConfig;
    hw.targetCount = targetsMax;
    bindModeRecord(&hw);
    Chip const chip { &hw, &access, &callbacks, nullptr };

    // Wide, synchronous and double transition allowed, no information units
    // (a packetized switch ends in the queues' recovery, which is not here).
    TargetSettings& s = hw.targets[target];
    s.selector[1] = SetLimits;
    s.selector[2] = SetLimits;
    s.set[SetLimits] = { 0x09, 0x40, OptionDoubleTransition | OptionQuickArbitration, SettingsWide };
    s.set[SetChip] = { PeriodAsync, 0, 0, 0 };
    s.flags = targetFlagPprRunning;
    TransferSettings allowed {};
    limitTransfer(chip, target, &allowed);

    TargetHwRecord record { &hw, target, 0, &s, nullptr };
    IoRequest r {};
    r.subject = &record;
    r.function = FunctionCommand;
    r.index = 1;
    r.messageState = data[0] % (MessageAnswerAfterReject + 1);
    b.reg[hw.modeRecord->statusRegister] = data[1];
    if (data[2] & 1)
        handleMessageIn(chip, &r);
    else
        handleExtendedMessageIn(chip, &r);

    require(b.taken <= b.offered.size());
    TransferSettings const& now = s.set[SetChip];
    if (now.offset != 0) {
        require(now.period >= allowed.period);
        require(now.offset <= allowed.offset);
    }
    require(!(now.flags & SettingsWide) || (allowed.flags & SettingsWide));
    require(!(now.options & OptionUnits));
    return 0;
}
