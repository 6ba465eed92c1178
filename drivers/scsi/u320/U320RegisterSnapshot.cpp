#include "drivers/scsi/u320/U320RegisterSnapshot.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Eeprom.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint8_t groupModes[] = { ModeChannel0, ModeChannel1, ModeChannel2, ModeConfig };
constexpr uint32_t groupBytes = 8;
constexpr uint32_t indexGroupFirst = 0xF8;
constexpr uint32_t dmaGroupFirst = 0xA0;
constexpr uint32_t highBytes = 0x80;
constexpr uint32_t pagesWithLastByte = 256;
constexpr uint32_t pageLastByte = controlBlockPageBytes - 1;
constexpr uint16_t flag2OwnIdDefault = Flag2Uninitialized;

// The registers of mode 0x44 and 0x33 in the buffer's order.
constexpr uint8_t enablesA[] = { 0x4A, 0xAB, 0xF4, 0xF5, 0xAD };
constexpr uint8_t lateRegister5A = 0x5A;
constexpr uint8_t lateRegister66 = 0x66;
constexpr uint8_t enablesB[] = { 0x22, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2B, 0x2C, 0x30, 0x32 };
constexpr uint8_t enablesC[] = { 0x4B, 0x57, 0x4D, 0x53, 0x50, 0x51, 0x38 };
constexpr uint8_t configA[] = { 0x38, 0x39 };
constexpr uint8_t enablesD[] = { 0x88, 0x19, 0x93 };
constexpr uint8_t configB[] = { 0x3A, 0x3B, 0x3C, 0x3D };
constexpr uint8_t configC[] = { RegSequencerControl, 0xD7, RegD9, RegTimerControl, RegBusWidth };
constexpr uint32_t counter14 = 0x14;
constexpr uint32_t counter15 = 0x15;
constexpr uint8_t option3DRestart = 1; // register 0x3D before a restore that resets the chip

struct PciWord {
    uint8_t offset;
    uint32_t at;
};
constexpr PciWord pciWords[] = { { PciCommandOffset, SnapPci04 },
                                 { PciHeaderTypeOffset, SnapPci0C },
                                 { PciOptionOffset, SnapPci40 },
                                 { 0x44, SnapPci44 } };

AdapterControlBlock* adapterBlock(ChipHandle handle)
{
    return reinterpret_cast<AdapterControlBlock*>(handle);
}

uint16_t get16(uint8_t const* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t get32(uint8_t const* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool lateFamily(AdapterControlBlock const& a)
{
    return isFamily(a.pciId) && a.hw.revision >= lateRevisionFirst;
}

template <uint32_t n> void readList(Chip const& chip, uint8_t const (&list)[n], uint8_t* out)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = read8(chip, list[i]);
}

template <uint32_t n> void writeList(Chip const& chip, uint8_t const (&list)[n], uint8_t const* in)
{
    for (uint32_t i = 0; i < n; ++i)
        write8(chip, list[i], in[i]);
}

void selectPage(Chip const& chip, uint16_t page)
{
    write8(chip, RegPageLow, static_cast<uint8_t>(page));
    write8(chip, RegPageHigh, static_cast<uint8_t>(page >> 8));
}

void writeProgramCounter(Chip const& chip)
{
    uint32_t const start = chip.hw->modeRecord ? chip.hw->modeRecord->programStart : programOrigin;
    write8(chip, RegProgramCounterLow, static_cast<uint8_t>(start / instructionBytes));
    write8(chip, RegProgramCounterHigh, static_cast<uint8_t>(start / instructionBytes >> 8));
}

// The groups of mode 0x44 of the third step.
void saveEnablesFirst(AdapterControlBlock const& a, Chip const& chip, uint8_t* b)
{
    setModePointer(chip, ModeEnables);
    readList(chip, enablesA, b + SnapEnablesA);
    if (lateFamily(a)) {
        if (a.hw.modeIndex == ModeEarly)
            b[SnapLate] = read8(chip, lateRegister5A);
        b[SnapLate + 1] = read8(chip, lateRegister66);
    }
    readList(chip, enablesB, b + SnapEnablesB);
}

void restoreEnablesFirst(AdapterControlBlock const& a, Chip const& chip, uint8_t const* b)
{
    setModePointer(chip, ModeEnables);
    writeList(chip, enablesA, b + SnapEnablesA);
    if (lateFamily(a)) {
        if (a.hw.modeIndex == ModeEarly)
            write8(chip, lateRegister5A, b[SnapLate]);
        write8(chip, lateRegister66, b[SnapLate + 1]);
    }
    writeList(chip, enablesB, b + SnapEnablesB);
}

}

