#include "drivers/scsi/u160/U160ConfigMemory.h"
#include "drivers/scsi/chiplayer/ConfigMemory.h"
#include "drivers/scsi/chiplayer/SerialEeprom.h"
#include "drivers/scsi/u160/U160Eeprom.h"
#include "drivers/scsi/u160/U160Scan.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

using namespace ChipLayer;

static_assert(AdSenseCables == configFlagSenseTermination && AdTermLow == configFlagTermLow
              && AdTermHigh == configFlagTermHigh && AdParity == configFlagParity
              && AdResetRecovery == configFlagResetBus);
static_assert(SetFast20Allowed == configSetFast && SetTagged == configSetTagged && WantedSync == configWantedSync
              && WantedWide == configWantedWide);

namespace {

constexpr uint32_t configLayoutShift = 10;
constexpr uint32_t configLayoutMask = 3;
enum : uint32_t { LayoutWhole = 0, LayoutShared = 2 };
// Layout 0: the area starts at this word and spans the memory.
constexpr uint32_t wholeAreaStart = 64;
// Layout 2: three areas of this many words from word 192, one per pair of
// PCI device numbers.
constexpr uint32_t sharedAreaWords = 21;
constexpr uint32_t sharedAreaStart = 192;
constexpr uint32_t sharedDevices[3][2] = { { 1, 4 }, { 2, 8 }, { 3, 12 } };
enum : uint32_t { AreaFound = 0, AreaNone = 2 };

// The BIOS's per-target values in scratch: setting bytes, fast bits, tagged-off
// bits, and (variants 1, 2) offset bytes.
enum : uint8_t { ScratchSettings = 0, ScratchFast = 16, ScratchNoTag = 18, ScratchOffsets = 64 };
constexpr uint8_t biosOffsetBits = 0x0F; // variant 0: the setting's offset
constexpr uint8_t biosRateBits = 0xF0;
constexpr uint8_t biosOffsetNewer = 0x7F; // variants 1, 2: the offset byte
constexpr uint8_t biosWideNewer = 0x80;
constexpr uint32_t offsetShift = 8;

bool family789x(Hw const* hw)
{
    return (hw->chipId & chipFamilyMask) == Family7890;
}

uint32_t blockStart(AdapterBlock* a)
{
    return configBlockStart(a->hardware.chipId, family789x(&a->hardware), a->adapterLocation[LocationDevice],
                            a->adapterLocation[LocationFunction]);
}

bool validFor(Hw const* hw, uint16_t const* words)
{
    return validConfigBlock(words) && configByte(words, ConfigTargetWords) == hw->targetCount;
}

void setFlag(TargetSettings& s, uint16_t bit, bool on)
{
    s.flags = on ? uint16_t(s.flags | bit) : uint16_t(s.flags & ~bit);
}

}

uint32_t configLayoutCode(Hw const* hw)
{
    return (hw->configMemoryWord >> configLayoutShift) & configLayoutMask;
}

uint32_t readConfigMemory(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    a->scanMask = scanMaskAll;
    uint16_t w[configBlockWords] = {};
    if (a->callbacks.ReadSettingsHook && a->callbacks.ReadSettingsHook(a->moduleContext, w, 0u, configBlockBytes) == 0
        && validFor(hw, w)) {
        applyConfigBlock(hw, w, biosSettingsPresent(a));
        return 0;
    }
    // The board's address with each width in turn; after two failures the
    // width found at the start is in force again. (Variant 2 reads through its
    // on-chip interface already: it has no further way to try.)
    uint32_t const start = blockStart(a);
    for (uint32_t attempt = 0; attempt < 2; ++attempt) {
        if (readEepromWords(hw, w, start, configBlockWords) == 0 && validFor(hw, w)) {
            applyConfigBlock(hw, w, biosSettingsPresent(a));
            return 0;
        }
        hw->configAddressWidth = hw->configAddressWidth == EepromWidth6 ? EepromWidth8 : EepromWidth6;
    }
    return 1;
}

