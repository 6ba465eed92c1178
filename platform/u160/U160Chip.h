#pragma once

// The U160 chip as the layer and the host's model of it both see it: PCI
// identities and the three hardware variants, register indices (0x00-0xFF, one
// port or memory range of 256 bytes), bit values, the six sequencer modes with
// their program sizes, entries and program variables, program memory per
// variant, the completion ring and the placeholder programs.

#include <cstdint>

namespace U160 {

// PCI identity as one word: device id in the high half, vendor in the low half.
constexpr uint16_t VendorOlder = 0x9004;
constexpr uint16_t VendorNewer = 0x9005;
constexpr uint32_t pciId(uint16_t vendor, uint16_t device)
{
    return uint32_t(device) << 16 | vendor;
}

// The variant of an id, tested in this order (any other supported id: variant 0
// without on-chip slots).
enum Variant : uint8_t { Variant0 = 0, Variant1 = 1, Variant2 = 2, VariantCount = 3 };
constexpr uint32_t IdClassMask789x = 0xFFF0FFFF; // vendor 0x9004, devices 0x789x
constexpr uint32_t IdClass789x = 0x78909004;
constexpr uint32_t IdClassMaskNewer = 0xFF80FFFF; // vendor 0x9005, 128 devices
constexpr uint32_t IdClassVariant1 = 0x00009005; // devices 0x0000-0x007F
constexpr uint32_t IdClassVariant2 = 0x00809005; // devices 0x0080-0x00FF
constexpr uint16_t SubsystemVendorSpecial = 0x0E11;

// Chip codes (variant 0: the board's subsystem device id or registers 0x82,
// 0x83; variants 1 and 2: the PCI device id), compared whole or by family.
constexpr uint16_t ChipFamilyMask = 0xFFF0;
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
constexpr uint16_t ChipCodeLowNibble = 0x000F;
constexpr uint16_t ChipCodeBit6 = 0x0040; // variants 1, 2: copied into the feature word
constexpr uint32_t RegisterBytes = 256;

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
constexpr uint32_t SlotWindowBytes = 64;
constexpr uint8_t SlotBusyTargetOffset = 0x3F; // the even modes' busy-target byte of a slot
constexpr uint8_t SlotLast = 0xFF;
constexpr uint8_t BankBiosSettings = 2; // bank 2: the settings block the adapter's BIOS leaves
constexpr char BiosSignature[4] = { 'A', 'D', 'P', 'T' }; // at 0xA0-0xA3 of that bank
constexpr uint8_t BiosLevelOffset = 20; // two bytes
constexpr uint8_t BiosExtraOffset = 4; // 0xA4: kept as byte 28 of the copied settings
constexpr uint8_t ScratchBytes = 64;
constexpr uint8_t ScratchHighBytes = 16;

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
    CodeRestorePointers = 0x10,
    CodeSendMessage = 0x20,
    CodeResidual = 0x30,
    CodeStatus = 0x50,
    CodeNoRequest = 0x80,
    CodeNoRequestSeen = 0x90,
    CodeBreak = 0xA0,
    CodeBreakSecond = 0xB0,
    CodeTransferChange = 0xE0,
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
constexpr uint8_t ScsiEvent2Recover = 0x08; // register 0x0B

// Register 0x11 after a reset: selection time-out, bus reset and parity interrupts.
constexpr uint8_t ScsiInterruptsEnabled = 0xA4;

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
constexpr uint32_t ScsiControlOptionsShift = 3;

// Register 0x60.
enum : uint8_t {
    SequencerLoad = 0xB1, // program memory open, sequencer held
    SequencerLoadRelease = 0xB0,
    SequencerRun = 0x30,
    SequencerBreakEnable = 0x08,
};
constexpr uint8_t BreakStop = 0x80; // register 0x68

// Register 0x93: bits that must read clear after it is written 0.
constexpr uint8_t TransferResetBusy = 0x28;
constexpr uint8_t TransferResetOlder = 0x01;

// The variant-2 on-chip EEPROM interface.
enum EepromOnChip : uint8_t {
    EepromOnChipRead = 0x65,
    EepromOnChipWrite = 0x55,
    EepromOnChipControl = 0x45, // with address 0xC0 write-enable, with 0 write-disable
    EepromOnChipEnableAddress = 0xC0,
    EepromOnChipBusy = 0x02,
};
constexpr uint32_t EepromOnChipReadPolls = 2000; // 5 microseconds apart
constexpr uint32_t EepromOnChipWritePolls = 5000;
constexpr uint8_t EepromSizeCode256 = 3; // variants 1 and 2: 256 words

// Register 0x1E. With BoardEnable set its pins drive the configuration EEPROM:
// chip select, clock and data toward it; BoardData is the EEPROM's data out.
enum : uint8_t {
    BoardData = 0x01,
    BoardDataOut = 0x02,
    BoardClock = 0x04,
    BoardChipSelect = 0x08,
    BoardReady = 0x10,
    BoardEnable = 0x20,
    BoardSelect = 0x28, // variant 2, and the cable sense of method 0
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
constexpr uint8_t ChipConfigWide = 0x02; // register 0x1F
constexpr uint8_t OwnIdMask = 0x0F; // registers 0x05 and 0x0F: the own id in bits 0-3

// Register bits the variant routines set after a reset, and the live transfer
// registers of variant 2 (register 0x04 selects a target's low or high byte).
constexpr uint8_t TransferControlAfterReset = 0x12; // register 0x01, variants 1, 2
constexpr uint8_t InterruptSetupAfterReset = 0x08; // register 0x10, variants 1, 2
constexpr uint8_t TransferSelectLow = 0x10; // register 0x04, variant 2: target | this
constexpr uint8_t TuningShiftOlder = 6; // register 0x86 bits 6-7, variant 0
// The bus has settled (variants 1, 2): register 0x1F & 0x0D == 0x08 or & 0x0C == 0x04;
// register 0x18 bit 7 changes while it settles.
constexpr uint8_t BusSettledMaskA = 0x0D;
constexpr uint8_t BusSettledA = 0x08;
constexpr uint8_t BusSettledMaskB = 0x0C;
constexpr uint8_t BusSettledB = 0x04;
constexpr uint8_t BusSenseLevel = 0x80;
constexpr uint8_t DeviceConfigEnable = 0x80; // register 0x84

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
constexpr VariantConfigBits ConfigBits[VariantCount] = { { 0x200, 0x80, 0x10000 },
                                                         { 0x4, 0x8, 0x2 },
                                                         { 0x4, 0x8, 0x2 } };

// Sequencer program memory per variant, in bytes.
constexpr uint32_t ProgramMemoryBytes[VariantCount] = { 2048, 3072, 4096 };
constexpr uint32_t InstructionBytes = 4;

// The six sequencer modes: mode 0, 4, 6 use on-chip slots (the even one of each
// variant's pair), 3, 5, 7 do not.
enum Mode : uint8_t { Mode0 = 0, Mode3 = 3, Mode4 = 4, Mode5 = 5, Mode6 = 6, Mode7 = 7, ModeListSize = 8 };
constexpr Mode Modes[] = { Mode0, Mode3, Mode4, Mode5, Mode6, Mode7 };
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
constexpr uint32_t ProgramBytes[ModeListSize] = { 1996, 0, 0, 1796, 2196, 2272, 1920, 2176 };
constexpr uint32_t CommandBlockBytes[ModeListSize] = { 64, 0, 0, 32, 64, 64, 64, 64 };
constexpr uint32_t CommandBlockBytesLarge = 64;
constexpr uint32_t CommandBlockBytesSmall = 32;

// Program entries (byte addresses, the same in every mode); a restart writes
// (entry >> 2) & 0xFF to register 0x62 and entry >> 10 to register 0x63.
constexpr uint32_t EntryIdle = 0x00;
constexpr uint32_t EntryResume = 0x08;
constexpr uint32_t EntryDelay = 0x10;
constexpr uint32_t EntryRejectResumeMode0 = 0x3F0;
constexpr uint32_t EntryRejectResumeMode3 = 0x298;
constexpr uint8_t instructionLow(uint32_t byteAddress)
{
    return uint8_t(byteAddress >> 2);
}
constexpr uint8_t instructionHigh(uint32_t byteAddress)
{
    return uint8_t(byteAddress >> 10);
}

// The sequencer-timed delay: the program counts this many units per pass.
constexpr uint16_t DelayUnits[VariantCount] = { 2000, 4000, 4000 };

// Where each mode's program keeps its variables (the program and the host
// agree on these). NoRegister: the mode has no such variable.
constexpr uint8_t NoRegister = 0xFF;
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
constexpr ModeRegisters ModeRegisterTable[ModeListSize] = {
    { 0xDF, 0xA0, 0x33, 0x33, 0x35, 0x34, 0x20, 0x30,           0x3C, 0x3A,       0x3B,
      0x44, 0x4E, 0x70, 0x4C, 0x4D, 0x5E, 0x78, { 0x76, 0x77 }, 0x79, NoRegister, NoRegister },
    {},
    {},
    { 0x20,
      0xA8,
      0x55,
      0x55,
      0x57,
      0x56,
      NoRegister,
      NoRegister,
      0x00,
      0x58,
      0x59,
      0x40,
      0x48,
      NoRegister,
      0x5A,
      0x5B,
      NoRegister,
      0x5C,
      { NoRegister, NoRegister },
      0x5E,
      NoRegister,
      NoRegister },
    { 0xDF,
      0xB0,
      0x35,
      0x35,
      0x3D,
      0x3C,
      NoRegister,
      NoRegister,
      0x20,
      0xF4,
      0xF6,
      0x3A,
      0x28,
      0x38,
      NoRegister,
      0x34,
      0x36,
      0xFA,
      { NoRegister, NoRegister },
      NoRegister,
      0x4A,
      NoRegister },
    { 0x70,
      0xB8,
      0x38,
      0x38,
      0x3A,
      0x39,
      NoRegister,
      NoRegister,
      NoRegister,
      0xF4,
      0xF6,
      0x28,
      0x29,
      NoRegister,
      NoRegister,
      0x35,
      NoRegister,
      0xFA,
      { NoRegister, NoRegister },
      NoRegister,
      0x49,
      NoRegister },
    { 0xDF,
      0xB0,
      0x35,
      0x9C,
      0x3D,
      0x3C,
      NoRegister,
      NoRegister,
      0x20,
      0xF4,
      0xF6,
      0x3A,
      0x28,
      0x38,
      NoRegister,
      0x34,
      0x36,
      0xFA,
      { NoRegister, NoRegister },
      NoRegister,
      0x4D,
      0x4A },
    { 0x70,
      0xB8,
      0x38,
      0x9C,
      0x3A,
      0x39,
      NoRegister,
      NoRegister,
      NoRegister,
      0xF4,
      0xF6,
      0x28,
      0x29,
      NoRegister,
      NoRegister,
      0x35,
      NoRegister,
      0xFA,
      { NoRegister, NoRegister },
      NoRegister,
      0x4C,
      0x49 },
};

// Where each mode's program keeps a target's transfer setting and the data
// pointer of the request on the bus, and where a command block carries its
// target's transfer setting (NoRegister: the mode has no such thing).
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
constexpr ModeTransferRegisters ModeTransferTable[ModeListSize] = {
    { NoRegister, NoRegister, NoRegister, NoRegister, NoRegister, NoRegister, NoRegister, NoRegister },
    {},
    {},
    { 0xA2, 0xBD, NoRegister, NoRegister, NoRegister, NoRegister, 0x1D, 0x01 },
    { 0xA1, 0xA3, 0xCC, 0xC8, 0x4B, NoRegister, 0x03, NoRegister },
    { 0xAC, 0xC4, 0xA4, 0xA0, 0x4B, NoRegister, 0x24, NoRegister },
    { NoRegister, NoRegister, 0xCC, 0xC8, 0x4B, NoRegister, 0x03, NoRegister },
    { NoRegister, NoRegister, 0xA4, 0xA0, 0x4A, 0x4F, 0x24, NoRegister },
};
constexpr uint8_t BankBusTarget = 1; // mode 3: the bank of its bus-target register
constexpr uint8_t BusTargetNibble = 0x0F;
constexpr uint8_t BlockFast20Bit = 0x04; // mode 3's command-block flag byte
constexpr uint8_t LiveFast20Bit = 0x04; // mode 3: register 0xA1
constexpr uint8_t RegLiveFast20 = 0xA1; // mode 3
constexpr uint8_t TransferFast20 = 0x20; // register 0x01: the target last changed runs fast-20
// Modes 6, 7: the command block's transfer byte: 1, plus these.
enum : uint8_t { BlockTransferSet = 1, BlockTransferNegotiate = 1, BlockTransferFlagged = 2 };
// Sequencer breaks: modes 0, 3 through registers 0x60, 0x67, 0x68; modes 4-7
// through the host-request register's bits 0 and 1.
constexpr uint8_t BreakCodeMode0 = 0x0D;
constexpr uint8_t BreakCodeMode3 = 0x01;
constexpr uint8_t BreakFirst = 0x01;
constexpr uint8_t BreakSecond = 0x02;
constexpr uint8_t AlternateRegister08 = 0x80; // variant 2: register 0x9F bit, and register 0x08's change bit

// The completion ring in host memory: N + 1 entries of 8 bytes, {u8 slot, ...,
// u8 phase at byte 7}; the phase the host expects changes at every wrap.
constexpr uint32_t RingEntryBytes = 8;
constexpr uint32_t RingSlotOffset = 0;
constexpr uint32_t RingPhaseOffset = 7;
constexpr uint8_t RingEmpty = 0xFF;

// The program image of each mode. The build makes placeholders of these sizes:
// a header naming family and mode and saying they are not for hardware, then
// zeros.
constexpr char PlaceholderHeaderStart[] = "U160 sequencer program, mode ";
constexpr char PlaceholderHeaderEnd[] = ", not for hardware\n";

}
