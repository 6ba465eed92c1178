// Feeds a target's messages to the layer's message-phase handlers: a chip
// whose target offers the bytes one by one in message in, then waits in
// message out with attention, in any mode, with any length in the hand-over
// register and any negotiation state. The handlers take no more bytes than
// offered, write nothing past the request's buffer, and never program an
// offset above what the layer allows.
//
// Input: u8 negotiation state, u8 hand-over register, u8 entry (bit 0: the
// message-in handler, else the extended-message handler; bits 1-3 the mode),
// then the bytes the target offers (at most 200).
#include "drivers/scsi/u160/U160Messages.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <cstdlib>
#include <vector>

using namespace U160;
using namespace U160::Testing;

namespace {

constexpr size_t offeredMax = 200;
constexpr uint8_t target = 2;
constexpr uint8_t configuredOffset = 0x40;
constexpr uint32_t canary = 0xA5A5A5A5;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The layer's waits read the clock, which moves on at every read.
    static FakeKernelStarted kernel(FakeKernelStarted::fuzzStepMs);
    if (size < 3 || size - 3 > offeredMax)
        return 0;
    std::vector<uint8_t> offered(data + 3, data + size);
    size_t taken = 0;
    auto const inMessage = [&] { return taken < offered.size(); };

    FakeAdapter adapter;
    FakeChip& chip = adapter.chip;
    chip.readHook = [&](uint8_t reg, uint8_t& value) {
        switch (reg) {
        case RegBusSignals:
            value = inMessage() ? PhaseMessageIn : uint8_t(PhaseMessageOut | SignalAtn);
            return true;
        case RegScsiEvent:
            value = U160::ScsiRequest;
            return true;
        case RegScsiDataPeek:
            value = inMessage() ? offered[taken] : 0;
            return true;
        case RegScsiData:
            value = inMessage() ? offered[taken++] : 0;
            return true;
        default:
            return false;
        }
    };
    chip.writeHook = [](uint8_t reg, uint8_t) {
        return reg == RegBusSignals || reg == RegScsiEvent || reg == RegScsiData;
    };
    chip.reg[RegHostControl] = HostPause;
    chip.reg[RegChipConfig] = chipConfigWide;

    Hw& hw = adapter.hw();
    uint8_t const mode = sequencerModes[(data[2] >> 1) % (sizeof(sequencerModes) / sizeof(sequencerModes[0]))];
    hw.modeIndex = mode;
    hw.variantIndex = variantOfMode(mode);
    require(bindTables(&hw));
    TargetSettings& s = hw.targetSettings[target];
    s.flags = SetSyncAllowed | SetWideAllowed | SetPprAllowed;
    s.wanted = WantedAny;
    s.rateCode = hw.variantIndex == Variant2 ? 0x42 : 0x13;
    s.maxOffset = configuredOffset;
    // A ring and a slot pool of one, for the queues a bus recovery sets up anew.
    static uint8_t block[commandBlockBytesLarge];
    static uint8_t ring[256 * ringEntryBytes];
    static SlotDescriptor pool;
    pool = { 0, 0, commandBlockBytesLarge, block, &pool };
    hw.slotDescriptors = hw.freeHead = hw.freeTail = &pool;
    hw.completionRing = ring;

    TargetUnit unit { &hw, target, 0, &s, nullptr };
    struct {
        RequestBlock r;
        uint32_t after;
    } guarded {};
    RequestBlock& r = guarded.r;
    guarded.after = canary;
    r.head.kind = ChipLayer::KindCommand;
    r.head.owner = &unit;
    r.messageState = data[0] % (MessagePprAnswer + 1);
    chip.reg[modeRegisterTable[mode].handOver] = data[1];
    if (data[2] & 1)
        handleUnexpectedMessageIn(&hw, &r);
    else
        handleExtendedMessage(&hw, &r);

    require(taken <= offered.size());
    require(guarded.after == canary);
    require(r.messageState <= MessagePprAnswer);
    TransferWord const word = hw.modeTable->getTargetTransfer(&hw, target);
    if (word != transferNegotiate) {
        bool const wide = word & transferWide;
        if (hw.variantIndex == Variant0)
            require((word & wordOlderOffsetMask) <= (wide ? offsetOlderWide : offsetOlderNarrow));
        else
            require((word >> wordOffsetShift & wordOffsetMask) <= configuredOffset);
    }
    return 0;
}
