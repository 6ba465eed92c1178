#include "drivers/scsi/u320/U320Chains.h"

#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Transfer.h"

// The abort of a request the layer found neither in the host chain nor among
// the finished blocks: it is inside the chip, on the bus, being selected,
// waiting for selection, or disconnected inside its target.

namespace U320 {

namespace {

bool recordA(HwContext const& hw)
{
    return hw.modeIndex == ModeEarly;
}

uint16_t readPair(Chip const& chip, uint32_t low)
{
    return static_cast<uint16_t>(read8(chip, low) | read8(chip, low + 1) << 8);
}

void selectPage(Chip const& chip, uint16_t page)
{
    write8(chip, RegPageLow, static_cast<uint8_t>(page));
    write8(chip, RegPageHigh, static_cast<uint8_t>(page >> 8));
}

void setPageBits(Chip const& chip, uint32_t offset, uint8_t bits)
{
    write8(chip, RegPageBytes + offset, read8(chip, RegPageBytes + offset) | bits);
}

// Record A lets the sequencer run one instruction before the watch is armed.
void singleStep(Chip const& chip)
{
    write8(chip, RegInterruptAck, InterruptBreakpoint);
    uint8_t const control = read8(chip, RegSequencerControl);
    write8(chip, RegSequencerControl, (control & ~SequencerMatchEnable) | SequencerSingleStep);
    write8(chip, RegHostControl, read8(chip, RegHostControl) & ~HostPause);
    pollChip(chip, [&] { return (read8(chip, RegHostControl) & HostPause) != 0; });
    write8(chip, RegSequencerControl, control);
}

void watchForAbort(Chip const& chip)
{
    chip.hw->modeRecord->routines.setBreakpoint(chip, WatchAddress1);
    chip.hw->stateFlags |= stateAbortWatched;
}

// r moves data in one of the data channels.
bool onBus(Chip const& chip, IoRequest* r, uint8_t mode)
{
    setMode(chip, mode);
    return readPair(chip, RegIndexLow) == r->index
        && ((read8(chip, RegChannelClearAD) & ChannelDataMoving) || (read8(chip, RegChannel19) & ChannelDataMoving19));
}

bool sameTarget(HwContext const& hw, IoRequest const* q, TargetHwRecord const* t)
{
    TargetHwRecord const* qt = targetOf(q);
    return qt && qt->hw == &hw && qt->target == t->target;
}

IoRequest* requestOf(HwContext const& hw, uint16_t block)
{
    return (block >> 8) != LinkNoneHigh && block < hw.controlBlocks && hw.requestByIndex ? hw.requestByIndex[block]
                                                                                         : nullptr;
}

}

void abortWithMessage(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* t = targetOf(r);
    if (!t)
        return;
    uint8_t const m0 = readModePointer(chip);
    bool const a = recordA(hw);
    if ((!a && onBus(chip, r, ModeChannel0)) || onBus(chip, r, ModeChannel1)) {
        if (a)
            singleStep(chip);
        watchForAbort(chip);
        setMode(chip, m0);
        return;
    }
    setMode(chip, ModeConfig);
    uint16_t const selected = readPair(chip, RegBusIndexLow);
    uint16_t const page = readPair(chip, RegPageLow);
    if ((read8(chip, RegScsiControl) & SelectionArmed) && selected == r->index) {
        // The chip selects r: the mark ends its block unrun.
        r->recoveryState = RecoveryWithdrawn;
        selectPage(chip, r->index);
        setPageBits(chip, CbControl, ControlAbortMark);
        selectPage(chip, page);
        setMode(chip, m0);
        return;
    }
    if (removeQueued(chip, r, r->reason, 1)) {
        setMode(chip, m0);
        return;
    }
    // Disconnected inside the target: the block goes out again with the abort
    // message in place of its command.
    selectPage(chip, r->index);
    setPageBits(chip, CbControl, ControlAbortMark | ControlTaskManagement);
    write8(chip, RegPageBytes + CbDataList, 0);
    bool const withTag = (r->flags & RequestTagged) && !(r->flags & RequestPlainByOption);
    write8(chip, RegPageBytes + CbMessage, withTag ? MessageAbortTask : MessageAbortTaskSet);
    IoRequest* q = requestOf(hw, selected);
    if ((read8(chip, RegScsiControl) & SelectionArmed) && q && sameTarget(hw, q, t)) {
        // Right behind the block being selected.
        uint8_t const link = hw.modeRecord->routines.targetLinkOffset();
        selectPage(chip, selected);
        uint16_t const x = readPair(chip, RegPageBytes + link);
        write8(chip, RegPageBytes + link, static_cast<uint8_t>(r->index));
        write8(chip, RegPageBytes + link + 1, static_cast<uint8_t>(r->index >> 8));
        selectPage(chip, r->index);
        write8(chip, RegPageBytes + link, static_cast<uint8_t>(x));
        write8(chip, RegPageBytes + link + 1, static_cast<uint8_t>(x >> 8));
        if ((x >> 8) == LinkNoneHigh) {
            uint32_t const tail = RegTargetTails + 2u * t->target;
            write8(chip, tail, static_cast<uint8_t>(r->index));
            write8(chip, tail + 1, static_cast<uint8_t>(r->index >> 8));
        }
    } else {
        insertFront(chip, r);
    }
    selectPage(chip, page);
    r->recoveryState = RecoveryAbortMessage;
    setMode(chip, m0);
}

void abortPacketized(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* t = targetOf(r);
    if (!t)
        return;
    uint8_t const m0 = readModePointer(chip);
    setMode(chip, ModeConfig);
    if (read8(chip, RegSelectingTarget) == t->target
        && ((read8(chip, RegScsiControl) & SelectionArmed) || (read8(chip, RegEnables) & SelectionArmed))) {
        if (recordA(hw)) {
            write8(chip, RegD9, read8(chip, RegD9) | StepHoldD9);
            singleStep(chip);
            write8(chip, RegD9, read8(chip, RegD9) & ~StepHoldD9);
        }
        watchForAbort(chip);
        setMode(chip, m0);
        return;
    }
    if (removeQueued(chip, r, r->reason, 1)) {
        setMode(chip, m0);
        return;
    }
    uint16_t const page = readPair(chip, RegPageLow);
    selectPage(chip, r->index);
    setPageBits(chip, CbControl, ControlAbortMark | ControlTaskManagement);
    write8(chip, RegPageBytes + CbTaskAttribute, 0);
    write8(chip, RegPageBytes + CbTaskFunction, TaskAbortTask);
    insertFront(chip, r);
    selectPage(chip, page);
    r->recoveryState = RecoveryAbortTask;
    setMode(chip, m0);
}

}
