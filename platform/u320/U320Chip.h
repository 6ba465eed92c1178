#pragma once

// The U320 chip as the layer and the host's model of it both see it: register
// indices, bit values, register modes, program memory and the placeholder
// programs. Indices from 0x100 up go through the high window.

#include <cstdint>

namespace U320 {

enum Register : uint32_t {
    RegModePointer = 0x00,
    RegInterruptStatus = 0x01,
    RegSequencerCode = 0x02, // modes 0, 1: channel state
    RegInterruptAck = 0x03,
    RegHostControl = 0x05,
    RegDeliveredCount = 0x06, // 16 bits
    RegTimerSetup = 0x0C,
    RegTimerCountLow = 0x0E,
    RegTimerCountHigh = 0x0F,
    RegCounterLow = 0x10, // mode 0x22, 16 bits: the completion queue's next entry
    RegCounterHigh = 0x11,
    RegCompletionSize = 0x16, // mode 0x22: low 4 bits k, the queue holds 4 << k entries
    RegTimerControl = 0x18,
    RegChannel19 = 0x19, // bit 7 (mode 0x44)
    RegChannelControl = 0x19, // modes 0, 1
    RegChannelStatus = 0x1A,
    RegChannelDrain = 0x1B,
    RegScsiControl = 0x3A,
    RegScsiControl2 = 0x3B,
    RegScsiControl3 = 0x3C,
    RegOptions3D = 0x3D, // bit 5, bits 3-4 an option
    RegCurrentChannel = 0x3F, // bit 0
    RegBusSignals = 0x41,
    RegBusPhase = 0x48, // bit 7
    RegBusWidth = 0x4A, // bit 1 wide; mode 0x33 also the bus state
    RegHostSetup = 0x4A, // mode 0x44
    RegEnables = 0x4B, // mode 0x44 enables; mode 0x33 events, written to clear
    RegBusEvents = 0x4C, // mode 0x33
    RegEnables4D = 0x4D,
    RegClear51 = 0x51,
    RegClear55 = 0x55,
    RegBusIndexLow = 0x5C, // mode 0x33: the block on the bus (16 bits)
    RegBusIndexHigh = 0x5D,
    RegEnables57 = 0x57,
    RegFlushControl = 0x5A, // modes 0, 1
    RegFlush5B = 0x5B,
    RegFlush5C = 0x5C,
    RegFlushStatus = 0x5D, // modes 0, 1; mode 0x44 bit 6 an option
    RegTransferIndex = 0x60, // mode 0x33: the per-target transfer table
    RegTransferPeriod = 0x61,
    RegTransferOffset = 0x62,
    RegTransferOptions = 0x63,
    RegTransferFlags = 0x64,
    RegAnnexIndex = 0x65,
    RegAnnexData = 0x66,
    RegOwnId = 0x67, // low 4 bits (ownIdMask)
    RegOwnId2 = 0x69,
    RegChannelClear80 = 0x80, // four bytes, modes 0, 1, 2
    Reg88 = 0x88, // mode 0x44
    Reg93 = 0x93,
    RegDmaErrors = 0x96,
    RegChannelErrors = 0x9E,
    RegDmaStatus = 0xA0, // mode 0x44: eight DMA engine status bytes
    RegPageLow = 0xA8,
    RegPageHigh = 0xA9,
    RegChannelClearAD = 0xAD,
    RegBoardData = 0xB8,
    RegBoardControl = 0xB9,
    RegC1 = 0xC1,
    RegTableIndex = 0xC4,
    RegTableData = 0xC5,
    RegProgramAddressLow = 0xD4,
    RegProgramAddressHigh = 0xD5,
    RegSequencerControl = 0xD6,
    RegD9 = 0xD9,
    RegProgramData = 0xDA,
    RegProgramCounterLow = 0xDE,
    RegProgramCounterHigh = 0xDF,
    RegMatchLow = 0xE6, // program-address match, instruction units
    RegMatchHigh = 0xE7,
    RegFaultAddressLow = 0xF4, // the instruction that raised the sequencer interrupt
    RegFaultAddressHigh = 0xF5,
    RegIndex2Low = 0xF8, // every mode: the second block the mode works on (0xFF high = none)
    RegIndex2High = 0xF9,
    RegIndexLow = 0xFC, // every mode: the block the mode works on (0xFF high = none)
    RegIndexHigh = 0xFD,
    RegHighWindow = 0x100,
    RegNextBlock = 0x100, // four bytes: bus address of the block the sequencer fetches next
    RegHost104 = 0x104,
    RegHost105 = 0x105,
    RegHost107 = 0x107,
    RegCompletionQueue = 0x108, // four bytes: the completion queue's bus address
    RegCompletionQueue2 = 0x110, // four bytes: the same again
    RegCompletionPass = 0x114, // the pass value the chip writes into its entries
    RegStatusByte = 0x115, // the SCSI status byte of a status interrupt
    RegWaitingHeadLow = 0x11C, // the waiting queue: head and tail page (0xFF high = none)
    RegWaitingHeadHigh = 0x11D,
    RegWaitingTailLow = 0x11E,
    RegWaitingTailHigh = 0x11F,
    RegTargetTails = 0x120, // 16 pairs, low byte first: each target's chain tail
    RegDoneHeadLow = 0x140, // the chip's done list (0xFF high = empty)
    RegDoneHeadHigh = 0x141,
    RegInitialized = 0x143, // bit 7 clear on a late chip found uninitialized
    RegHost144 = 0x144,
    RegHalt = 0x158, // bit 0x02: the sequencer halted itself
    RegRefresh154 = 0x154, // a pair, both written with the first refresh byte
    RegRefresh156 = 0x156, // a pair, both written with the second
    RegChunkAddress = 0x176, // four bytes: a program chunk's bus address
    RegChunkLength = 0x17E, // two bytes: its length
    RegPageBytes = 0x180, // the selected control-block page's 64 bytes
    RegChannelCount = 0x188, // data-channel modes: 24 bits of data left, low byte first
    RegChannelFlags = 0x18F, // data-channel modes: bit 0 an odd byte is held
    RegHostErrors19A = 0x19A,
    RegHostErrors19B = 0x19B,
    RegHostErrors19D = 0x19D,
};
constexpr uint32_t registerCount = 0x200;

enum : uint8_t {
    ModeChannel0 = 0x00,
    ModeChannel1 = 0x11,
    ModeChannel2 = 0x22,
    ModeConfig = 0x33,
    ModeEnables = 0x44,
    ModeUnknown = 0xFF, // the mode pointer cache before the first read
    InterruptSequencer = 0x04,
    HostPause = 0x04,
    HostInterruptEnable = 0x02,
    HostReset = 0x01,
    SequencerCodeChunkLoaded = 1,
    LoadAckAll = 0x6F,
    SequencerLoadEarly = 0x91,
    SequencerLoadEarlyRun = 0x90,
    SequencerLoadLate = 0x80,
    HostWakeBits = 0x4C, // interrupt status bits that end the wait for a running sequencer
    HostStale = 0x40,
    InterruptHostError = 0x01,
    InterruptDmaError = 0x10,
    InterruptTimer = 0x20,
    InterruptGone = 0xFF,
    TimerSetup = 0x10,
    TimerKeep = 0x1F,
    TimerStart = 0xA0,
    ChannelEnableData = 0x20,
    ChannelEnableTransfer = 0x08,
    ChannelDrain = 0xA0,
    ChannelDone = 0x08,
    ChannelDrained = 0x01,
    ChannelIdle = 0x10, // register 2 of a channel with nothing to drain
    FlushBits = 0x05,
    Enable4BEvent = 0x08,
    Option3DField = 0x18,
    Option3DShift = 3,
    SequencerMatchEnable = 0x08,
    MatchOff = 0x80, // high byte of the match register pair
    ScsiResetLine = 0x01,
    BusResetSeen = 0x20,
    HostSetupBits = 0x50,
    Host144Late = 0x01,
    InitializedBit = 0x80, // register 0x143
    TransferWide = 0x01, // register 0x64
    TransferUnitsOff = 0x02,
    TransferPeriod9 = 0x08,
    TransferLateClear = 0x40,
    AnnexPrecomp = 4, // annex entries
    AnnexEntry6 = 6,
};

// Program memory: 2048 instructions of 4 bytes; a register pair takes a byte
// address in instruction units.
constexpr uint32_t programMemoryBytes = 8192;
constexpr uint32_t instructionBytes = 4;
constexpr uint32_t controlBlockPageBytes = 64;
constexpr uint32_t controlBlockPagesMax = 512;

// The program image of each mode and the loader stub. The build makes
// placeholders of these sizes: a header naming family and mode and saying they
// are not for hardware, then zeros.
constexpr uint32_t programBytesEarly = 4296;
constexpr uint32_t programBytesLate = 4244;
constexpr uint32_t loaderStubBytes = 20;
constexpr char placeholderHeaderStart[] = "U320 sequencer program, mode ";
constexpr char placeholderHeaderEnd[] = ", not for hardware\n";
// The placeholder stub: this text, the mode's digit and a newline.
constexpr char placeholderStubStart[] = "U320 loader stub m";
static_assert(sizeof placeholderStubStart - 1 + 2 == loaderStubBytes);

// Further numbers of the chip as its model plays it.
enum : uint8_t {
    ModeReset = ModeConfig, // the mode pointer after a chip reset
    InterruptLineMask = 0xDF, // status bits that drive the interrupt line
    BusStateFree = 0x04, // register 0x4A (mode 0x33) bits 2-3: the bus state the start waits for
    BusWide = 0x02, // register 0x4A (mode 0x33)
};
// The board control port (registers 0xB9 command, 0xB8 data, mode 0x33): the
// command is an address with one of these; termination settings at address 0.
enum : uint8_t {
    BoardRead = 0x06,
    BoardWrite = 0x04,
    BoardStrobe = 0x05,
    BoardCommandBits = 0x07,
    BoardReady = 0x80,
    BoardTermination = 0,
};
constexpr uint32_t commonRegisterCount = 8; // 0x00-0x07 answer in every mode
constexpr uint16_t pciVendorId = 0x9005;
constexpr uint8_t lateRevisionFirst = 0x10; // from here on a chip runs the late program
constexpr uint32_t programOrigin = 0; // where both programs begin
constexpr char placeholderModeDigit[2] = { '0', '2' }; // early, late

// Interrupt status (register 1) bits beyond those above; writing a bit to
// register 3 clears it.
enum : uint8_t {
    InterruptComplete = 0x02, // new completion-queue entries
    InterruptScsi = 0x08, // a bus event in register 0x4C (mode 0x33)
    InterruptBreakpoint = 0x40, // the program reached the match address
    InterruptHardware = 0x80,
    InterruptExceptions = 0xDD, // every bit that pauses the sequencer for the host
};

// Sequencer interrupt codes (register 2 with interrupt bit 0x04). The chip
// pauses itself and names the block in the index registers 0xFC/0xFD of every
// mode; the host lets it run again by clearing the pause bit.
enum : uint8_t {
    CodeNegotiation = 0x00,
    CodeDataPhaseMessage = 0x01,
    CodeMessageOut = 0x02,
    CodeResidual = 0x03, // the data list was not used up: the page holds the residual
    CodeMessageIn = 0x04,
    CodeStatus = 0x05, // the target sent a status other than GOOD: register 0x115
    CodeAdapterError = 0x06,
    CodeExtendedMessageIn = 0x07,
    CodeMissingRequest = 0x08,
    CodeMissingRequestAttention = 0x09,
    CodeBadBlock = 0x0A, // a block the program cannot take (its index, command or data list)
    CodeResidualOnStatus = 0x10,
    CodeMoveToFront = 0x11,
    CodeHalted = 0x12,
};

// SCSI bus events (register 0x4C in mode 0x33, with interrupt bit 0x08; the
// block concerned in 0x5C/0x5D). Writing a bit clears it.
enum : uint8_t {
    BusEventSelectionTimeout = 0x80,
    BusEventPhase = 0x10,
    BusEventBusFree = 0x08, // the target left the bus unexpectedly
    BusEventParity = 0x04,
    HaltSelf = 0x02, // register 0x158
    HaltLateChip = 0x08,
};

// The bus conditions' registers (mode 0x33 unless said) and their bits.
enum BusConditionRegister : uint32_t {
    RegErrorIndexHigh = 0x22, // the block of an error: high byte
    RegErrorIndexLow = 0x23,
    RegScsiSignals = 0x39, // SCSI signal control
    RegBusState = 0x42,
    RegErrorDetail = 0x4E, // mode 0x44: error detail class; mode 0x33: parity detail
    RegErrorStatusC = 0x51,
    RegErrorStatusD = 0x52,
    RegErrorStatusE = 0x53,
    RegErrorStatusF = 0x55,
    RegErrorLevel = 0x56, // mode 0x44
    RegBusIndexCopyLow = 0x5E, // early chips: copies of the bus index after a bus free
    RegBusIndexCopyHigh = 0x5F,
    RegBusIndexCopy2Low = 0x148,
    RegBusIndexCopy2High = 0x149,
};
enum : uint8_t {
    // Register 0x4C beyond the events above.
    // Register 0x4B (mode 0x33, and its copy in mode 0x44) besides SelectionArmed.
    ScsiStatusSelectionDone = 0x10,
    SelectLatch = 0x80, // register 0xC1 (mode 0x44)
    BusStateAfterMessage = 0x08, // register 0x42: a value the wait after an error message accepts
    // Register 0x39.
    SignalsClearChannel = 0x80,
    SignalsStopChannel = 0x20,
    SignalsEndStatus = 0x08,
    SignalsBusFree = 0x02,
    // Register 0x3D.
    Options3DErrorHold = 0x20,
    // Register 0x40 and the phase bits of register 0x41 (PhaseMessageOut ...).
    BusAttention = 0x10,
    BusPhaseMask = 0xE0,
    BusAcknowledge = 0x01, // register 0x41
    // Register 0x4D.
    ErrorMessageNext = 0x20, // written before an error message
    ChannelConnected = 0x80, // a data channel was connected at the bus free
    ChannelConnectedOne = 0x40,
    TargetProfileBit = 0x10, // read at a breakpoint stop
    // Register 0x4E (mode 0x33): parity detail.
    ParityDetailAbort = 0x01,
    ParityDetailAbortLate = 0x02,
    ParityDetailClear64 = 0x08,
    TransferParityHold = 0x08, // register 0x64
    // Register 0x4E (mode 0x44): the error classes a status-phase drain may settle.
    ErrorClassDrainFirst = 0x1E,
    ErrorClassDrainLast = 0x29,
    // Register 0x51 (error status C).
    ErrorCRecover = 0xC2,
    ErrorCAbort = 0x24,
    ErrorCChannelStop = 0x08,
    ErrorCClearChannel = 0x10,
    ErrorCChannelKinds = 0x18,
    ErrorCKindA = 0x02,
    ErrorCKindB = 0x04,
    ErrorCKindC = 0x80,
    ErrorCDataChannel = 0x40, // also register 0x52
    ErrorCDetailClear = 0x98,
    ErrorCAbortClear = 0x88,
    ErrorEClear = 0x08, // register 0x53
    ErrorFBusFreeInTransfer = 0x02, // register 0x55
    ErrorFAbort = 0x05,
    ErrorLevelMin = 0x20, // register 0x56 (mode 0x44)
    ChannelStopRequest = 0x08, // register 0x5A (channel modes)
    ChannelEndBusFree = 0x02,
    BusIndexChannelFlag = 0x04, // register 0x5D (channel modes)
    BusIndexHoldFlag = 0x40, // register 0x5D (mode 0x44)
    // Record A's channel state (register 0xFE, channel modes) cleared after a bus free.
    ChannelStateAD = 0x08,
    ChannelStateDone = 0x10,
    ChannelStateBusFree = 0x1A,
    DoneControlBusFree = 0x10, // register 0x14A
};

// The hardware control block: 64 bytes in host memory that the sequencer
// fetches by DMA; inside the chip it lives in the page of its index, where a
// few fields take another role (the two links, the residual).
//
// The running program fetches while the host's delivered count (register 6)
// is ahead of the blocks it took: each from the address in 0x100-0x103, which
// then follows the block's u32 at 0. A block that ends with GOOD status and
// its data list used up becomes a completion entry (interrupt bit 0x02). A
// short transfer first raises code 0x03 (the page holds the residual), any
// other status code 0x05 (register 0x115) and the chip leaves the block to the
// host (reading register 0x44 takes the status byte: the target then leaves
// the bus, 0x4C bit 0x08, until the program runs again); no target at that id
// raises bus event 0x80 (the chip's lists then show the block as its target's
// only one), a target that drops the command bus event 0x08 with its bus-free
// interrupt enabled (register 0x57). A REQUEST SENSE block the host puts at the
// head of the waiting queue runs next.
constexpr uint32_t controlBlockRecordBytes = 64; // both records
enum : uint32_t {
    CbNextBlock = 0x00, // u32: bus address of the next block of the host chain
    CbTargetLink = 0x00, // page: u16, the target chain's next page
    CbCommand = 0x08, // the command bytes, or u32 bus address of a longer command
    CbTransferState = 0x0F, // page: bit 0 data done (the form without a command length)
    CbIndex = 0x14, // u16 control-block index
    CbQueueLink = 0x14, // page: u16, the waiting queue's next page
    CbMessageControl = 0x16,
    CbCommandLength = 0x17,
    CbDataAddress = 0x18, // u32: the first element's address
    CbDataLength = 0x1C, // 3 bytes: the first element's length; page: the residual
    CbTaskAttribute = 0x23,
    CbTaskFunction = 0x24,
    CbReserved25 = 0x25,
    CbControl = 0x26,
    CbDataMode = 0x27,
    CbDataList = 0x28, // u32: the data list's bus address; page: the element in transfer
    CbMessage = 0x29,
    // Record A (mode index 0, early chips).
    CbSelectionA = 0x30, // 6 bytes
    CbLunA = 0x36,
    CbTargetA = 0x37,
    CbClearA = 0x3C,
    // Record B (mode index 2, late chips).
    CbLunB = 0x30,
    CbTargetB = 0x31,
    CbClearB = 0x36,
    CbBusyByte = 0x3F, // page: the busy byte of pages 0-255
};
constexpr uint32_t commandBytesInBlock = 12; // longer commands sit in a 32-byte area
constexpr uint32_t longCommandBytes = 32;
constexpr uint32_t dataLengthMask = 0x00FFFFFF;
constexpr uint16_t linkNone = 0xFF00; // a link or index whose high byte is 0xFF names nothing
enum : uint8_t {
    LinkNoneHigh = 0xFF,
    // Message control (0x16).
    MessageUntagged = 1,
    MessageUntaggedNegotiate = 2,
    MessageTagged = 3,
    MessageTaggedNegotiate = 4,
    MessagePacketizedNegotiate = 5,
    // Control (0x26).
    ControlTaskManagement = 0x08, // a message or task-management function instead of a command
    ControlAbortMark = 0x10,
    ControlTagged = 0x40, // with the tag message of a tagged request
    TagSimple = 0x20,
    TagHeadOfQueue = 0x21,
    TagOrdered = 0x22,
    // Task attribute (0x23).
    AttributeSimple = 0,
    AttributeHeadOfQueue = 1,
    AttributeOrdered = 2,
    // Task-management function (0x24) and message byte (0x29).
    TaskAbortTask = 0x01,
    TaskLunReset = 0x08,
    TaskTargetReset = 0x20,
    MessageTargetReset = 0x0C,
    MessageLunReset = 0x17,
    MessageAbortTaskSet = 0x06,
    MessageAbortTask = 0x0D,
    // Data mode (0x27); in the page bit 0 is the data-done bit, bit 1 says the
    // residual is all that is left, bits 3-7 step past the element in transfer.
    DataModeList = 8,
    DataModeNone = 9,
    DataModeSingle = 10,
    DataDone = 0x01,
    DataResidualWhole = 0x02,
    DataModeSenseBlock = 2,
};

// A data-list entry: u32 bus address, u32 length (low 24 bits) with bit 31
// on the last entry. The chip takes at most dataListEntriesMax of them.
constexpr uint32_t dataListEntryBytes = 8;
constexpr uint32_t dataListLast = 0x80000000;
constexpr uint32_t dataListEntriesMax = 256;

// The completion queue: 8-byte entries, u16 index at byte 0 and the pass value
// at byte 7. The chip writes the entry at its position (registers 0x10/0x11 in
// mode 0x22), steps on and, on wrapping to entry 0, adds 1 to its pass value.
constexpr uint32_t completionEntryBytes = 8;
constexpr uint32_t completionIndex = 0;
constexpr uint32_t completionPassByte = 7;
constexpr uint32_t completionEntriesMin = 4;
constexpr uint8_t completionSizeMask = 0x0F;
constexpr uint8_t completionSizeShiftMax = 7; // 512 entries

// The bus as the sequencer-interrupt routines see it, besides the bus
// conditions' registers above (mode 0x33 unless said).
enum : uint8_t {
    ChannelSideBit = 0x04, // register 0x19: read with the bus state (0x42)
    ChannelFinished = 0x01, // register 0x1A
    ChannelStopped = 0x08, // register 0x1A (late chips)
    Options3DWaitResidual = 0x80, // register 0x3D
    BusStateFirst = 1, // register 0x42
    BusStateSecond = 2,
    MessageRestorePointers = 0x03,
};

// The status buffers of a packetized target's status information unit.
constexpr uint32_t statusBufferBytes = 268;

// The adapter-error conditions and the bus-reset check of the recovery.
enum : uint32_t {
    RegHardwareError = 0x04, // every mode: written HardwareErrorSelect, then read
    RegMasterErrorDetail = 0x141, // mode 0x44: the bus-master error's detail
    MasterErrorRegisters = 8, // 0xA0-0xA7 (mode 0x44): writing a value back clears it
};
enum : uint8_t {
    HardwareErrorSelect = 0xB0,
    HardwareErrorProgram = 0x08, // the sequencer program is damaged: loaded again
    HardwareErrorDma = 0x02,
    SequencerControlAck = 0x01, // register 0xD6, set around the acknowledgement of HardwareErrorProgram
    DmaErrorClear = 0x01, // registers 0x96 and 0x9E
    ChannelActive = 0x08, // registers 0x19 and 0xAD of the data-channel modes
    MasterErrorRead = 0x01, // in 0xA0: a transfer from host memory failed
    MasterErrorChannelBits = 0x30, // in 0xA0-0xA3: a data channel is to be stopped first
    MasterDetailHostSide = 0xE0, // register 0x141: all three set, the error is the host's own
    Host107MasterError = 0x08, // register 0x107: look at the DMA errors
    DmaErrorsAdapter = 0x80, // collected DMA errors: the adapter's own (event 11)
    DmaErrorsHostInterface = 0x66,
    ResetEventsAfterBusReset = 0x50, // register 0x4B (mode 0x33)
};

// Registers the queue set-up puts into their empty state, and those of the
// status phase's drain (mode given first).
enum QueueSetupRegister : uint32_t {
    RegCompletionHeadLow = 0x14, // mode 0x22, with 0x15
    RegCompletionHeadHigh = 0x15,
    RegSetup22 = 0x22, // mode 0x44: 0x30
    RegSetup25 = 0x25, // mode 0x44: 0x25-0x2C, 0x30 and 0x32 the program's fixed values
    RegSetup26 = 0x26,
    RegSetup27 = 0x27,
    RegSetup28 = 0x28,
    RegSetup29 = 0x29,
    RegSetup2B = 0x2B,
    RegSetup2C = 0x2C,
    RegSetup30 = 0x30,
    RegSetup32 = 0x32,
    RegStatusPhase51 = 0x51, // data-channel modes: bit 0x08 the status is in, bit 0x40 the drain stops
    RegStatusPhase52 = 0x52, // bit 0x40 the drain stops
    RegChannelAddress = 0x70, // data-channel modes: four bytes, the transfer's bus address
    RegChannelLength = 0x78, // three bytes, low first
    RegSetupAB = 0xAB, // mode 0x44: 0x94
    RegModeScratchFE = 0xFE, // modes 0x00 and 0x11: 0 at set-up
    RegDoneControl = 0x14A, // record A: 0x10 at set-up
};
// The SCSI bus by hand (mode 0x33): the phase the chip expects, the bus
// signals, and a byte moved with its request/acknowledge handshake.
enum BusHandshakeRegister : uint32_t {
    RegExpectedPhase = 0x40, // phase bits and attention (write)
    RegRejectContext = 0x43, // bits tested when the target rejects a message
    RegBusByte = 0x44, // read: takes and acknowledges the byte; write: sends one
    RegBusBytePeek = 0x46, // the byte on the bus, not acknowledged
};
enum : uint8_t {
    // Registers 0x40 and 0x41: the phase (C/D, I/O, MSG) and the attention
    // signal; 0x41 also shows the acknowledge.
    // (BusPhaseMask, BusAttention and BusAcknowledge are named above.)
    PhaseCommand = 0x80,
    PhaseMessageOut = 0xA0,
    PhaseStatus = 0xC0,
    PhaseMessageIn = 0xE0,
    PhaseNone = 0xFF, // the bus was lost
    // Register 0x4C beyond the bus events above.
    BusRequest = 0x01, // the target requests a byte
    BusFault = 0x02,
    BusEventReset = 0x20,
    BusEnded = BusEventBusFree | BusEventReset, // the exchange can go on no further
    BusHandshakeClear = 0x40, // written before a byte is sent
    // Register 0x43.
    RejectOwnMessage = 0x80,
    RejectOwnMessage2 = 0x20,
    // Registers 0x4A and 0x4D (mode 0x33): the bus allows no parallel-protocol
    // negotiation and no period factor below 0x0C.
    BusSingleEnded = 0x04,
    BusNarrowTiming = 0x10, // register 0x4D
    // Register 0x4A bits 2-3: the bus state; a differential bus.
    BusStateDifferential = 0x08,
    // Register 0x57.
    Enables57Release = 0x08,
    // Register 0x3C.
    ScsiControl3Parity = 0x08,
    // Register 0xAD (mode 0x22): the control-block fetch, with the index of
    // the block in 0xA8/0xA9.
    FetchRunning = 0x18,
    FetchEnded = 0xC0,
    FetchOfIndex = 0x1C,
};

constexpr uint8_t haltEarlyQueue = 0x04; // register 0x158, cleared at set-up
constexpr uint8_t channelAD7 = 0x80; // register 0xAD (mode 0x44), cleared for record A
constexpr uint8_t statusPhaseIn = 0x08; // register 0x51
constexpr uint8_t statusPhaseStop = 0x40; // registers 0x51, 0x52
constexpr uint8_t channelDataReady = 0x40; // register 0x1A
constexpr uint8_t channelStartStatus = 0xA8; // register 0x19
constexpr uint8_t flushStatusDrainOff = 0x40; // register 0x5D (mode 0x44)
constexpr uint8_t options3DDrainOff = 0x20; // register 0x3D (mode 0x33)
constexpr uint8_t currentChannelOne = 0x01; // register 0x3F

// The chip's selection and its lists in the control-block pages (mode 0x33):
// the waiting queue (head 0x11C, tail 0x11E), each target's chain tail (0x120 +
// 2t) and the busy byte of pages 0-255. A page is linked to the next of its
// target through CbTargetLink and to the next of the waiting queue through
// CbQueueLink.
enum : uint32_t {
    RegSelectingTarget = 0x6B, // mode 0x33: the target of the block being selected
};
enum : uint8_t {
    SelectionArmed = 0x40, // registers 0x3A and 0x4B (mode 0x33): a selection is in progress
    SelectionBits = 0xC0, // register 0x3A: cleared, the selection is cancelled
    BusyFree = 0xFF, // a page's busy byte: no untagged request holds the entry
    BusyPageLunStride = 16, // with 512 blocks the busy entry is page (target + 16 x LUN) & 0xFF
    SequencerSingleStep = 0x04, // register 0xD6
    StepHoldD9 = 0x80, // register 0xD9: set around a packetized abort's single step (record A)
    ChannelFetching = 0x1C, // register 0xAD (mode 0x22): all three set while a block is fetched
    ChannelDataMoving = 0x08, // register 0xAD (data-channel modes)
    ChannelDataMoving19 = 0x28, // register 0x19 (data-channel modes)
};

// The serial settings memory behind registers 0xBA-0xBE (mode 0x33): 256
// words of 16 bits, moved one word per command, low byte in 0xBC. The chip
// clocks the part's start bit, opcode (bits 4-5 of the command) and address
// itself; bits 0x06 of the command register stay set while it is busy.
enum : uint32_t {
    RegEepromAddress = 0xBA,
    RegEepromDataLow = 0xBC,
    RegEepromDataHigh = 0xBD,
    RegEepromControl = 0xBE,
};
enum : uint8_t {
    EepromRead = 0x61,
    EepromWrite = 0x51,
    EepromSpecial = 0x41, // with address EepromEnableAddress or EepromDisableAddress
    EepromStart = 0x01,
    EepromOpcodeShift = 4,
    EepromOpcodeMask = 0x03,
    EepromEnableAddress = 0xC0,
    EepromDisableAddress = 0x00,
    EepromBusy = 0x06,
};
constexpr uint32_t eepromWords = 256;
constexpr uint8_t ownIdMask = 0x0F; // registers 0x67 and 0x69, and the settings image's own id
// The settings image: 32 words, the last of which is the 16-bit sum of the
// others; a second image may follow at word 32.
constexpr uint32_t settingsImageWords = 32;
constexpr uint32_t settingsChecksumWord = settingsImageWords - 1;
constexpr uint32_t settingsSecondImage = 32;

}
