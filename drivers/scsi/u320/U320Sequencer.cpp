#include "drivers/scsi/u320/U320Sequencer.h"

namespace U320 {

namespace {

constexpr uint32_t savedEnableRegisters[] = { 0x4B, 0x57, 0x4D, 0x50, 0x51, 0x54, 0x55 };
constexpr uint32_t savedCount = sizeof savedEnableRegisters / sizeof savedEnableRegisters[0];

// A byte address of program memory in a register pair, in instruction units.
void writeProgramAddress(Chip const& chip, uint32_t low, uint32_t address)
{
    write8(chip, low, static_cast<uint8_t>(address >> 2));
    write8(chip, low + 1, static_cast<uint8_t>(address >> 10));
}

void delay(Chip const& chip)
{
    chip.callbacks->DelayMicroseconds(chip.hw->context, sequencerWaitMicroseconds);
}

void selectPage(Chip const& chip, uint32_t page)
{
    write8(chip, RegPageLow, static_cast<uint8_t>(page));
    write8(chip, RegPageHigh, static_cast<uint8_t>(page >> 8));
}

constexpr uint8_t pageMarker[4] = { 0xDD, 0x66, 0xAA, 0x55 };

bool pageShowsMarker(Chip const& chip)
{
    for (uint32_t i = 0; i < 4; ++i)
        if (read8(chip, RegPageBytes + i) != pageMarker[i])
            return false;
    return true;
}

bool waitForChunk(Chip const& chip)
{
    for (PollLimit limit(sequencerWaitDelays); limit.another();) {
        if (read8(chip, RegInterruptStatus) & InterruptSequencer) {
            // Acknowledged whatever the code, so the next chunk's wait sees its own report.
            bool const loaded = read8(chip, RegSequencerCode) == SequencerCodeChunkLoaded;
            write8(chip, RegInterruptAck, InterruptSequencer);
            return loaded;
        }
        delay(chip);
    }
    return false;
}

}

bool isEarlyRevision(uint16_t deviceId, uint8_t revision)
{
    uint16_t const c = deviceId & chipClassMask;
    return revision < lateRevisionFirst
        && ((c == chipClassB && revision >= 2) || (c == chipClassA && revision >= revisionMin));
}

bool isLateRevision(uint16_t deviceId, uint8_t revision)
{
    uint16_t const c = deviceId & chipClassMask;
    return (c == chipClassA || c == chipClassB) && revision >= lateRevisionFirst;
}

bool isReadBackChip(uint16_t deviceId, uint8_t revision)
{
    uint16_t const c = deviceId & chipClassMask;
    return (c == chipClassB && revision >= 2) || (c == chipClassA && revision >= revisionMin);
}

bool modeForAdapter(uint32_t pciId, uint8_t revision, SequencerMode* mode)
{
    if (!isFamily(pciId) || revision < revisionMin)
        return false;
    *mode = revision >= lateRevisionFirst ? ModeLate : ModeEarly;
    return true;
}

uint8_t read8(Chip const& chip, uint32_t reg)
{
    RegisterAccess const& a = *chip.access;
    if (reg < RegHighWindow || a.kind == AccessMemory)
        return a.Read8(a.handle1, reg);
    return a.Read8(a.handle2, reg - RegHighWindow);
}

void write8(Chip const& chip, uint32_t reg, uint8_t value)
{
    RegisterAccess const& a = *chip.access;
    if (reg < RegHighWindow || a.kind == AccessMemory)
        a.Write8(a.handle1, reg, value);
    else
        a.Write8(a.handle2, reg - RegHighWindow, value);
}

uint8_t readModePointer(Chip const& chip)
{
    chip.hw->modePointerCache = read8(chip, RegModePointer);
    return chip.hw->modePointerCache;
}

uint8_t setModePointer(Chip const& chip, uint8_t mode)
{
    if (chip.hw->modePointerCache == mode)
        return 0;
    write8(chip, RegModePointer, mode);
    if (isReadBackChip(chip.hw->deviceId, chip.hw->revision)) {
        for (PollLimit limit(sequencerWaitDelays); read8(chip, RegModePointer) != mode;) {
            if (!limit.another())
                return LoadFailed;
            delay(chip);
        }
    }
    chip.hw->modePointerCache = mode;
    return 0;
}

uint8_t writeHostControl(Chip const& chip, uint8_t value)
{
    write8(chip, RegHostControl, value);
    bool const pause = value & HostPause;
    for (PollLimit limit(sequencerWaitDelays); limit.another();) {
        if (bool(read8(chip, RegHostControl) & HostPause) == pause)
            return 0;
        if (!pause && (read8(chip, RegInterruptStatus) & HostWakeBits))
            return 0;
        delay(chip);
    }
    return 1;
}

uint8_t pauseSequencer(Chip const& chip)
{
    return writeHostControl(chip, read8(chip, RegHostControl) | HostPause);
}

uint16_t probeControlBlockRam(Chip const& chip)
{
    uint8_t const host = read8(chip, RegHostControl);
    bool const paused = !(host & HostPause);
    if (paused)
        pauseSequencer(chip);
    uint8_t const m0 = readModePointer(chip);
    setModePointer(chip, ModeConfig);

    uint8_t const pageHigh = read8(chip, RegPageHigh);
    uint8_t const pageLow = read8(chip, RegPageLow);
    uint32_t const last = controlBlockPagesMax - 1;
    selectPage(chip, last);
    uint8_t saved[4];
    for (uint32_t i = 0; i < 4; ++i) {
        saved[i] = read8(chip, RegPageBytes + i);
        write8(chip, RegPageBytes + i, pageMarker[i]);
    }
    // A page that shows the marker mirrors the last one: the chip has fewer pages.
    uint32_t p = last;
    selectPage(chip, last >> 1);
    while (p != 0 && pageShowsMarker(chip)) {
        p >>= 1;
        selectPage(chip, p >> 1);
    }
    selectPage(chip, p);
    for (uint32_t i = 0; i < 4; ++i)
        write8(chip, RegPageBytes + i, saved[i]);
    write8(chip, RegPageLow, pageLow);
    write8(chip, RegPageHigh, pageHigh);

    uint32_t pages = controlBlockPagesMax;
    if (p != last) {
        pages = 1;
        while (pages * 2 <= p + 2)
            pages *= 2;
        --pages;
    }
    setModePointer(chip, m0);
    if (paused)
        writeHostControl(chip, host);
    return static_cast<uint16_t>(pages);
}

void sizeControlBlocks(Chip const& chip)
{
    uint16_t const pages = probeControlBlockRam(chip);
    chip.hw->controlBlocks = pages;
    chip.hw->pageCount = pages;
    if (pages == controlBlockPagesMax)
        chip.hw->adapterFlags |= adapterFlagAllControlBlocks;
}

void writeBusAddress(Chip const& chip, uint32_t reg, void* address)
{
    uint32_t bus = chip.callbacks->GetBusAddress(chip.hw->context, 1, address);
    for (uint32_t i = 0; i < 4; ++i, bus >>= 8)
        write8(chip, reg + i, static_cast<uint8_t>(bus));
}

uint8_t loadSequencerProgram(Chip const& chip, uint8_t const* image, uint32_t size, uint8_t const* stub,
                             uint32_t stubBytes)
{
    bool const early = isEarlyRevision(chip.hw->deviceId, chip.hw->revision);
    uint8_t const m0 = readModePointer(chip);
    uint8_t const control = read8(chip, RegSequencerControl);
    uint8_t const host = read8(chip, RegHostControl);

    setModePointer(chip, ModeEnables);
    uint8_t saved[savedCount];
    for (uint32_t i = 0; i < savedCount; ++i) {
        saved[i] = read8(chip, savedEnableRegisters[i]);
        write8(chip, savedEnableRegisters[i], 0);
    }
    write8(chip, RegInterruptAck, LoadAckAll);

    // The stub sits at the end of program memory.
    setModePointer(chip, ModeConfig);
    uint32_t const stubAt = programMemoryBytes - stubBytes;
    writeProgramAddress(chip, RegProgramAddressLow, stubAt);
    write8(chip, RegSequencerControl, early ? SequencerLoadEarly : SequencerLoadLate);
    for (uint32_t i = 0; i < stubBytes; ++i)
        write8(chip, RegProgramData, stub[i]);
    if (early)
        write8(chip, RegSequencerControl, SequencerLoadEarlyRun);

    uint32_t chunk = uint32_t(chip.hw->controlBlocks) * controlBlockRecordBytes;
    if (early && chunk > earlyChunkMax)
        chunk = earlyChunkMax;
    uint8_t result = 0;
    if (chunk == 0)
        result = LoadFailed;
    for (uint32_t off = 0; chunk != 0 && off < size; off += chunk) {
        uint32_t const len = size - off < chunk ? size - off : chunk;
        __builtin_memcpy(chip.controlBlockMemory, image + (off & ~3u), len / 4 * 4);
        if (early)
            writeProgramAddress(chip, RegProgramAddressLow, off);
        writeBusAddress(chip, RegChunkAddress, chip.controlBlockMemory);
        write8(chip, RegChunkLength, static_cast<uint8_t>(len));
        write8(chip, RegChunkLength + 1, static_cast<uint8_t>(len >> 8));
        writeProgramAddress(chip, RegProgramCounterLow, stubAt);
        writeHostControl(chip, host & ~(HostPause | HostInterruptEnable));
        if (!waitForChunk(chip))
            result = LoadFailed;
    }

    setModePointer(chip, ModeEnables);
    for (uint32_t i = 0; i < savedCount; ++i)
        write8(chip, savedEnableRegisters[i], saved[i]);
    writeHostControl(chip, host);
    for (uint32_t i = 0; i < chunk; ++i)
        chip.controlBlockMemory[i] = 0;
    write8(chip, RegSequencerControl, control);
    setModePointer(chip, m0);
    return result;
}

}
