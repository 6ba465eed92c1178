#include "drivers/scsi/u160/U160Transfers.h"

#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

constexpr uint8_t targetsPerBitmap = 8;
constexpr uint8_t flaggedRequest = 0x02; // RequestBlock flags bit 1

ModeRegisters const& variables(Hw* hw)
{
    return hw->modeTable->registerMap;
}

ModeTransferRegisters const& transferRegisters(Hw* hw)
{
    return modeTransferTable[hw->modeIndex % ModeListSize];
}

TargetSettings& settingsOf(Hw* hw, uint8_t target)
{
    return hw->targetSettings[target % targetsMax];
}

// The command block of a request in the chip; null when it has none.
uint8_t* blockOf(Req* r)
{
    return r->slotDescriptor ? r->slotDescriptor->hostAddress : nullptr;
}

bool belongsTo(Req* r, uint8_t target)
{
    TargetUnit const* unit = targetOf(r);
    return unit && unit->target == target;
}

// Calls `each` for every request of the target in the slot table.
template <class Each> void forActiveRequests(Hw* hw, uint8_t target, Each each)
{
    for (uint32_t slot = 0; slot < hw->requestSlotCount; ++slot) {
        Req* const r = requestIn(hw, uint8_t(slot));
        if (r && belongsTo(r, target))
            each(r);
    }
}

void loadLive(Hw* hw, uint8_t target, TransferWord word)
{
    if (hw->variantTable && hw->variantTable->loadLiveTransfer)
        hw->variantTable->loadLiveTransfer(hw, target, word);
}

// The bitmap register and bit of a target's fast-20 flag (mode 0).
uint8_t fast20Register(Hw* hw, uint8_t target)
{
    return variables(hw).fast[target < targetsPerBitmap ? 0 : 1];
}

uint8_t fast20Bit(uint8_t target)
{
    return uint8_t(1u << (target % targetsPerBitmap));
}

void setBits(Hw* hw, uint8_t reg, uint8_t bits, bool on)
{
    uint8_t const value = hw->read(reg);
    hw->write(reg, on ? uint8_t(value | bits) : uint8_t(value & ~bits));
}

void writeBytes(Hw* hw, uint8_t first, uint32_t value, uint32_t count)
{
    if (first == noRegister)
        return;
    for (uint32_t i = 0; i < count; ++i)
        hw->write(first + i, uint8_t(value >> (8 * i)));
}

// Modes 3-7: the fast-20 state of mode 3 into the live register and the target's requests.
void fast20Mode3(Hw* hw, uint8_t target, bool on)
{
    TargetSettings& s = settingsOf(hw, target);
    s.flags = on ? uint16_t(s.flags | SetFast20InForce) : uint16_t(s.flags & ~SetFast20InForce);
    if (on)
        setBits(hw, RegScsiTransferControl, transferFast20, true);
    setLiveFast20Mode3(hw, on);
    forActiveRequests(hw, target, [&](Req* r) { setRequestFast20Mode3(hw, r, on); });
    if (!on)
        setBits(hw, RegScsiTransferControl, transferFast20, false);
}

// Register 0x08's change bit lies behind register 0x9F's bank bit.
void alternate08(Hw* hw, bool on)
{
    uint8_t const bank = hw->read(RegBankSelect);
    hw->write(RegBankSelect, uint8_t(bank | alternateRegister08));
    setBits(hw, RegTransferCount, alternateRegister08, on);
    hw->write(RegBankSelect, bank);
}

void loadLiveOnRequest(Hw* hw, uint8_t target, TransferWord word)
{
    if (!(hw->chipFlags & ChTransferToLive))
        return;
    loadLive(hw, target, word);
    hw->chipFlags &= uint16_t(~ChTransferToLive);
}

}

void setTargetTransferQueued(Hw* hw, uint8_t target, TransferWord word)
{
    ModeTable const* mode = hw->modeTable;
    if (mode->storeTargetTransfer)
        mode->storeTargetTransfer(hw, target, word);
    uint8_t counter = hw->variantTable && hw->variantTable->readQueuedCount ? hw->variantTable->readQueuedCount(hw)
                                                                            : hw->read(variables(hw).queueOut);
    Req* r = requestIn(hw, hw->read(variables(hw).nextSlot));
    // The waiting chain runs from the sequencer's count to the host's; a chain
    // that leaves the slot table ends the walk.
    while (counter != hw->postedCount && r) {
        if (belongsTo(r, target) && mode->setRequestTransfer)
            mode->setRequestTransfer(hw, r, word);
        SlotDescriptor const* next = r->slotDescriptor ? r->slotDescriptor->next : nullptr;
        r = next ? requestIn(hw, next->index) : nullptr;
        ++counter;
    }
}

