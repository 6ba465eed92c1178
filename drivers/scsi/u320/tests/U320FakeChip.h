#pragma once

#include "drivers/scsi/u320/U320Sequencer.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstring>
#include <utility>
#include <vector>

namespace U320::Testing {

// A register file with the sequencer's program memory and a stub that copies
// a chunk from the bus address in the chunk registers to the program address.
struct FakeChip {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    uint8_t reg[0x200] = {};
    uint8_t program[programMemoryBytes] = {};
    uint32_t programAddress = 0; // bytes
    std::vector<uint32_t> chunkAt; // program address of each chunk
    uint32_t failingChunk = ~0u;
    bool silent = false;
    uint32_t stubAt = 0;
    uint32_t timerRuns = 0;
    uint8_t stuckStatus = 0; // interrupt status bits no acknowledge clears
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    uint32_t pageCount = 512; // control-block pages; higher page numbers mirror
    std::vector<uint8_t> pages = std::vector<uint8_t>(512 * 64);

    uint8_t* pageByte(uint32_t r)
    {
        uint32_t const page = (reg[RegPageHigh] << 8 | reg[RegPageLow]) % pageCount;
        return &pages[page * 64 + r - RegPageBytes];
    }

    uint8_t read(uint32_t r)
    {
        if (r >= RegPageBytes && r < RegPageBytes + 64)
            return *pageByte(r);
        if (r == RegBoardControl)
            return reg[r] | 0x80; // the board port is always ready
        if (r == RegInterruptStatus)
            return reg[r] | stuckStatus;
        return reg[r];
    }

    void write(uint32_t r, uint8_t v)
    {
        writes.emplace_back(r, v);
        if (r >= RegPageBytes && r < RegPageBytes + 64) {
            *pageByte(r) = v;
            return;
        }
        if (r == RegProgramData) {
            program[programAddress] = v;
            programAddress = (programAddress + 1) % programMemoryBytes;
            return;
        }
        if (r == RegInterruptAck) {
            reg[RegInterruptStatus] &= ~v;
            return;
        }
        if (r == RegBusEvents) { // a written bit clears
            reg[r] &= ~v;
            return;
        }
        if (r == RegTimerControl && (v & TimerStart) == TimerStart) {
            ++timerRuns;
            reg[RegInterruptStatus] |= InterruptTimer; // the chip timer ends at once
        }
        reg[r] = v;
        if (r == RegProgramAddressLow || r == RegProgramAddressHigh)
            programAddress = (reg[RegProgramAddressHigh] << 10) | (reg[RegProgramAddressLow] << 2);
        if (r == RegHostControl && !(v & HostPause))
            runStub();
    }

    void runStub()
    {
        uint32_t const pc = (reg[RegProgramCounterHigh] << 10) | (reg[RegProgramCounterLow] << 2);
        if (silent || pc != stubAt)
            return;
        uint32_t bus = 0;
        for (int i = 3; i >= 0; --i)
            bus = bus << 8 | reg[RegChunkAddress + i];
        uint32_t const len = reg[RegChunkLength] | reg[RegChunkLength + 1] << 8;
        chunkAt.push_back(programAddress);
        if (programAddress + len > programMemoryBytes)
            return;
        memcpy(program + programAddress, reinterpret_cast<uint8_t const*>(uintptr_t(bus)), len);
        programAddress += len;
        reg[RegInterruptStatus] |= InterruptSequencer;
        reg[RegSequencerCode] = chunkAt.size() - 1 == failingChunk ? 2 : SequencerCodeChunkLoaded;
        reg[RegHostControl] |= HostPause;
    }
};

inline FakeChip* fake;
inline uint32_t delays;

inline uint8_t read8Fake(IoHandle h, uint32_t r)
{
    return fake->read(h.base + r);
}
inline void write8Fake(IoHandle h, uint32_t r, uint8_t v)
{
    fake->write(h.base + r, v);
}
inline uint32_t busAddressFake(OsmAdapterContext*, uint32_t, void* address)
{
    return uint32_t(uintptr_t(address));
}
inline uint32_t pciConfig[0x40];
inline uint32_t pciRead32Fake(OsmAdapterContext*, uint32_t offset)
{
    return pciConfig[offset / 4];
}
inline void pciWrite32Fake(OsmAdapterContext*, uint32_t offset, uint32_t value)
{
    pciConfig[offset / 4] = value;
}
inline void delayFake(OsmAdapterContext*, uint32_t)
{
    ++delays;
}

struct Load {
    FakeChip chip;
    HwContext hw = {};
    RegisterAccess access = {};
    OsmCallbacks callbacks = {};
    std::vector<uint8_t> controlBlocks;
    std::vector<uint8_t> image;
    uint8_t stub[loaderStubBytes];

    Load(uint16_t deviceId, uint8_t revision, uint16_t n, uint32_t imageBytes)
        : controlBlocks(n * controlBlockRecordBytes, 0xEE)
        , image(imageBytes)
    {
        fake = &chip;
        delays = 0;
        hw.deviceId = deviceId;
        hw.revision = revision;
        hw.controlBlocks = n;
        hw.modePointerCache = 0xFF;
        access.kind = AccessPorts;
        access.handle2.base = RegHighWindow;
        access.Read8 = read8Fake;
        access.Write8 = write8Fake;
        callbacks.GetBusAddress = busAddressFake;
        callbacks.DelayMicroseconds = delayFake;
        callbacks.PciRead32 = pciRead32Fake;
        callbacks.PciWrite32 = pciWrite32Fake;
        memset(pciConfig, 0, sizeof pciConfig);
        pciConfig[0] = uint32_t(deviceId) << 16 | 0x9005;
        pciConfig[2] = revision;
        for (uint32_t i = 0; i < imageBytes; ++i)
            image[i] = uint8_t(i * 7 + 1);
        for (uint32_t i = 0; i < loaderStubBytes; ++i)
            stub[i] = uint8_t(0xA0 + i);
        chip.stubAt = programMemoryBytes - loaderStubBytes;
        chip.reg[RegModePointer] = 0x22;
        chip.reg[RegSequencerControl] = 0x5A;
        chip.reg[RegHostControl] = HostPause | HostInterruptEnable;
        for (uint32_t r : { 0x4B, 0x57, 0x4D, 0x50, 0x51, 0x54, 0x55 })
            chip.reg[r] = uint8_t(r);
    }

    Chip chipOf() { return { &hw, &access, &callbacks, controlBlocks.data() }; }

    uint8_t run()
    {
        return loadSequencerProgram(chipOf(), image.data(), uint32_t(image.size()), stub, loaderStubBytes);
    }
};

}