void saveRegisters(ChipHandle handle, uint8_t* b)
{
    AdapterControlBlock& a = *adapterBlock(handle);
    Chip const chip = chipOf(&a);
    HwContext& hw = a.hw;
    uint8_t const host = read8(chip, RegHostControl);
    uint16_t flags = 0;
    if (host & HostPause)
        flags |= SnapWasPaused;
    if (host & HostInterruptEnable)
        flags |= SnapInterruptsOn;
    if (!(host & HostPause))
        pauseSequencer(chip);
    bool const bios = detectBiosData(chip) != BiosKindNone || detectHostData(chip) == 1;
    if (bios)
        flags |= SnapBiosData;
    put16(b + SnapFlags, flags);

    uint8_t const mode = readModePointer(chip);
    setModePointer(chip, ModeConfig);
    for (uint32_t i = 0; i < highBytes; ++i)
        b[SnapHigh + i] = read8(chip, RegHighWindow + i);
    for (uint32_t m = 0; m < sizeof groupModes; ++m) {
        setModePointer(chip, groupModes[m]);
        for (uint32_t i = 0; i < groupBytes; ++i) {
            b[SnapIndexGroup + groupBytes * m + i] = read8(chip, indexGroupFirst + i);
            b[SnapDmaGroup + groupBytes * m + i] = read8(chip, dmaGroupFirst + i);
        }
    }
    saveEnablesFirst(a, chip, b);

    setModePointer(chip, ModeChannel2);
    b[SnapCompletionSize] = read8(chip, RegCompletionSize);
    put16(b + SnapCounter, rewriteRegister10(chip));
    uint8_t const low14 = read8(chip, counter14);
    uint8_t const high15 = read8(chip, counter15);
    write8(chip, counter14, low14);
    write8(chip, counter15, high15);
    put16(b + SnapPair14, static_cast<uint16_t>(high15 << 8 | low14));

    setModePointer(chip, ModeConfig);
    put16(b + SnapDelivered,
          static_cast<uint16_t>(read8(chip, RegDeliveredCount) | read8(chip, RegDeliveredCount + 1) << 8));
    if (!bios && (hw.adapterFlags2 & flag2OwnIdDefault)) {
        b[SnapOwnIds] = hw.ownId;
        b[SnapOwnIds + 1] = hw.ownId;
    } else {
        b[SnapOwnIds] = read8(chip, RegOwnId) & ownIdMask;
        b[SnapOwnIds + 1] = read8(chip, RegOwnId2) & ownIdMask;
    }
    for (PciWord const& w : pciWords)
        put32(b + w.at, pciRead32(chip, w.offset));

    setModePointer(chip, ModeEnables);
    readList(chip, enablesC, b + SnapEnablesC);
    readList(chip, enablesD, b + SnapEnablesD);
    setModePointer(chip, ModeConfig);
    readList(chip, configA, b + SnapConfigA);
    readList(chip, configB, b + SnapConfigB);
    readList(chip, configC, b + SnapConfigC);

    if (!(hw.adapterFlags2 & adapterFlagProgramLeftOut)) {
        bool const early = isEarlyRevision(hw.deviceId, hw.revision);
        write8(chip, RegProgramAddressLow, 0);
        write8(chip, RegProgramAddressHigh, 0);
        write8(chip, RegSequencerControl, early ? SequencerLoadEarly : SequencerLoadLate);
        for (uint32_t i = 0; i < programMemoryBytes; ++i)
            b[SnapProgram + i] = read8(chip, RegProgramData);
        if (early)
            write8(chip, RegSequencerControl, SequencerLoadEarlyRun);
        write8(chip, RegSequencerControl, b[SnapConfigC]);
    }

    uint8_t const pageLow = read8(chip, RegPageLow);
    uint8_t const pageHigh = read8(chip, RegPageHigh);
    for (uint32_t page = 0; page < pagesWithLastByte; ++page) {
        selectPage(chip, static_cast<uint16_t>(page));
        b[SnapPageLastBytes + page] = read8(chip, RegPageBytes + pageLastByte);
    }
    selectPage(chip, tagPage);
    for (uint32_t i = 0; i < controlBlockPageBytes; ++i)
        b[SnapTagPage + i] = read8(chip, RegPageBytes + i);
    write8(chip, RegPageLow, pageLow);
    write8(chip, RegPageHigh, pageHigh);

    writeProgramCounter(chip);
    setModePointer(chip, mode);
    writeHostControl(chip, host);
    flushRegisters(chip);
}

