#pragma once

// The U320 chip as the layer and the host's model of it both see it: register
// indices, bit values, register modes, program memory and the placeholder
// programs. Indices from 0x100 up go through the high window.

#include <cstdint>

namespace U320 {

enum Register : uint32_t {
    RegModePointer = 0x00,
    RegInterruptStatus = 0x01,
    RegSequencerCode = 0x02,
    RegInterruptAck = 0x03,
    RegHostControl = 0x05,
    RegChannel19 = 0x19, // bit 7 (mode 0x44)
    RegOptions3D = 0x3D, // bit 5, bits 3-4 an option
    RegBusWidth = 0x4A, // bit 1 wide
    RegOwnId = 0x67, // low 4 bits
    Reg88 = 0x88, // mode 0x44
    RegPageLow = 0xA8,
    RegPageHigh = 0xA9,
    RegProgramAddressLow = 0xD4,
    RegProgramAddressHigh = 0xD5,
    RegSequencerControl = 0xD6,
    RegProgramData = 0xDA,
    RegProgramCounterLow = 0xDE,
    RegProgramCounterHigh = 0xDF,
    RegHighWindow = 0x100,
    RegInitialized = 0x143, // bit 7 clear on a late chip found uninitialized
    RegChunkAddress = 0x176, // four bytes: a program chunk's bus address
    RegChunkLength = 0x17E, // two bytes: its length
    RegPageBytes = 0x180, // the selected control-block page's 64 bytes
};
constexpr uint32_t RegisterCount = 0x200;

enum : uint8_t {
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
    ModeChannel0 = 0x00,
    ModeChannel1 = 0x11,
    ModeReset = ModeConfig, // the mode pointer after a chip reset
    InterruptTimer = 0x20, // the chip timer ran out
    InterruptLineMask = 0xDF, // status bits that drive the interrupt line
    TimerStart = 0x80, // register 0x18: start the chip timer
    FlushChannel = 0x05, // register 0x5A: flush; register 0x5D: flushed
    BusResetSeen = 0x20, // register 0x4C (mode 0x33), written 1 to clear
    BusStateFree = 0x04, // register 0x4A (mode 0x33) bits 2-3: the bus state the start waits for
    BusWide = 0x02, // register 0x4A (mode 0x33)
    InitializedBit = 0x80, // register 0x143
};
enum : uint32_t {
    RegTimerControl = 0x18,
    RegBusSignals = 0x41,
    RegScsiStatus = 0x4C, // mode 0x33
    RegChannelFlush = 0x5A,
    RegChannelFlushed = 0x5D,
    RegBreakpointLow = 0xE6,
    RegBreakpointHigh = 0xE7,
};
constexpr uint32_t CommonRegisterCount = 8; // 0x00-0x07 answer in every mode
constexpr uint16_t VendorId = 0x9005;
constexpr uint8_t LateRevisionFirst = 0x10; // from here on a chip runs the late program
constexpr uint32_t ProgramStart = 0; // where both programs begin
constexpr char PlaceholderModeDigit[2] = { '0', '2' }; // early, late

}
