#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Messages.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320SequencerInterrupt.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

// The loader stub of a mode: the placeholder text, the mode's digit, a newline.
constexpr LoaderStub placeholderStub(char digit)
{
    LoaderStub s = {};
    uint32_t i = 0;
    for (; placeholderStubStart[i] != 0; ++i)
        s.bytes[i] = static_cast<uint8_t>(placeholderStubStart[i]);
    s.bytes[i++] = static_cast<uint8_t>(digit);
    s.bytes[i] = '\n';
    return s;
}

uint8_t loadProgramEarly(Chip const& chip)
{
    return loadSequencerProgram(chip, programImageEarly, programBytesEarly, loaderStubEarly.bytes, loaderStubBytes);
}

uint8_t loadProgramLate(Chip const& chip)
{
    return loadSequencerProgram(chip, programImageLate, programBytesLate, loaderStubLate.bytes, loaderStubBytes);
}

uint8_t targetLinkOffset()
{
    return 0;
}

uint8_t queueLinkOffset()
{
    return 0x14;
}

void extraInitialization(Chip const&)
{
}

constexpr ModeRoutines routines(uint8_t (*load)(Chip const&))
{
    ModeRoutines r = {};
    r.loadModeProgram = load;
    r.initSequencerQueues = initSequencerQueues;
    r.deliverRequest = deliverRequest;
    r.setMessageControl = setMessageControl;
    r.releaseBusyEntry = releaseBusyEntry;
    r.startSenseBlock = startSenseBlock;
    r.clearBusyTable = clearBusyTable;
    r.sizeControlBlocks = sizeControlBlocks;
    r.setupControlBlockArea = setupControlBlockArea;
    r.takeDescriptor = takeDescriptor;
    r.returnDescriptor = returnDescriptor;
    r.setTransferSettings = setTransferSettings;
    r.limitTransfer = limitTransfer;
    r.finishAllRequests = finishAllRequests;
    r.deferAbortToWatch = deferAbortToWatch;
    r.abortActiveRequest = abortActiveRequest;
    r.abortWithMessage = abortWithMessage;
    r.abortPacketized = abortPacketized;
    r.cancelSelection = cancelSelection;
    r.markFetched = markFetched;
    r.setNextPointer = setNextPointer;
    r.deliverResetBlock = deliverResetBlock;
    r.residualCount = residualCount;
    r.adjustResidue = adjustResidue;
    r.transferLengthEven = transferLengthEven;
    r.checkDataDone = checkDataDone;
    r.setBreakpoint = setBreakpoint;
    r.clearBreakpoint = clearBreakpoint;
    r.withdrawTargetForReset = withdrawTargetForReset;
    r.writeRegisters154And155 = writeRegisters154And155;
    r.writeRegisters156And157 = writeRegisters156And157;
    r.markQueuedForNegotiation = markQueuedForNegotiation;
    r.markHostChainForNegotiation = markHostChainForNegotiation;
    r.requeueAtFront = requeueAtFront;
    r.targetLinkOffset = targetLinkOffset;
    r.queueLinkOffset = queueLinkOffset;
    r.allocateIndex = allocateIndex;
    r.releaseIndex = releaseIndex;
    r.extraInitialization = extraInitialization;
    return r;
}

struct Header {
    uint32_t watchAddress1;
    uint16_t watchAddress2;
    uint8_t const* stub;
    uint16_t unread46, unread48, unread4A;
    uint8_t queueSetupRegister30;
};

constexpr ModeRecord record(Header const& h, uint8_t (*load)(Chip const&))
{
    ModeRecord m = {};
    m.controlBlockBytes = controlBlockRecordBytes;
    m.resumeAfterMessage = 8;
    m.resumeWithoutAttention = 16;
    m.unused10 = 4;
    m.programStart = 0;
    m.restartDataChannel = 24;
    m.watchAddress1 = h.watchAddress1;
    m.unused20 = 12;
    m.watchAddress2 = h.watchAddress2;
    m.queueSetupAddress = 0x1000;
    m.busyByteRegister = RegPageBytes + controlBlockPageBytes - 1;
    m.busyPages = 0x100;
    m.stubBytes = loaderStubBytes;
    m.stub = h.stub;
    m.chunkAddressRegister = RegChunkAddress;
    m.chunkLengthRegister = RegChunkLength;
    m.statusRegister = 0x115;
    m.controlBlockIndexRegister = 0xFC;
    m.exceptionRegister = 0xF8;
    m.nextControlBlockRegister = 0x100;
    m.unread42 = 0xFF;
    m.unread44 = 0xFE;
    m.unread46 = h.unread46;
    m.unread48 = h.unread48;
    m.unread4A = h.unread4A;
    m.queueSetupRegister30 = h.queueSetupRegister30;
    m.untaggedLimit = 16;
    m.haltRegister = 0x158;
    m.haltMask = 2;
    m.routines = routines(load);
    return m;
}

}

constexpr LoaderStub loaderStubEarly = placeholderStub('0');
constexpr LoaderStub loaderStubLate = placeholderStub('2');

constexpr ModeRecord modeRecordEarly = record({ 72, 0x04DC, loaderStubEarly.bytes, 0x148, 0x150, 0x151, 6 },
                                              loadProgramEarly);
constexpr ModeRecord modeRecordLate = record({ 48, 0x0394, loaderStubLate.bytes, 0x150, 0x15A, 0x15B, 15 },
                                             loadProgramLate);

ModeRecord const* const modeList[modeSlots] = { &modeRecordEarly, nullptr, &modeRecordLate, nullptr, nullptr };

void bindModeRecord(HwContext* hw)
{
    hw->modeRecord = hw->modeIndex < modeSlots ? modeList[hw->modeIndex] : nullptr;
}

uint8_t loadModeProgram(Chip const& chip)
{
    return chip.hw->modeRecord->routines.loadModeProgram(chip);
}

void restartAtProgramStart(Chip const& chip)
{
    uint32_t const start = chip.hw->modeRecord->programStart;
    write8(chip, RegProgramCounterLow, static_cast<uint8_t>(start >> 2));
    write8(chip, RegProgramCounterHigh, static_cast<uint8_t>(start >> 10));
    chip.hw->adapterFlags2 &= ~flag2RestartCleared;
}

}