void restoreRegisters(ChipHandle handle, uint8_t const* b)
{
    AdapterControlBlock& a = *adapterBlock(handle);
    Chip const chip = chipOf(&a);
    HwContext& hw = a.hw;
    uint8_t const mode = readModePointer(chip);
    uint16_t const flags = get16(b + SnapFlags);
    uint8_t host = read8(chip, RegHostControl);
    if (host & (HostReset | HostStale))
        writeHostControl(chip, static_cast<uint8_t>(host & ~(HostReset | HostStale)));
    pauseSequencer(chip);
    uint8_t restored = static_cast<uint8_t>(((flags & SnapWasPaused) ? HostPause : 0)
                                            | ((flags & SnapInterruptsOn) ? HostInterruptEnable : 0));
    if (lateFamily(a) && !(host & HostReset)) {
        setModePointer(chip, ModeEnables);
        if (!(read8(chip, RegInitialized) & InitializedBit))
            restored |= HostReset;
    }

    if (!(hw.adapterFlags2 & adapterFlagProgramLeftOut)) {
        ModeRecord const* record = hw.modeRecord;
        if (record && record->stub)
            loadSequencerProgram(chip, b + SnapProgram, programMemoryBytes - record->stubBytes, record->stub,
                                 record->stubBytes);
    } else {
        loadModeProgram(chip);
    }
    pauseSequencer(chip);

    setModePointer(chip, ModeConfig);
    for (uint32_t i = 0; i < highBytes; ++i)
        write8(chip, RegHighWindow + i, b[SnapHigh + i]);
    for (uint32_t m = 0; m < sizeof groupModes; ++m) {
        setModePointer(chip, groupModes[m]);
        for (uint32_t i = 0; i < groupBytes; ++i) {
            write8(chip, indexGroupFirst + i, b[SnapIndexGroup + groupBytes * m + i]);
            write8(chip, dmaGroupFirst + i, b[SnapDmaGroup + groupBytes * m + i]);
        }
    }
    restoreEnablesFirst(a, chip, b);

    setModePointer(chip, ModeChannel2);
    uint16_t const counter = get16(b + SnapCounter);
    write8(chip, RegCounterLow, static_cast<uint8_t>(counter));
    write8(chip, RegCounterHigh, static_cast<uint8_t>(counter >> 8));
    uint16_t const pair = get16(b + SnapPair14);
    write8(chip, counter14, static_cast<uint8_t>(pair));
    write8(chip, counter15, static_cast<uint8_t>(pair >> 8));
    write8(chip, RegCompletionSize, b[SnapCompletionSize]);

    setModePointer(chip, ModeConfig);
    uint16_t const delivered = get16(b + SnapDelivered);
    write8(chip, RegDeliveredCount, static_cast<uint8_t>(delivered));
    write8(chip, RegDeliveredCount + 1, static_cast<uint8_t>(delivered >> 8));
    write8(chip, RegOwnId, b[SnapOwnIds]);
    write8(chip, RegOwnId2, b[SnapOwnIds + 1]);
    for (PciWord const& w : pciWords)
        pciWrite32(chip, w.offset, get32(b + w.at));

    setModePointer(chip, ModeEnables);
    writeList(chip, enablesC, b + SnapEnablesC);
    writeList(chip, enablesD, b + SnapEnablesD);
    setModePointer(chip, ModeConfig);
    writeList(chip, configA, b + SnapConfigA);
    if (restored & HostReset)
        write8(chip, configB[3], option3DRestart);
    writeList(chip, configB, b + SnapConfigB);
    writeList(chip, configC, b + SnapConfigC);

    writeTermination(chip);
    for (uint8_t t = 0; t < targetsMax; ++t)
        writeTransferSettings(chip, t, &hw.targets[t].set[SetChip]);

    setModePointer(chip, ModeConfig);
    uint8_t const pageLow = read8(chip, RegPageLow);
    uint8_t const pageHigh = read8(chip, RegPageHigh);
    selectPage(chip, tagPage);
    for (uint32_t i = 0; i < controlBlockPageBytes; ++i)
        write8(chip, RegPageBytes + i, b[SnapTagPage + i]);
    for (uint32_t page = 0; page < pagesWithLastByte; ++page) {
        selectPage(chip, static_cast<uint16_t>(page));
        write8(chip, RegPageBytes + pageLastByte, b[SnapPageLastBytes + page]);
    }
    write8(chip, RegPageLow, pageLow);
    write8(chip, RegPageHigh, pageHigh);

    writeProgramCounter(chip);
    setModePointer(chip, mode);
    writeHostControl(chip, restored);
    flushRegisters(chip);
}

}
