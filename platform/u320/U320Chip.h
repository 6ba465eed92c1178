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
    RegCounterLow = 0x10, // mode 0x22, 16 bits
    RegCounterHigh = 0x11,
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
    RegOwnId = 0x67, // low 4 bits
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
    RegHighWindow = 0x100,
    RegHost104 = 0x104,
    RegHost105 = 0x105,
    RegHost107 = 0x107,
    RegInitialized = 0x143, // bit 7 clear on a late chip found uninitialized
    RegHost144 = 0x144,
    RegChunkAddress = 0x176, // four bytes: a program chunk's bus address
    RegChunkLength = 0x17E, // two bytes: its length
    RegPageBytes = 0x180, // the selected control-block page's 64 bytes
    RegHostErrors19A = 0x19A,
    RegHostErrors19B = 0x19B,
    RegHostErrors19D = 0x19D,
};
constexpr uint32_t RegisterCount = 0x200;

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
constexpr uint32_t ProgramMemoryBytes = 8192;
constexpr uint32_t InstructionBytes = 4;
constexpr uint32_t ControlBlockPageBytes = 64;
constexpr uint32_t ControlBlockPagesMax = 512;

// The program image of each mode and the loader stub. The build makes
// placeholders of these sizes: a header naming family and mode and saying they
// are not for hardware, then zeros.
constexpr uint32_t ProgramBytesEarly = 4296;
constexpr uint32_t ProgramBytesLate = 4244;
constexpr uint32_t LoaderStubBytes = 20;
constexpr char PlaceholderHeaderStart[] = "U320 sequencer program, mode ";
constexpr char PlaceholderHeaderEnd[] = ", not for hardware\n";
// The placeholder stub: this text, the mode's digit and a newline.
constexpr char PlaceholderStubStart[] = "U320 loader stub m";
static_assert(sizeof PlaceholderStubStart - 1 + 2 == LoaderStubBytes);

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
constexpr uint32_t CommonRegisterCount = 8; // 0x00-0x07 answer in every mode
constexpr uint16_t VendorId = 0x9005;
constexpr uint8_t LateRevisionFirst = 0x10; // from here on a chip runs the late program
constexpr uint32_t ProgramStart = 0; // where both programs begin
constexpr char PlaceholderModeDigit[2] = { '0', '2' }; // early, late

}
