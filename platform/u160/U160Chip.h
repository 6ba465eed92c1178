#pragma once

// The U160 chip as the layer and the host's model of it both see it: PCI
// identities and the three hardware variants, register indices (0x00-0xFF, one
// port or memory range of 256 bytes), bit values, the six sequencer modes with
// their program sizes, entries and program variables, program memory per
// variant, the completion ring and the placeholder programs.

#include "platform/scsi/SerialEepromPins.h"

#include <cstdint>

namespace U160 {

// PCI identity as one word: device id in the high half, vendor in the low half.
constexpr uint16_t vendorOlder = 0x9004;
constexpr uint16_t vendorNewer = 0x9005;
constexpr uint32_t pciId(uint16_t vendor, uint16_t device)
{
    return uint32_t(device) << 16 | vendor;
}

// The variant of an id, tested in this order (any other supported id: variant 0
// without on-chip slots).
enum Variant : uint8_t { Variant0 = 0, Variant1 = 1, Variant2 = 2, VariantCount = 3 };
constexpr uint32_t idClassMask789x = 0xFFF0FFFF; // vendor 0x9004, devices 0x789x
constexpr uint32_t idClass789x = 0x78909004;
constexpr uint32_t idClassMaskNewer = 0xFF80FFFF; // vendor 0x9005, 128 devices
constexpr uint32_t idClassVariant1 = 0x00009005; // devices 0x0000-0x007F
constexpr uint32_t idClassVariant2 = 0x00809005; // devices 0x0080-0x00FF
constexpr uint16_t subsystemVendorSpecial = 0x0E11;

// Chip codes (variant 0: the board's subsystem device id or registers 0x82,
// 0x83; variants 1 and 2: the PCI device id), compared whole or by family.
constexpr uint16_t chipFamilyMask = 0xFFF0;
enum ChipFamily : uint16_t {
    Family3860 = 0x3860,
    Family7550 = 0x7550,
    Family7850 = 0x7850,
    Family7860 = 0x7860,
    Family7870 = 0x7870,
    Family7880 = 0x7880,
    Family7890 = 0x7890,
    FamilyNewer0010 = 0x0010,
    FamilyNewer0050 = 0x0050,
};
constexpr uint16_t chipCodeLowNibble = 0x000F;
constexpr uint16_t chipCodeBit6 = 0x0040; // variants 1, 2: copied into the feature word
constexpr uint32_t registerBytes = 256;

enum Register : uint8_t {
    RegScsiSequence = 0x00,
    RegScsiTransferControl = 0x01, // 0x20 fast-20; variants 1, 2: 0x12 set after a reset
    RegScsiControl = 0x02, // ScsiControl bits
    RegBusSignals = 0x03, // phase in bits 5-7, 0x10 ATN, 0x01 ACK; written: the expected phase
    RegTransferSetting = 0x04, // live transfer setting; variant 2: the target index
    RegOwnIdOlder = 0x05, // variant 0: bits 0-3 own id
    RegTransferSettingHigh = 0x05, // variants 1, 2
    RegScsiData = 0x06, // with handshake
    RegTransferCount = 0x08, // 24 bits, 0x08-0x0A; variant 2 behind RegBankSelect also a control register
    RegScsiEvent2 = 0x0B, // 0x08 handled by recovery
    RegScsiEvent = 0x0C, // read: ScsiEvent bits; written: clears them
    RegScsiState = 0x0D, // bits 0-3 the exchange's step; 0x10 the sequencer event's target bit
    RegOwnIdNewer = 0x0F, // variants 1, 2: bits 0-3 own id
    RegScsiInterruptSetup = 0x10, // variants 1, 2: 0x08 set after a reset
    RegScsiInterruptEnable = 0x11,
    RegScsiDataPeek = 0x12, // without handshake
    RegHostAddress = 0x14, // 32 bits, 0x14-0x17
    RegBusSenseLevel = 0x18, // bit 7 changes while the bus settles
    RegBoardOptions = 0x1B,
    RegBoardData = 0x1D,
    RegBoardControl = 0x1E, // BoardControl bits; also the serial configuration memory
    RegChipConfig = 0x1F, // 0x02 wide bus (16 targets)
    RegScratch = 0x20, // scratch bytes 0-63 at 0x20-0x5F
    RegScratchHigh = 0x70, // scratch bytes 64-79 at 0x70-0x7F
    RegSequencerControl = 0x60,
    RegSequencerProgram = 0x61, // program memory data port, auto-incrementing
    RegSequencerAddressLow = 0x62, // instruction index: byte address >> 2
    RegSequencerAddressHigh = 0x63, // byte address >> 10
    RegBreakCode = 0x67, // modes 0, 3
    RegBreakControl = 0x68, // modes 0, 3
    RegChipCodeHigh = 0x82, // variant 0 without a subsystem id
    RegChipCodeLow = 0x83,
    RegDeviceConfig = 0x84, // variants 1, 2: the device configuration word; 0x80 the enable bit
    RegSetting85 = 0x85,
    RegTuningOlder = 0x86, // variant 0: bits 6-7
    RegHostControl = 0x87, // HostControl bits
    RegHostCount = 0x88, // 32 bits, 0x88-0x8B
    RegSlotSelect = 0x90, // the slot shown at RegSlotWindow, and the bank of the banked window
    RegInterruptStatus = 0x91,
    RegInterruptAck = 0x92,
    RegTransferReset = 0x93, // written 0 until bits 0x28 read clear; variant 0: 1 after a reset
    RegBankSelect = 0x9F, // variant 2: 0x80 maps the alternate register 0x08
    RegSlotWindow = 0xA0, // 0xA0-0xDF: the selected slot, or bank
    RegStatusE4 = 0xE4, // 0xE4-0xE7
    RegStatusEB = 0xEB,
    RegStatusEE = 0xEE, // variant 1 reads it after every sequencer run
    RegFunctionSelect = 0xF0,
    RegEepromF2 = 0xF2, // variant 2 on-chip EEPROM: 0xF2, 0xF3, 0xF9, 0xFD
    RegEepromData = 0xF2, // low byte; the high byte at 0xF3
    RegEepromF3 = 0xF3,
    RegEepromDataHigh = 0xF3,
    RegSavedF8 = 0xF8,
    RegEepromF9 = 0xF9,
    RegEepromAddress = 0xF9,
    RegSavedFA = 0xFA,
    RegTuningNewer = 0xFB, // variants 1, 2
    RegEepromFD = 0xFD,
    RegEepromCommand = 0xFD, // written: EepromOnChip command; read: 0x02 busy
};
constexpr uint32_t slotWindowBytes = 64;
constexpr uint8_t slotBusyTargetOffset = 0x3F; // the even modes' busy-target byte of a slot
constexpr uint8_t slotLast = 0xFF;
constexpr uint8_t bankBiosSettings = 2; // bank 2: the settings block the adapter's BIOS leaves
constexpr char biosSignature[4] = { 'A', 'D', 'P', 'T' }; // at 0xA0-0xA3 of that bank
constexpr uint8_t biosLevelOffset = 20; // two bytes
constexpr uint8_t biosExtraOffset = 4; // 0xA4: kept as byte 28 of the copied settings
constexpr uint8_t scratchBytes = 64;
constexpr uint8_t scratchHighBytes = 16;

// Register 0x87.
enum : uint8_t {
    HostChipReset = 0x01, // reads set while the chip is held in reset
    HostInterruptEnable = 0x02,
    HostPause = 0x04, // reads back set once the sequencer stands
    HostStale = 0x40,
};

// Register 0x91, and the acknowledge values of register 0x92.
enum : uint8_t {
    InterruptSequencer = 0x01, // with its code in bits 4-7
    InterruptCompletions = 0x02,
    InterruptScsi = 0x04,
    InterruptBreak = 0x08,
    InterruptCauses = 0x0D, // the causes that keep the sequencer paused
    InterruptLow = 0x0F,
    InterruptCodeMask = 0xF0,
    InterruptGone = 0xFF, // no chip answers
    AckSequencerAndScsi = 0x05,
};

// Sequencer interrupt codes (register 0x91 bits 4-7 with bit 0x01).
enum : uint8_t {
    CodeMessageOut = 0x00, // the program wants a message sent
    CodeRestorePointers = 0x10,
    CodeSendMessage = 0x20,
    CodeResidual = 0x30,
    CodeMessageIn = 0x40, // a message the program does not take
    CodeStatus = 0x50,
    CodeBusPhase = 0x60, // a bus phase the program did not expect
    CodeExtendedMessage = 0x70,
    CodeNoRequest = 0x80,
    CodeNoRequestSeen = 0x90,
    CodeBreak = 0xA0,
    CodeBreakSecond = 0xB0,
    CodeUnknownC0 = 0xC0,
    CodeUnknownD0 = 0xD0,
    CodeTransferChange = 0xE0,
    CodeUnknownF0 = 0xF0,
};

// Register 0x0C.
enum : uint8_t {
    ScsiSelectionTimeout = 0x80,
    ScsiClearAtn = 0x40, // written
    ScsiBusReset = 0x20,
    ScsiPhaseMismatch = 0x10,
    ScsiBusFree = 0x08,
    ScsiParityError = 0x04,
    ScsiEvent02 = 0x02,
    ScsiRequest = 0x01,
    ScsiBusGone = ScsiBusReset | ScsiBusFree,
};
constexpr uint8_t scsiEvent2Recover = 0x08; // register 0x0B
// Register 0x0B.
enum : uint8_t {
    ScsiEvent2SelectionDone = 0x10, // written after a selection time-out
    ScsiEvent2Busy = 0x40, // modes 4-7: a message byte is still on its way
    ScsiEvent2Selecting = 0x50, // with register 0x00 bit 0x40: a selection was under way at a reset
};
// Register 0x00 after a selection time-out (AND: drops 0x40 and 0x08).
constexpr uint8_t scsiSequenceStopSelecting = 0xB7;
// Register 0x11: the bus-free interrupt.
constexpr uint8_t scsiInterruptBusFree = 0x08;
// Register 0x01.
enum : uint8_t {
    TransferControlNoStatusRun = 0x20,
    TransferControlStatusDone = 0x02,
    TransferControlBusFree = 0x1A,
};
// Register 0x02: the host drains the data phase itself.
constexpr uint8_t scsiControlDrain = 0x80;
// Register 0x93 as the exception handlers use it.
enum : uint8_t {
    TransferOutbound = 0x04, // the target wants more data out
    TransferBusy = 0x08, // modes 4-7: read clear once the data path stopped
    TransferRestart = 0x01,
};
constexpr uint8_t scsiStateStepMask = 0x0F; // register 0x0D
constexpr uint8_t scsiStateTargetBit = 0x10;
// Variant 2: the exchange's steps at which a parity error is answered with an
// abort message.
enum : uint8_t { ScsiStepAbortA = 1, ScsiStepAbortB = 4 };
// Register 0x03 written to expect a phase, with ATN raised.
constexpr uint8_t messageOutAtn = 0xB0;
constexpr uint8_t signalsPhaseAtn = 0xF0;
// Register 0x0C written to clear events.
enum : uint8_t {
    ClearSelectionTimeout = 0x88, // with the bus free that ends it
    ClearAtnParity = 0x44,
};

// Register 0x11 after a reset: selection time-out, bus reset and parity interrupts.
constexpr uint8_t scsiInterruptsEnabled = 0xA4;

// Register 0x03: bus phases (bits 5-7) and signals.
enum : uint8_t {
    PhaseMask = 0xE0,
    PhaseDataOut = 0x00,
    PhaseDataIn = 0x40,
    PhaseCommand = 0x80,
    PhaseMessageOut = 0xA0,
    PhaseStatus = 0xC0,
    PhaseMessageIn = 0xE0,
    PhaseInbound = 0x40,
    SignalAtn = 0x10,
    SignalAck = 0x01,
    RaiseAtn = 0xF0, // written: message-in expected, ATN raised
};

// Register 0x02.
enum : uint8_t {
    ScsiControlDefaults = 0x06,
    ScsiControlOption3 = 0x08, // bus-configuration bit 3
    ScsiControlOptions = 0x18, // bus-configuration bits 12-13
    ScsiControlParity = 0x20, // bus-configuration bit 0
    ScsiControlKeep = 0x67, // kept by a re-initialisation, with the options
};
constexpr uint32_t scsiControlOptionsShift = 3;

// Register 0x60.
enum : uint8_t {
    SequencerLoad = 0xB1, // program memory open, sequencer held
    SequencerLoadRelease = 0xB0,
    SequencerRun = 0x30,
    SequencerBreakEnable = 0x08,
};
constexpr uint8_t breakStop = 0x80; // register 0x68

// Register 0x93: bits that must read clear after it is written 0.
constexpr uint8_t transferResetBusy = 0x28;
constexpr uint8_t transferResetOlder = 0x01;

// The variant-2 on-chip EEPROM interface.
enum EepromOnChip : uint8_t {
    EepromOnChipRead = 0x65,
    EepromOnChipWrite = 0x55,
    EepromOnChipControl = 0x45, // with address 0xC0 write-enable, with 0 write-disable
    EepromOnChipEnableAddress = 0xC0,
    EepromOnChipBusy = 0x02,
};
constexpr uint32_t eepromOnChipReadPolls = 2000; // 5 microseconds apart
constexpr uint32_t eepromOnChipWritePolls = 5000;
constexpr uint8_t eepromSizeCode256 = 3; // variants 1 and 2: 256 words

// Register 0x1E. With BoardEnable set its pins drive the configuration EEPROM:
// chip select, clock and data toward it; BoardData is the EEPROM's data out.
enum : uint8_t {
    BoardData = ScsiBoard::EepromDataIn,
    BoardDataOut = ScsiBoard::EepromDataOut,
    BoardClock = ScsiBoard::EepromClock,
    BoardChipSelect = ScsiBoard::EepromSelect,
    BoardReady = ScsiBoard::EepromReady,
    BoardEnable = ScsiBoard::EepromRequest,
    BoardSelect = BoardEnable | BoardChipSelect, // variant 2, and the cable sense of method 0
};
// Register 0x1D written by the termination set-up.
enum : uint8_t {
    BoardTermLatch = 0x01,
    BoardTermLowSelect = 0x08,
    BoardTermStrobe = 0x10,
    BoardTermWide = 0x10,
    BoardTermExtraLow = 0x20,
    BoardTermHigh = 0x40,
    BoardTermExtraHigh = 0x40,
};
constexpr uint8_t chipConfigWide = 0x02; // register 0x1F
constexpr uint8_t ownIdMask = 0x0F; // registers 0x05 and 0x0F: the own id in bits 0-3

// Register bits the variant routines set after a reset, and the live transfer
// registers of variant 2 (register 0x04 selects a target's low or high byte).
constexpr uint8_t transferControlAfterReset = 0x12; // register 0x01, variants 1, 2
constexpr uint8_t interruptSetupAfterReset = 0x08; // register 0x10, variants 1, 2
constexpr uint8_t transferSelectLow = 0x10; // register 0x04, variant 2: target | this
constexpr uint8_t tuningShiftOlder = 6; // register 0x86 bits 6-7, variant 0
// The bus has settled (variants 1, 2): register 0x1F & 0x0D == 0x08 or & 0x0C == 0x04;
// register 0x18 bit 7 changes while it settles.
constexpr uint8_t busSettledMaskA = 0x0D;
constexpr uint8_t busSettledA = 0x08;
constexpr uint8_t busSettledMaskB = 0x0C;
constexpr uint8_t busSettledB = 0x04;
constexpr uint8_t busSenseLevel = 0x80;
constexpr uint8_t deviceConfigEnable = 0x80; // register 0x84

// PCI configuration dwords the layer reads.
enum : uint32_t {
    PciId = 0x00,
    PciCommand = 0x04,
    PciRevision = 0x08,
    PciCacheLine = 0x0C,
    PciBase = 0x10,
    PciSubsystem = 0x2C,
    PciDeviceConfig = 0x40, // variant 0: the device configuration word
};
enum : uint32_t {
    CommandIo = 0x01,
    CommandMemory = 0x02,
    CommandBusMaster = 0x04,
    CommandInvalidate = 0x10,
    CacheLineField = 0x3C,
    DeviceConfigBit1 = 0x02,
    DeviceConfigBit6 = 0x40,
    DeviceConfigEnableBit = 0x80, // bit 7: read as a settings bit on variant 1
    DeviceConfigFastRates = 0x1000,
};

// The device configuration word: the bit that offers on-chip slots (the even
// mode of the pair), and the two further bits, per variant.
struct VariantConfigBits {
    uint32_t slots;
    uint32_t enable;
    uint32_t second;
};
constexpr VariantConfigBits configBits[VariantCount] = { { 0x200, 0x80, 0x10000 },
                                                         { 0x4, 0x8, 0x2 },
                                                         { 0x4, 0x8, 0x2 } };

// Sequencer program memory per variant, in bytes.
constexpr uint32_t programMemoryBytes[VariantCount] = { 2048, 3072, 4096 };
constexpr uint32_t instructionBytes = 4;

// The six sequencer modes: mode 0, 4, 6 use on-chip slots (the even one of each
// variant's pair), 3, 5, 7 do not.
enum Mode : uint8_t { Mode0 = 0, Mode3 = 3, Mode4 = 4, Mode5 = 5, Mode6 = 6, Mode7 = 7, ModeListSize = 8 };
constexpr Mode sequencerModes[] = { Mode0, Mode3, Mode4, Mode5, Mode6, Mode7 };
constexpr bool isMode(uint8_t mode)
{
    return mode == Mode0 || (mode >= Mode3 && mode <= Mode7);
}
constexpr Variant variantOfMode(uint8_t mode)
{
    return mode <= Mode3 ? Variant0 : mode <= Mode5 ? Variant1 : Variant2;
}
constexpr bool modeHasSlots(uint8_t mode)
{
    return mode == Mode0 || mode == Mode4 || mode == Mode6;
}

// Program bytes and command-block bytes per mode, indexed by the mode number.
constexpr uint32_t programBytesByMode[ModeListSize] = { 1996, 0, 0, 1796, 2196, 2272, 1920, 2176 };
constexpr uint32_t commandBlockBytesByMode[ModeListSize] = { 64, 0, 0, 32, 64, 64, 64, 64 };
constexpr uint32_t commandBlockBytesLarge = 64;
constexpr uint32_t commandBlockBytesSmall = 32;

// Where each command-block layout keeps its fields (byte offsets); noField:
// the layout has none. Mode 0 has its own, mode 3 its own, modes 4 and 6 share
// one, modes 5 and 7 share one.
constexpr uint8_t noField = 0xFF;
struct CommandBlockLayout {
    uint8_t cdb; // up to 12 bytes, or the u32 bus address of a longer CDB's copy
    uint8_t control; // modes 0, 3: disconnect and tag; modes 4-7: the unit with 0x40
    uint8_t target;
    uint8_t unit; // modes 4-7: in the control byte
    uint8_t lengthByte; // modes 0, 3: the CDB length with CbLength bits
    uint8_t cdbLength; // modes 4-7: the CDB length alone
    uint8_t dataFlags; // mode 0: the element size with data; modes 4-7: CbData values
    uint8_t scatterList; // mode 3: the list's second element
    uint8_t firstAddress;
    uint8_t firstLength; // 24 bits
    uint8_t tagMessage; // modes 4-7: the plain tag message byte
    uint8_t nextSlot; // the slot the sequencer uses next
    uint8_t nextSlotAddress; // that slot's command-block bus address
    uint8_t cleared; // cleared at build
    uint8_t message; // a message-only block, or an armed abort: its message byte
    uint8_t messageFlag; // |= controlMessageOnly (blockSendMessage): the message fields are armed
    uint8_t secondElement; // bytes from the scatter-list address to the second element
    uint8_t mark; // the abort mark: byte ...
    uint8_t markBit; // ... and bit
    uint8_t messageZero; // 0 beside an armed abort message
};
constexpr CommandBlockLayout commandLayoutMode0 = { 0,       12, 13, 39, 14, noField, 15, 16, 24,   28,
                                                    noField, 38, 40, 35, 16, 12,      8,  35, 0x08, 15 };
constexpr CommandBlockLayout commandLayoutMode3 = { 8,       1,  2,       31, 3, noField, noField, 4, 20,   24,
                                                    noField, 28, noField, 0,  5, 1,       0,       0, 0x08, 4 };
constexpr CommandBlockLayout commandLayoutModes46 = { 16, 2, 1,  noField, noField, 6, 7, 8, 40,   44,
                                                      0,  5, 32, 28,      9,       0, 8, 0, 0x10, 8 };
constexpr CommandBlockLayout commandLayoutModes57 = { 24, 13, 12,      noField, noField, 14, 15, 16, 0,    4,
                                                      38, 11, noField, 38,      17,      38, 8,  38, 0x10, 16 };
// The layout of each mode, by the mode number.
constexpr CommandBlockLayout commandBlockLayouts[ModeListSize] = {
    commandLayoutMode0,   {}, {}, commandLayoutMode3, commandLayoutModes46, commandLayoutModes57, commandLayoutModes46,
    commandLayoutModes57,
};
constexpr uint32_t cdbInlineBytes = 12;
// Control byte (modes 0, 3), and the unit's byte of modes 4-7.
enum CbControl : uint8_t {
    CbDisconnect = 0x40, // also: the tag message bits of modes 0, 3
    CbMoreElements = 0x80,
};
// Length byte of modes 0, 3.
enum CbLength : uint8_t { CbLengthNoData = 0x40, CbLengthLastElement = 0x80 };
// Data flags of modes 4-7; mode 0 writes the element size.
enum CbData : uint8_t { CbDataList = 8, CbDataNone = 9, CbDataLastElement = 10, CbElementSize = 8 };
// Queue-tag messages by the request's tag type (simple, ordered, head of queue).
constexpr uint8_t tagMessagePlain[3] = { 0x20, 0x22, 0x21 };

// Program entries (byte addresses, the same in every mode); a restart writes
// (entry >> 2) & 0xFF to register 0x62 and entry >> 10 to register 0x63.
constexpr uint32_t entryIdle = 0x00;
constexpr uint32_t entryResume = 0x08;
constexpr uint32_t entryDelay = 0x10;
constexpr uint32_t entryRejectResumeMode0 = 0x3F0;
constexpr uint32_t entryRejectResumeMode3 = 0x298;
constexpr uint8_t instructionLow(uint32_t byteAddress)
{
    return uint8_t(byteAddress >> 2);
}
constexpr uint8_t instructionHigh(uint32_t byteAddress)
{
    return uint8_t(byteAddress >> 10);
}

// The sequencer-timed delay: the program counts this many units per pass.
constexpr uint16_t delayUnits[VariantCount] = { 2000, 4000, 4000 };

// Where each mode's program keeps its variables (the program and the host
// agree on these). noRegister: the mode has no such variable.
constexpr uint8_t noRegister = 0xFF;
struct ModeRegisters {
    uint8_t busyTarget; // even modes: the slot byte; odd modes: the first of 16
    uint8_t delayCount; // two registers, low byte first
    uint8_t handOver; // the SCSI status or the message length at a stop
    uint8_t handOverSecond;
    uint8_t activeSlot; // 0xFF none
    uint8_t selectingSlot;
    uint8_t transferBase; // mode 0: 16 per-target transfer registers
    uint8_t targetMask; // mode 0: two registers
    uint8_t nextFreeAddress; // four registers
    uint8_t queueIn; // the host's posted count
    uint8_t queueOut; // the program's taken count
    uint8_t nextSlot; // head of the new-request queue
    uint8_t ringAddress; // four registers: bus address of the completion ring
    uint8_t finishedHead; // even modes
    uint8_t startZero; // zero at start
    uint8_t startIdle; // 0xFF (modes 0, 3) or 0 (modes 4-7) at start
    uint8_t selectionHead; // even modes; the tail is the next register
    uint8_t slotCount;
    uint8_t fast[2]; // mode 0: fast-20 bits of targets 0-7, 8-15
    uint8_t cacheLine;
    uint8_t hostRequest; // modes 4-7: bits 0, 1 ask the program to stop (break enables)
    uint8_t transferChange; // modes 6, 7
};
constexpr ModeRegisters modeRegisterTable[ModeListSize] = {
    { 0xDF, 0xA0, 0x33, 0x33, 0x35, 0x34, 0x20, 0x30,           0x3C, 0x3A,       0x3B,
      0x44, 0x4E, 0x70, 0x4C, 0x4D, 0x5E, 0x78, { 0x76, 0x77 }, 0x79, noRegister, noRegister },
    {},
    {},
    { 0x20,
      0xA8,
      0x55,
      0x55,
      0x57,
      0x56,
      noRegister,
      noRegister,
      0x00,
      0x58,
      0x59,
      0x40,
      0x48,
      noRegister,
      0x5A,
      0x5B,
      noRegister,
      0x5C,
      { noRegister, noRegister },
      0x5E,
      noRegister,
      noRegister },
    { 0xDF,
      0xB0,
      0x35,
      0x35,
      0x3D,
      0x3C,
      noRegister,
      noRegister,
      0x20,
      0xF4,
      0xF6,
      0x3A,
      0x28,
      0x38,
      noRegister,
      0x34,
      0x36,
      0xFA,
      { noRegister, noRegister },
      noRegister,
      0x4A,
      noRegister },
    { 0x70,
      0xB8,
      0x38,
      0x38,
      0x3A,
      0x39,
      noRegister,
      noRegister,
      noRegister,
      0xF4,
      0xF6,
      0x28,
      0x29,
      noRegister,
      noRegister,
      0x35,
      noRegister,
      0xFA,
      { noRegister, noRegister },
      noRegister,
      0x49,
      noRegister },
    { 0xDF,
      0xB0,
      0x35,
      0x9C,
      0x3D,
      0x3C,
      noRegister,
      noRegister,
      0x20,
      0xF4,
      0xF6,
      0x3A,
      0x28,
      0x38,
      noRegister,
      0x34,
      0x36,
      0xFA,
      { noRegister, noRegister },
      noRegister,
      0x4D,
      0x4A },
    { 0x70,
      0xB8,
      0x38,
      0x9C,
      0x3A,
      0x39,
      noRegister,
      noRegister,
      noRegister,
      0xF4,
      0xF6,
      0x28,
      0x29,
      noRegister,
      noRegister,
      0x35,
      noRegister,
      0xFA,
      { noRegister, noRegister },
      noRegister,
      0x4C,
      0x49 },
};

// Where each mode's program keeps a target's transfer setting and the data
// pointer of the request on the bus, and where a command block carries its
// target's transfer setting (noRegister: the mode has no such thing).
struct ModeTransferRegisters {
    uint8_t busTarget; // the target on the bus: mode 3 the whole byte (bank 1), modes 4, 5 the low nibble
    uint8_t busWord; // its transfer setting: mode 3 one byte, modes 4, 5 two
    uint8_t transferCount; // three registers, low byte first
    uint8_t hostAddress; // four registers, low byte first
    uint8_t hookA; // two registers
    uint8_t hookB; // two registers
    uint8_t blockWord; // command-block offset of the transfer setting (mode 3: one byte, modes 4, 5: two)
    uint8_t blockFast20; // command-block offset of the fast-20 flag byte
};
constexpr ModeTransferRegisters modeTransferTable[ModeListSize] = {
    { noRegister, noRegister, noRegister, noRegister, noRegister, noRegister, noRegister, noRegister },
    {},
    {},
    { 0xA2, 0xBD, noRegister, noRegister, noRegister, noRegister, 0x1D, 0x01 },
    { 0xA1, 0xA3, 0xCC, 0xC8, 0x4B, noRegister, 0x03, noRegister },
    { 0xAC, 0xC4, 0xA4, 0xA0, 0x4B, noRegister, 0x24, noRegister },
    { noRegister, noRegister, 0xCC, 0xC8, 0x4B, noRegister, 0x03, noRegister },
    { noRegister, noRegister, 0xA4, 0xA0, 0x4A, 0x4F, 0x24, noRegister },
};
constexpr uint8_t bankBusTarget = 1; // mode 3: the bank of its bus-target register
constexpr uint8_t busTargetNibble = 0x0F;
constexpr uint8_t blockFast20Bit = 0x04; // mode 3's command-block flag byte
constexpr uint8_t liveFast20Bit = 0x04; // mode 3: register 0xA1
constexpr uint8_t regLiveFast20 = 0xA1; // mode 3
constexpr uint8_t transferFast20 = 0x20; // register 0x01: the target last changed runs fast-20
constexpr uint8_t transferAutoAck = 0x08; // register 0x01: cleared while a byte goes out by hand
// Modes 6, 7: the command block's transfer byte: 1, plus these.
enum : uint8_t { BlockTransferSet = 1, BlockTransferNegotiate = 1, BlockTransferFlagged = 2 };
// Sequencer breaks: modes 0, 3 through registers 0x60, 0x67, 0x68; modes 4-7
// through the host-request register's bits 0 and 1.
constexpr uint8_t breakCodeMode0 = 0x0D;
constexpr uint8_t breakCodeMode3 = 0x01;
constexpr uint8_t breakFirst = 0x01;
constexpr uint8_t breakSecond = 0x02;
constexpr uint8_t alternateRegister08 = 0x80; // variant 2: register 0x9F bit, and register 0x08's change bit

// Command blocks: 64 bytes (mode 3: 32) in host memory, one per slot. The
// even modes' program keeps a copy of the block it works on in its slot, the
// odd modes' program in the slot of the same index, so the slot window
// (registers 0xA0 + offset, register 0x90 = slot) shows the current block.
// While a command moves data the program keeps its data pointer in the block's
// own fields: the first element's length is the count left in the current
// element, the scatter-list address advances by one element per element done,
// and the last-element bit says whether more elements follow.
constexpr uint8_t controlMessageOnly = 0x08;
constexpr uint8_t blockTargetMask = 0x0F;
constexpr uint8_t blockUnitMask = 0x3F; // the unit in a modes-4-7 control byte, below ControlTagged
// The CDB length in a length byte (modes 0, 3) or in the CDB-length byte.
constexpr uint8_t lengthCdbMask = 0x1F;
// The data flags' bits (modes 4-7): no data; the first element is the last.
enum : uint8_t { DataNone = 0x01, DataLast = 0x02 };
// A scatter element: u32 bus address, u32 length with the last-element bit.
constexpr uint32_t scatterElementBytes = 8;
constexpr uint32_t scatterLast = 0x80000000u;
constexpr uint32_t scatterLengthMask = 0x00FFFFFF;

// Register 0x94 bit 0: the data transfer ended in status phase (a residual stop).
constexpr uint8_t regTransferEnd = 0x94;
constexpr uint8_t transferEndedInStatus = 0x01;
// The program's queues beside the register map: mode 3's command-block area
// (four registers; modes 5, 7: regBlockAreaOdd), the ring address's second
// copy 8 registers on (modes 4-7), the third queue counter (modes 4-7), the
// slot-count code of modes 4-7 (register 0xFA keeps its bits 3-7; the low bits
// take log2(N + 1) - 2 of the ring's N + 1 entries, a power of two), and mode
// 4's mirror of the adapter's enable bit.
constexpr uint8_t regBlockAreaMode3 = 0x50;
constexpr uint8_t ringAddressCopyOffset = 8;
constexpr uint8_t regQueueThird = 0xF8;
constexpr uint8_t slotCountCodeKeep = 0xF8;
constexpr uint32_t slotCountCodeBias = 2;
constexpr uint8_t slotCountCode(uint32_t ringEntries)
{
    uint32_t log2 = 0;
    while ((2u << log2) <= ringEntries)
        ++log2;
    return uint8_t((log2 - slotCountCodeBias) & ~slotCountCodeKeep);
}
constexpr uint32_t ringEntriesOfCode(uint8_t value)
{
    return 1u << ((value & ~slotCountCodeKeep) + slotCountCodeBias);
}
static_assert(slotCountCode(4) == 0 && slotCountCode(256) == 6 && ringEntriesOfCode(slotCountCodeKeep | 6) == 256);
constexpr uint8_t regEnableMirror4 = 0x4D;
// Register 0xEE while a command-block fetch is under way (modes 5, 7).
constexpr uint8_t fetchUnderway = 0x14;

// A command block turned into the direct REQUEST SENSE of its own request,
// per mode (noRegister: the layout has no such field). Modes 0, 4, 6 write
// into the slot register 0x90 selects and zero its first clearBytes; modes 3,
// 5, 7 change the block in host memory.
struct SenseBlockFields {
    uint8_t clearBytes;
    uint8_t command; // the six command bytes
    uint8_t bufferAddress; // four bytes
    uint8_t bufferCount; // the count's low byte; the next two bytes follow (zero in modes 0, 4, 6)
    uint8_t control; // 0 (modes 0, 3, 4, 6)
    uint8_t target; // modes 0, 4, 6 (modes 4, 6: own id << 4 | target)
    uint8_t unit; // modes 0, 4, 6
    uint8_t flags; // modes 0, 3: senseFlags
    uint8_t setupA; // modes 4-7: senseSetupA, then senseSetupB in the next byte
    uint8_t zeroSix; // modes 3, 5, 7: six bytes zeroed
    uint8_t targetByte; // modes 5, 7: keeps its low nibble
    uint8_t unitByte; // modes 5, 7: loses senseUnitDrop
    uint8_t zeroByte; // modes 5, 7
};
constexpr SenseBlockFields senseBlockTable[ModeListSize] = {
    { 40, 0, 24, 28, 12, 13, 39, 14, noRegister, noRegister, noRegister, noRegister, noRegister },
    {},
    {},
    { noRegister, 8, 20, 24, 1, noRegister, noRegister, 3, noRegister, 14, noRegister, noRegister, noRegister },
    { 40, 16, 40, 44, 0, 1, 2, noRegister, 6, noRegister, noRegister, noRegister, noRegister },
    { noRegister, 24, 0, 4, noRegister, noRegister, noRegister, noRegister, 14, 30, 12, 13, 38 },
    { 40, 16, 40, 44, 0, 1, 2, noRegister, 6, noRegister, noRegister, noRegister, noRegister },
    { noRegister, 24, 0, 4, noRegister, noRegister, noRegister, noRegister, 14, 30, 12, 13, 38 },
};
constexpr uint8_t senseFlags = 0x86;
constexpr uint8_t senseSetupA = 6;
constexpr uint8_t senseSetupB = 2;
constexpr uint8_t senseTargetKeep = 0x0F;
constexpr uint8_t senseUnitDrop = 0x40;
constexpr uint8_t commandRequestSense = 0x03;
constexpr uint8_t commandBytesSix = 6;
constexpr uint8_t cdbUnitShift = 5;
constexpr uint8_t ownIdShift = 4;

// The command block that carries one message (a target reset) to its target,
// per mode; all its other bytes are zero. Modes 0, 4, 6 build it in the slot
// (breakClearBytes zeroed first), modes 3, 5, 7 in host memory, where it also
// names the next descriptor's slot.
struct BreakBlockFields {
    uint8_t control; // breakControl
    uint8_t target; // modes 4, 6: own id << 4 | target
    uint8_t unit;
    uint8_t flags; // breakFlagsOlder (modes 0, 3) or breakFlagsNewer
    uint8_t messageZero; // 0
    uint8_t message;
    uint8_t nextSlot; // modes 3, 5, 7
};
constexpr BreakBlockFields breakBlockTable[ModeListSize] = {
    { 12, 13, 39, 14, 15, 16, noRegister },
    {},
    {},
    { 1, 2, 31, 3, 4, 5, 28 },
    { 0, 1, 2, 6, 8, 9, noRegister },
    { 38, 12, 13, 14, 16, 17, 11 },
    { 0, 1, 2, 6, 8, 9, noRegister },
    { 38, 12, 13, 14, 16, 17, 11 },
};
constexpr uint8_t breakClearBytes = 40;
constexpr uint8_t breakControl = 8;
constexpr uint8_t breakFlagsOlder = 0x40;
constexpr uint8_t breakFlagsNewer = 1;

// Where the slot of the request on the bus shows how far its data moved, per
// mode (registers of the slot window; noRegister: none). The first register
// set holds while the segment register's low bits read zero, the second one
// otherwise.
struct ResidualRegisters {
    uint8_t done; // with doneBit: nothing is left
    uint8_t doneBit;
    uint8_t segment; // & residualSegmentMask
    uint8_t countA; // three bytes of four
    uint8_t extraA; // modes 0, 3: added when not 0
    uint8_t addressA; // four bytes: the position in the data list
    uint8_t entryA; // entry offset (not mode 3)
    uint8_t lastA; // with lastBit: no more segments
    uint8_t countB;
    uint8_t addressB;
    uint8_t entryB;
    uint8_t lastB;
    uint8_t lastBit;
};
constexpr ResidualRegisters residualTable[ModeListSize] = {
    { 174, 0x40, 174, 160, 171, 166, 165, 164, 188, 176, 175, 174, 0x80 },
    {},
    {},
    { 163, 0x40, 163, 168, 178, 173, noRegister, 172, 184, 164, noRegister, 163, 0x80 },
    { 167, 0x01, 166, 176, noRegister, 182, 181, 181, 204, 168, 167, 167, 0x02 },
    { 175, 0x01, 174, 184, noRegister, 189, 188, 188, 164, 176, 175, 175, 0x02 },
    { 167, 0x01, 166, 176, noRegister, 182, 181, 181, 204, 168, 167, 167, 0x02 },
    { 175, 0x01, 174, 184, noRegister, 189, 188, 188, 164, 176, 175, 175, 0x02 },
};
constexpr uint8_t residualSegmentMask = 0x1F;
constexpr uint32_t residualCountMask = 0xFFFFFF;
constexpr uint8_t dataListEntryShift = 3; // entry offset >> 3 = entries

// Mode 0: register 0x6F shows four two-byte entries, read in turn; when they
// all agree the restart address's high byte is cleared.
constexpr uint8_t regRepeatedEntries = 0x6F;
constexpr uint8_t repeatedEntryCount = 4;
constexpr uint8_t repeatedHighExtra = 2; // a high byte this large costs one more read
// Register 0x00: a selection is under way; writing the value back masked with
// scsiSequenceKeep stops it.
constexpr uint8_t scsiSelecting = 0x40;
constexpr uint8_t scsiSequenceKeep = 0x33;

// The command-block fetch of the newer programs: its status (register 0xEE),
// the slot that holds a fetched block (0xF1) and the bus address it reads
// (0xE0-0xE3, low byte first).
constexpr uint8_t regFetchStatus = 0xEE;
constexpr uint8_t regFetchSlot = 0xF1;
constexpr uint8_t regFetchAddress = 0xE0;
enum : uint8_t {
    FetchRunning = 0x10,
    FetchEnded = 0x40,
    FetchWaiting = 0x1C, // all set: a fetched block waits in regFetchSlot's slot
};
// Modes 5, 7: the command-block area's bus address (four registers).
constexpr uint8_t regBlockAreaOdd = 0x20;
constexpr uint8_t blockShiftOdd = 6; // 64-byte blocks
// The odd modes' program finds a block at the area address + slot x block size.
constexpr uint8_t blockAreaRegister[ModeListSize] = { noRegister, noRegister,      noRegister, regBlockAreaMode3,
                                                      noRegister, regBlockAreaOdd, noRegister, regBlockAreaOdd };

// While these show, the request on the bus can no longer be stopped.
constexpr uint8_t busOwnedEB = 0x08; // register 0xEB
constexpr uint8_t busOwnedEE = 0x18; // register 0xEE
constexpr uint8_t busOwned93 = 0x38; // register 0x93
// Mode 7: register 0x4D bit 0 tells the program marked blocks are queued;
// register 0x3D bit 7 clear means the active block has not started.
constexpr uint8_t regMarkedBlocks7 = 0x4D;
constexpr uint8_t markedBlocksQueued = 0x01;
constexpr uint8_t regActiveState7 = 0x3D;
constexpr uint8_t activeStarted7 = 0x80;
// Mode 3 marks a block being selected in on-chip slot 1.
constexpr uint8_t selectingSlotMode3 = 1;

constexpr uint8_t blockSendMessage = controlMessageOnly; // the armed abort message's flag

// The completion ring in host memory: N + 1 entries of 8 bytes, {u8 slot, ...,
// u8 phase at byte 7}; the phase the host expects changes at every wrap.
constexpr uint32_t ringEntryBytes = 8;
constexpr uint32_t ringSlotOffset = 0;
constexpr uint32_t ringPhaseOffset = 7;
constexpr uint8_t ringEmpty = 0xFF;

// The program image of each mode. The build makes placeholders of these sizes:
// a header naming family and mode and saying they are not for hardware, then
// zeros.
constexpr char placeholderHeaderStart[] = "U160 sequencer program, mode ";
constexpr char placeholderHeaderEnd[] = ", not for hardware\n";

}
