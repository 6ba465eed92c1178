#pragma once

// The 78xx chip as the layer and the host's model of it both see it: register
// indices (0x00-0xFF, one port or memory range of 256 bytes), bit values, the
// sequencer's interrupt codes, the scratch registers of the two sequencer modes,
// the queue FIFOs and command blocks in host memory, the serial configuration
// memory and the placeholder programs.

#include "platform/scsi/SerialEepromPins.h"

#include <cstdint>

namespace Chip78xx {

constexpr uint16_t pciVendorId = 0x9004;
constexpr uint32_t registerBytes = 256;

enum Register : uint8_t {
    RegScsiSequence = 0x00, // 0x01 bus reset asserted, 0x40 selection running
    RegScsiTransferControl = 0x01,
    RegScsiControl = 0x02, // 0x01 low termination, 0x20 parity, 0x80 discard data, bits 3-4 options
    RegBusSignals = 0x03, // phase in bits 5-7, 0x10 ATN, 0x01 REQ; written: the expected phase
    RegTransferSetting = 0x04,
    RegOwnId = 0x05, // bits 0-3
    RegScsiData = 0x06, // with handshake
    RegTransferCount = 0x08, // 24 bits, 0x08-0x0A
    RegScsiInterruptEnable = 0x0B,
    RegScsiInterrupt = 0x0C, // read: ScsiInterrupt bits; written: clears them, 0x40 drops ATN
    RegScsiRate = 0x10,
    RegScsiTimer = 0x11,
    RegScsiDataPeek = 0x12, // without handshake
    RegHostAddress = 0x14, // 32 bits, 0x14-0x17
    RegBoardOptions = 0x1B,
    RegBoardData = 0x1D,
    RegSerialControl = 0x1E, // SerialControl bits
    RegChipConfig = 0x1F, // 0x02 wide bus (16 targets)
    RegSequencerControl = 0x60,
    RegSequencerProgram = 0x61, // program memory data port
    RegSequencerAddressLow = 0x62, // instruction index
    RegSequencerAddressHigh = 0x63,
    RegAttentionCode = 0x67,
    RegAttentionControl = 0x68,
    RegBoardIdHigh = 0x82,
    RegBoardIdLow = 0x83,
    RegSelectionSetting = 0x86, // bits 6-7
    RegHostControl = 0x87,
    RegHostCount = 0x88, // 32 bits, 0x88-0x8B
    RegSlotSelect = 0x90,
    RegInterruptStatus = 0x91,
    RegInterruptAck = 0x92,
    RegSequencerState = 0x93,
    RegSlotWindow = 0xA0, // 0xA0-0xDF: the selected slot's command block
    RegExternalE4 = 0xE4, // mode 0: four registers cleared at set-up
    RegSequencerFlagsEB = 0xEB,
    RegSequencerFlagsEE = 0xEE,
    RegFunctionSelect = 0xF0,
};
constexpr uint32_t slotWindowBytes = 64;
constexpr uint8_t chipConfigWide = 0x02; // register 0x1F: 16 targets
// The scratch registers the programs keep their variables in, and the chip's
// second bank of them.
constexpr uint8_t regScratchFirst = 0x20;
constexpr uint32_t scratchBytes = 64;
constexpr uint8_t regScratchHighFirst = 0x70;
constexpr uint32_t scratchHighBytes = 16;
constexpr uint32_t hostCountBytes = 4;
// Register 0x02: the parity bit and the two option bits.
constexpr uint8_t scsiControlParity = 0x20;
constexpr uint8_t scsiControlOptions = 0x18;
constexpr uint32_t scsiControlOptionsShift = 3;
constexpr uint32_t selectionShift = 6; // register 0x86
constexpr uint8_t slotBiosSettings = 2; // the slot the adapter's BIOS leaves its settings in

// Register 0x87.
enum : uint8_t {
    HostChipReset = 0x01, // reads set when the chip was found reset
    HostInterruptEnable = 0x02,
    HostPause = 0x04, // reads back set once the sequencer stands
    HostStale = 0x40,
};

// Register 0x91, and the acknowledge values of register 0x92.
enum : uint8_t {
    InterruptSequencer = 0x01,
    InterruptCompletions = 0x02,
    InterruptScsi = 0x04,
    InterruptAttention = 0x08,
    InterruptCauses = 0x0D, // the causes that pause the sequencer
    InterruptLow = 0x0F,
    InterruptCodeMask = 0xF0,
    InterruptGone = 0xFF, // no chip
    AckRecovery = 0x05,
    AckAll = 0x0F,
};

// Sequencer interrupt codes (register 0x91 bits 4-7 with bit 0x01).
enum : uint8_t {
    CodeNegotiate = 0x00,
    CodeMessageIn = 0x10,
    CodeMessageOut = 0x20,
    CodeResidual = 0x30,
    CodeSpecialMessage = 0x40,
    CodeStatusDone = 0x50,
    CodeUnrecoverable = 0x60,
    CodeExtendedMessage = 0x70,
    CodeAbortPhase = 0x80,
    CodeResetPhase = 0x90,
};

// Register 0x0C.
enum : uint8_t {
    ScsiSelectionTimeout = 0x80,
    ScsiDropAtn = 0x40,
    ScsiBusReset = 0x20,
    ScsiDataDone = 0x10,
    ScsiBusFree = 0x08,
    ScsiError72 = 0x04,
    ScsiPhaseReady = 0x01,
};

// Register 0x03: bus phases (bits 5-7) and signals.
enum : uint8_t {
    PhaseMask = 0xE0,
    PhaseDataOut = 0x00,
    PhaseDataIn = 0x40,
    PhaseCommand = 0x80,
    PhaseStatus = 0xC0,
    PhaseMessageOut = 0xA0,
    PhaseMessageIn = 0xE0,
    SignalCd = 0x80,
    SignalAtn = 0x10,
    SignalReq = 0x01,
    RaiseAtn = 0xF0, // written: message-in expected, ATN raised
};

// Register 0x60.
enum : uint8_t {
    SequencerLoad = 0x91, // program memory open, address counting
    SequencerLoadReset = 0x90,
    SequencerRun = 0x30,
    SequencerAttention = 0x08,
};
constexpr uint8_t attentionStart = 0x80; // register 0x68

// Register 0x1E: the serial configuration memory and the board sense port.
enum : uint8_t {
    SerialData = ScsiBoard::EepromDataIn, // from the memory
    SerialDataOut = ScsiBoard::EepromDataOut,
    SerialClock = ScsiBoard::EepromClock,
    SerialSelect = ScsiBoard::EepromSelect,
    SerialReady = ScsiBoard::EepromReady,
    SerialEnable = ScsiBoard::EepromRequest,
    SerialBusy = 0x80,
};

// PCI configuration dwords the layer reads.
enum : uint32_t {
    PciCommand = 0x04,
    PciRevision = 0x08,
    PciCacheLine = 0x0C,
    PciBase = 0x10,
    PciSubsystem = 0x2C,
    PciDeviceConfig = 0x40,
};
enum : uint32_t {
    CommandIo = 0x01,
    CommandMemory = 0x02,
    CommandBusMaster = 0x04,
    CommandInvalidate = 0x10,
    DeviceConfigWindowClosed = 0x80, // external command-block memory window
    DeviceConfigExternalMemory = 0x200, // mode 0 possible
    DeviceConfigFastRates = 0x1000,
    DeviceConfigShortSlots = 0x10000, // slot memory of 32-byte slots
};

// The two sequencer modes and their scratch registers: the program of a mode
// and the host agree on these. 0xFF: the mode has no such register.
enum : uint8_t { Mode0 = 0, Mode3 = 3, ModeCount = 4 };
constexpr uint8_t noRegister = 0xFF;

struct ModeRegisters {
    uint8_t busyTarget;
    uint8_t timer; // low, high
    uint8_t status; // SCSI status, extended-message length
    uint8_t currentSlot;
    uint8_t selectingSlot;
    uint8_t transferBase; // per-target transfer settings
    uint8_t noTagging; // two registers
    uint8_t queueInAddress; // four registers, low byte first
    uint8_t queueIn; // host position
    uint8_t queueInFetch; // the sequencer's position
    uint8_t queueOutAddress; // four registers
    uint8_t waitList;
    uint8_t queueOut[2];
    uint8_t postFirst; // head; the tail is the next register
    uint8_t slotCount; // N + 1
    uint8_t fast[2];
    uint8_t burst;
    uint8_t commandBlockAddress; // four registers (mode 3)
    uint8_t busyTargets; // one per target (mode 3), noBusySlot = free
    uint8_t queueInEntryAddress; // four registers (mode 3 post-first)
};
constexpr ModeRegisters mode0Registers = { 0xDF, 0xA0,           0x33, 0x35,       0x34,       0x20,           0x30,
                                           0x3C, 0x3A,           0x3B, 0x4E,       0x70,       { 0x4C, 0x4D }, 0x5E,
                                           0x78, { 0x76, 0x77 }, 0x79, noRegister, noRegister, noRegister };
constexpr ModeRegisters mode3Registers = { noRegister,     0xA8,       0x55,       0x57,
                                           0x56,           noRegister, noRegister, 0x40,
                                           0x58,           0x59,       0x48,       noRegister,
                                           { 0x5A, 0x5B }, noRegister, 0x5C,       { noRegister, noRegister },
                                           0x5E,           0x50,       0x30,       0x44 };
constexpr uint8_t noBusySlot = 0x7F;
constexpr uint8_t noSlotByte = 0xFF;
constexpr uint8_t listEndByte = 0xFF;
constexpr uint8_t slotLinkOffset = 0x26; // mode 0 slot-window link byte (register 0xC6)

// Sequencer program entries (byte addresses); a restart writes (entry >> 2)
// to register 0x62 and entry >> 10 to register 0x63.
struct ModeEntries {
    uint32_t idle;
    uint32_t resume;
    uint32_t delay;
    uint32_t reject;
    uint32_t modifyPointer;
};
constexpr ModeEntries mode0Entries = { 0, 8, 0x10, 12, 0x3EC };
constexpr ModeEntries mode3Entries = { 0, 8, 0x10, 12, 0x2D0 };
constexpr uint16_t timerUnitCount = 0x07D0; // one unit of the timed wait
constexpr uint16_t resetPulseCount = 0x00FF;

// Queue FIFOs in host memory. Queue-in: mode 0 8-byte entries {u32 command
// block bus address, u8 slot}, mode 3 one slot byte each; N + 1 entries.
// Queue-out: 8-byte entries {u8 slot, ..., u8 generation at byte 7}, N + 1 of
// them; the generation changes at every wrap.
constexpr uint32_t queueEntryBytes = 8;
constexpr uint32_t queueInSlotOffset = 4;
constexpr uint32_t queueOutGenerationOffset = 7;

// Command blocks, in host memory and in the slot window.
constexpr uint32_t commandBlockBytesMode0 = 64;
constexpr uint32_t commandBlockBytesMode3 = 32;
constexpr uint32_t cdbInlineBytes = 12;
enum CommandBlock0 : uint8_t {
    Cb0Cdb = 0x00,
    Cb0Control = 0x0C,
    Cb0Target = 0x0D,
    Cb0Length = 0x0E,
    Cb0ElementSize = 0x0F,
    Cb0ScatterList = 0x10,
    Cb0FirstAddress = 0x18,
    Cb0FirstLength = 0x1C,
    Cb0Abort = 0x23,
    Cb0Link = 0x26,
    Cb0Unit = 0x27,
    Cb0MessageOffset = 0x0F, // message-only blocks: 0
    Cb0Message = 0x10,
};
enum CommandBlock3 : uint8_t {
    Cb3Control = 0x00,
    Cb3Target = 0x01,
    Cb3Unit = 0x02,
    Cb3Length = 0x03,
    Cb3SecondElement = 0x04,
    Cb3MessageOffset = 0x04,
    Cb3Message = 0x05,
    Cb3Cdb = 0x08,
    Cb3FirstAddress = 0x14,
    Cb3FirstLength = 0x18,
    Cb3Setting = 0x1D,
    Cb3Abort = 0x1F,
};
// Control byte.
enum : uint8_t {
    ControlMore = 0x80, // scatter elements beyond the first
    ControlDisconnect = 0x40,
    ControlMessageOnly = 0x08,
    ControlFast = 0x04,
};
// Length byte: the CDB length with these.
enum : uint8_t {
    LengthNoData = 0x40,
    LengthLastElement = 0x80,
};
constexpr uint8_t abortMark = 0x08;

// The program image of each mode. The build makes placeholders of these sizes:
// a header naming family and mode and saying they are not for hardware, then
// zeros.
constexpr uint32_t programBytesMode0 = 1996;
constexpr uint32_t programBytesMode3 = 1856;
constexpr uint32_t instructionBytes = 4;
constexpr uint32_t programMemoryBytes = 2048;
constexpr char placeholderHeaderStart[] = "78xx sequencer program, mode ";
constexpr char placeholderHeaderEnd[] = ", not for hardware\n";

}