bool biosSettingsPresent(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    if (hw->adapterFlags2 & Ad2ChipResetFound)
        return false;
    uint8_t slot[biosSlotBytes];
    readBankedRegisters(hw, slot, bankBiosSettings, 0, biosSlotBytes);
    if (biosSlotPresent(slot)) {
        takeBiosDriveMap(a, slot);
        return true;
    }
    if (hw->variantIndex == Variant0)
        return false;
    uint8_t registers[biosRegisterCount];
    readScratch(hw, uint8_t(biosRegistersFirst - RegScratch), biosRegisterCount, registers);
    return biosRegistersPresent(registers);
}

void takeBiosSettings(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    uint8_t settings[targetsMax];
    uint8_t fast[2];
    uint8_t noTag[2];
    uint8_t offsets[targetsMax] = {};
    readScratch(hw, ScratchSettings, targetsMax, settings);
    readScratch(hw, ScratchFast, 2, fast);
    readScratch(hw, ScratchNoTag, 2, noTag);
    if (hw->variantIndex != Variant0)
        readScratch(hw, ScratchOffsets, targetsMax, offsets);
    bool const keepWanted = hw->adapterFlags2 & Ad2ConfigNoBios;
    bool const special = hw->subsystemVendorMatch;
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetSettings& s = hw->targetSettings[t];
        uint8_t const v = settings[t];
        uint8_t const o = offsets[t];
        if (hw->variantIndex == Variant0) {
            if (v & biosOffsetBits)
                s.flags |= SetSyncInForce;
            if (!keepWanted)
                s.wanted = uint8_t((v & biosRateBits) + (v & biosOffsetBits ? 1 : 0));
        } else if (!special) {
            if (o & biosOffsetNewer)
                s.flags |= SetSyncInForce;
            if (!keepWanted) {
                s.wanted = uint8_t((v & biosWideNewer) + (o & biosOffsetNewer ? 1 : 0));
                s.rateCode = s.rateCopy = v;
                s.maxOffset = s.offsetCopy = o;
                if (!(v & RateSingleTransition))
                    s.flags |= SetPprAllowed;
                s.current = TransferWord(o << offsetShift | v);
            }
        } else if (!keepWanted) {
            s.current = TransferWord(o << offsetShift | v);
        }
        if (!special)
            s.flags &= uint16_t(~SetWideInForce);
        uint16_t const bit = uint16_t(1u << (t % 8));
        setFlag(s, SetTagged, !(noTag[t / 8] & bit));
        if (!keepWanted)
            setFlag(s, SetFast20Allowed, fast[t / 8] & bit);
    }
    hw->adapterFlags = uint16_t((hw->adapterFlags & ~AdResetRecovery) | AdRescan);
    for (TargetSettings& s : hw->targetSettings)
        s.flags &= uint16_t(~SetRenegotiate);
}

uint32_t configArea(AdapterBlock* a, uint32_t* offset, uint32_t* length)
{
    Hw* hw = &a->hardware;
    uint32_t areaStart = 0;
    uint32_t areaWords = 0;
    uint16_t w[configBlockWords];
    if (readEepromWords(hw, w, blockStart(a), configBlockWords) == 0) {
        uint32_t const device = a->adapterLocation[LocationDevice];
        switch (configLayoutCode(hw)) {
        case LayoutWhole:
            areaStart = wholeAreaStart;
            areaWords = eepromWordCount(hw);
            break;
        case LayoutShared:
            for (uint32_t i = 0; i < 3; ++i)
                if (device == sharedDevices[i][0] || device == sharedDevices[i][1]) {
                    areaStart = sharedAreaStart + i * sharedAreaWords;
                    areaWords = sharedAreaWords;
                }
            break;
        default:
            break;
        }
    }
    if (offset)
        *offset = areaStart;
    if (length)
        *length = areaWords;
    return areaWords ? AreaFound : AreaNone;
}

}
