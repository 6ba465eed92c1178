#include "drivers/common/DriverLog.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"

#include <cstring>

namespace U320 {

namespace {

constexpr uint8_t lengthFieldMask = 0x1F; // page byte 0x17: a command length marks the first form
constexpr uint32_t pageStateB = 0x0F; // the second form's fields
constexpr uint32_t pageResidualB = 0x08;
constexpr uint32_t pageNextB = 0x10;
constexpr uint8_t elementShift = 3; // data-mode bits 3-7: elements past the one in transfer

bool recordA(HwContext const& hw)
{
    return hw.modeIndex == ModeEarly;
}

void put32(uint8_t* at, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i, value >>= 8)
        at[i] = static_cast<uint8_t>(value);
}

uint8_t page8(Chip const& chip, uint32_t offset)
{
    return read8(chip, RegPageBytes + offset);
}

uint32_t page32(Chip const& chip, uint32_t offset)
{
    return readRegister32(chip, RegPageBytes + offset);
}

uint32_t get32(uint8_t const* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}

void deliverRequest(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    fillControlBlock(chip, r);
    hw.modeRecord->routines.setMessageControl(chip, r);
    ++hw.delivered;
    writeDeliveredCount(chip);
}

void setMessageControl(Chip const&, IoRequest* r)
{
    TargetHwRecord const* t = targetOf(r);
    if (!t || !t->settings || !r->descriptor)
        return;
    TargetSettings& s = *t->settings;
    bool const negotiate = s.flags & TargetFlagRenegotiate;
    uint8_t control;
    if ((s.set[SetChip].options & OptionUnits) && negotiate)
        control = MessagePacketizedNegotiate;
    else if (r->flags & RequestTagged)
        control = negotiate ? MessageTaggedNegotiate : MessageTagged;
    else
        control = negotiate ? MessageUntaggedNegotiate : MessageUntagged;
    r->descriptor->block[CbMessageControl] = control;
    // The negotiation travels with this block.
    if (negotiate)
        s.flags &= ~TargetFlagRenegotiate;
}

void markFetched(Chip const&, IoRequest* r)
{
    if (r->descriptor)
        r->descriptor->block[CbControl] |= ControlAbortMark;
}

void setNextPointer(Chip const&, IoRequest* r, uint32_t bus)
{
    if (r->descriptor)
        put32(r->descriptor->block + CbNextBlock, bus);
}

void deliverResetBlock(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* t = targetOf(r);
    if (!t || !hasIndex(r->index) || r->index >= hw.controlBlocks) {
        DriverLog::hex("u320: reset block without its index ", r->index);
        return;
    }
    hw.requestByIndex[r->index] = r;
    if (hw.modeRecord->routines.takeDescriptor)
        hw.modeRecord->routines.takeDescriptor(chip, r);
    Descriptor& d = *r->descriptor;
    uint8_t* b = d.block;
    bool const lunReset = r->function == FunctionLunReset;
    b[CbControl] = ControlTaskManagement;
    b[recordA(hw) ? CbClearA : CbClearB] = 0;
    b[CbTaskAttribute] = 0;
    b[CbDataList] = 0;
    b[CbTaskFunction] = lunReset ? TaskLunReset : TaskTargetReset;
    b[CbMessage] = lunReset ? MessageLunReset : MessageTargetReset;
    if (recordA(hw)) {
        memset(b + CbSelectionA, 0, CbLunA - CbSelectionA);
        b[CbTargetA] = t->target;
        b[CbLunA] = t->lun;
    } else {
        b[CbTargetB] = t->target;
        b[CbLunB] = t->lun;
    }
    b[CbCommandLength] = 0;
    b[CbIndex] = static_cast<uint8_t>(d.index);
    b[CbIndex + 1] = static_cast<uint8_t>(d.index >> 8);
    put32(b + CbNextBlock, d.next ? d.next->busAddress : 0);
    r->recoveryState = RecoveryReset;
    ++hw.delivered;
    writeDeliveredCount(chip);
}

uint32_t residualCount(Chip const& chip, IoRequest* r)
{
    if (page8(chip, CbDataMode) & DataDone)
        return 0;
    uint32_t residual, next;
    uint8_t f;
    if (page8(chip, CbCommandLength) & lengthFieldMask) {
        residual = page32(chip, CbDataLength) & dataLengthMask;
        next = page32(chip, CbDataList);
        f = page8(chip, CbDataMode);
    } else {
        residual = page32(chip, pageResidualB) & dataLengthMask;
        next = page32(chip, pageNextB);
        f = page8(chip, pageStateB);
    }
    if ((f & DataResidualWhole) || !r->ioBlock)
        return residual;
    IoBlockView const view(r->ioBlock, ioBlockWide);
    uint8_t const* list = reinterpret_cast<uint8_t const*>(uintptr_t(view.get(IoField::DataListVirtual)));
    uint32_t const elements = view.get(IoField::DataListLength) / dataListEntryBytes;
    uint32_t a = view.get(IoField::DataListBus);
    uint32_t i = 0;
    while (a != next && i < dataListWalkMax && i < elements) {
        addBusOffset(chip, &a, dataListEntryBytes);
        ++i;
    }
    i += f >> elementShift;
    // The chip's position must lie inside the list.
    uint32_t const before = i ? i - 1 : 0;
    if (!list || before >= elements) {
        DriverLog::hex("u320: the chip's data-list position lies past the list ", i);
        return residual;
    }
    if (get32(list + before * dataListEntryBytes + 4) & dataListLast)
        return residual;
    if (i >= elements) {
        DriverLog::hex("u320: the chip's data-list position lies past the list ", i);
        return residual;
    }
    for (uint32_t k = i; k < elements && k - i < dataListWalkMax; ++k) {
        uint32_t const length = get32(list + k * dataListEntryBytes + 4);
        residual += length & dataLengthMask;
        if (length & dataListLast)
            break;
    }
    return residual;
}

uint8_t checkDataDone(Chip const& chip)
{
    if (!(page8(chip, CbDataMode) & DataDone) && !(page8(chip, CbTransferState) & DataDone))
        return 1;
    write8(chip, RegPageBytes + CbDataMode, page8(chip, CbDataMode) | DataDone);
    return 0;
}

}