void setTargetTransfer0(Hw* hw, uint8_t target, TransferWord word)
{
    hw->write(uint8_t(variables(hw).transferBase + target % targetsMax), uint8_t(word));
    if (hw->chipFlags & ChTransferToLive) {
        hw->write(RegTransferSetting, uint8_t(word));
        hw->chipFlags &= uint16_t(~ChTransferToLive);
    }
}

void setTargetTransfer(Hw* hw, uint8_t target, TransferWord word)
{
    ModeTable const* mode = hw->modeTable;
    if (mode->storeTargetTransfer)
        mode->storeTargetTransfer(hw, target, word);
    if (mode->setRequestTransfer)
        forActiveRequests(hw, target, [&](Req* r) { mode->setRequestTransfer(hw, r, word); });
}

void storeTargetTransfer3(Hw* hw, uint8_t target, TransferWord word)
{
    settingsOf(hw, target).current = word;
    uint8_t control = 0;
    bool const pausedHere = pauseIfRunning(hw, &control);
    ModeTransferRegisters const& at = transferRegisters(hw);
    uint8_t const bank = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, bankBusTarget);
    if (hw->read(at.busTarget) == target)
        hw->write(at.busWord, uint8_t(word));
    hw->write(RegSlotSelect, bank);
    if (hw->chipFlags & ChTransferToLive) {
        hw->write(RegTransferSetting, uint8_t(word));
        hw->chipFlags &= uint16_t(~ChTransferToLive);
    }
    restoreRunState(hw, pausedHere, control);
}

void storeTargetTransfer45(Hw* hw, uint8_t target, TransferWord word)
{
    settingsOf(hw, target).current = word;
    ModeTransferRegisters const& at = transferRegisters(hw);
    if ((hw->read(at.busTarget) & busTargetNibble) == target)
        writeBytes(hw, at.busWord, word, sizeof word);
    loadLiveOnRequest(hw, target, word);
}

void storeTargetTransfer67(Hw* hw, uint8_t target, TransferWord word)
{
    settingsOf(hw, target).current = word;
    if (uint8_t(word) != transferNegotiate)
        loadLive(hw, target, word);
}

void setRequestTransfer3(Hw* hw, Req* r, TransferWord word)
{
    if (uint8_t* block = blockOf(r))
        block[transferRegisters(hw).blockWord] = uint8_t(word);
}

void setRequestTransfer45(Hw* hw, Req* r, TransferWord word)
{
    uint8_t* block = blockOf(r);
    if (!block)
        return;
    uint8_t const at = transferRegisters(hw).blockWord;
    block[at] = uint8_t(word);
    block[at + 1] = uint8_t(word >> 8);
}

void setRequestTransfer67(Hw* hw, Req* r, TransferWord word)
{
    if (uint8_t* block = blockOf(r))
        block[transferRegisters(hw).blockWord] = uint8_t(
            BlockTransferSet + (uint8_t(word) == transferNegotiate ? BlockTransferNegotiate : 0)
            + ((r->head.flags & flaggedRequest) ? BlockTransferFlagged : 0));
}

TransferWord getTargetTransfer0(Hw* hw, uint8_t target)
{
    return hw->read(uint8_t(variables(hw).transferBase + target % targetsMax));
}

TransferWord getTargetTransfer(Hw* hw, uint8_t target)
{
    return settingsOf(hw, target).current;
}

void resetTargetTransfers(Hw* hw)
{
    ModeTable const* mode = hw->modeTable;
    if (!mode->setTargetTransfer)
        return;
    for (uint8_t t = 0; t < hw->targetCount && t < targetsMax; ++t)
        mode->setTargetTransfer(hw, t, (hw->targetSettings[t].wanted & WantedAny) ? transferNegotiate : 0);
}

bool isFast20Enabled0(Hw* hw, uint8_t target)
{
    return hw->read(fast20Register(hw, target)) & fast20Bit(target);
}

bool isFast20Enabled3(Hw* hw, uint8_t target)
{
    return settingsOf(hw, target).flags & SetFast20InForce;
}

bool isFast20Never(Hw*, uint8_t)
{
    return false;
}

void clearFast20Mode0(Hw* hw, uint8_t target)
{
    setBits(hw, fast20Register(hw, target), fast20Bit(target), false);
    setBits(hw, RegScsiTransferControl, transferFast20, false);
}

void clearFast20Mode3(Hw* hw, uint8_t target)
{
    fast20Mode3(hw, target, false);
}

void setFast20ForPeriod0(Hw* hw, uint8_t target, uint8_t periodFactor)
{
    bool const on = periodFactor < fast20Below;
    setBits(hw, fast20Register(hw, target), fast20Bit(target), on);
    setBits(hw, RegScsiTransferControl, transferFast20, on);
}

void setFast20ForPeriod3(Hw* hw, uint8_t target, uint8_t periodFactor)
{
    fast20Mode3(hw, target, periodFactor < fast20Below);
}

void setRequestFast20Mode3(Hw* hw, Req* r, bool on)
{
    uint8_t* block = blockOf(r);
    if (!block)
        return;
    uint8_t& flags = block[transferRegisters(hw).blockFast20];
    flags = on ? uint8_t(flags | blockFast20Bit) : uint8_t(flags & ~blockFast20Bit);
}

void setLiveFast20Mode3(Hw* hw, bool on)
{
    setBits(hw, regLiveFast20, liveFast20Bit, on);
}

void clearAllFast20Mode0(Hw* hw)
{
    hw->write(variables(hw).fast[0], 0);
    hw->write(variables(hw).fast[1], 0);
}

void clearAllFast20Mode3(Hw* hw)
{
    for (TargetSettings& s : hw->targetSettings)
        s.flags &= uint16_t(~SetFast20InForce);
}

void clearStatusRegistersA(Hw* hw)
{
    hw->write(RegStatusEE, 0);
    hw->write(RegStatusEB, 0);
}

void clearStatusRegistersB(Hw* hw)
{
    writeBytes(hw, RegStatusE4, 0, 4);
}

void enableSeqBreakOlder(Hw* hw, uint8_t which)
{
    setBits(hw, RegSequencerControl, SequencerBreakEnable, true);
    if (which & breakFirst) {
        hw->write(RegBreakCode, hw->modeIndex == Mode0 ? breakCodeMode0 : breakCodeMode3);
        hw->write(RegBreakControl, 0);
    }
}

void enableSeqBreakNewer(Hw* hw, uint8_t which)
{
    uint8_t const reg = variables(hw).hostRequest;
    if (which & breakFirst)
        setBits(hw, reg, breakFirst, true);
    else if (which & breakSecond)
        setBits(hw, reg, breakSecond, true);
}

void disableSeqBreakOlder(Hw* hw, uint8_t)
{
    hw->write(RegBreakControl, breakStop);
}

void disableSeqBreakNewer(Hw* hw, uint8_t which)
{
    uint8_t const reg = variables(hw).hostRequest;
    if (which & breakFirst)
        setBits(hw, reg, breakFirst, false);
    else if (which & breakSecond)
        setBits(hw, reg, breakSecond, false);
}

void setTransferCount(Hw* hw, uint32_t count)
{
    writeBytes(hw, transferRegisters(hw).transferCount, count, 3);
}

void setHostAddress(Hw* hw, uint32_t address)
{
    writeBytes(hw, transferRegisters(hw).hostAddress, address, 4);
}

void setModeHookA(Hw* hw, uint8_t value)
{
    writeBytes(hw, transferRegisters(hw).hookA, uint32_t(value) * 0x0101u, 2);
}

void setModeHookB(Hw* hw, uint8_t value)
{
    writeBytes(hw, transferRegisters(hw).hookB, uint32_t(value) * 0x0101u, 2);
}

void beforeTransferChange(Hw* hw)
{
    alternate08(hw, true);
    hw->write(variables(hw).transferChange, 1);
}

void afterTransferChange(Hw* hw, TransferWord word)
{
    alternate08(hw, false);
    hw->write(variables(hw).transferChange, 0);
    hw->write(RegTransferSetting, uint8_t(word));
    hw->write(RegTransferSettingHigh, uint8_t(word >> 8));
}

}
