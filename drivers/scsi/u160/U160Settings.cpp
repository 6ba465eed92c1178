#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Start.h"

namespace U160 {

namespace {

constexpr uint16_t codeMethod0Narrow = 0x7887; // has no second wide cable bit
constexpr uint16_t codeHighAlways = 0x7888;
constexpr uint8_t senseSelectB = 0x08;
// Register 0x1D values of the method-0 sense sequence.
enum : uint8_t { Sense0Strobe = 0x10, Sense0Read = 0x04, Sense0Second = 0x30, Sense0SecondRead = 0x20 };
constexpr uint8_t sense0Bit7 = 0x80;
constexpr uint8_t sense0Bit6 = 0x40;
// Method 1.
constexpr uint8_t boardOptionsClear = 0xDF;
constexpr uint8_t boardOptionsSet = 0x10;
constexpr uint8_t boardDataSense = 0x0C;
constexpr uint8_t sense1Bit5 = 0x20;
constexpr uint8_t sense1Bit6 = 0x40;
// Method 2.
constexpr uint8_t sense2Start = 0x02;

enum CableMethod : uint8_t { Method0 = 0, Method1 = 1, Method2 = 2 };

constexpr uint8_t queueLimitSecond = queueLimitBInitial;

// adapterFlags2 bits the settings show.
enum : uint16_t { Ad2TuningSplit = 0x0010, Ad2ModeHooksShown = 0x0008 };
constexpr uint8_t tuningNibble = 0x0F;
constexpr uint8_t digitZero = '0';
constexpr uint8_t busDigitsFrom = 255;
constexpr uint8_t slotDigitsFrom = 31;
constexpr uint32_t baseIoBit = 0x01;
constexpr char hexDigitChars[] = "0123456789ABCDEF";
constexpr uint8_t scsiControlSettings = ScsiControlParity | ScsiControlOptions;
constexpr uint32_t settingsToScsiControlShift = 1; // flags 0x000C to register 0x02 bits 0x18

void decimalDigits(char* to, uint32_t count, uint32_t value)
{
    for (uint32_t i = count; i > 0; --i, value /= 10)
        to[i - 1] = char(digitZero + value % 10);
}

uint16_t flagIf(bool on, uint16_t flag)
{
    return on ? flag : 0;
}

}

void fillTargetSettings(void* settings, Hw* hw)
{
    AdapterSettings* s = static_cast<AdapterSettings*>(settings);
    fillTargetEntries(hw, { s->targets, &s->settingsFlags, &s->slowestSpeed });
}

void applyTargetSettings(void* settings, Hw* hw)
{
    applyTargetEntries(hw, static_cast<AdapterSettings*>(settings)->targets);
}

void fillAdapterSettings(AdapterSettings* s, Hw* hw)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    AdapterBlock* a = adapterOf(hw);
    bool const wide = hw->read(RegChipConfig) & chipConfigWide;
    s->busKind = wide ? BusKindWide : BusKindNarrow;
    s->idBits |= hw->ownId;
    for (uint32_t i = 0; i < identityBytes; ++i)
        s->identity[i] = identityDefault[i];
    uint16_t const device = uint16_t(a->pciId >> 16);
    for (uint32_t i = 0; i < sizeof(s->deviceDigits); ++i)
        s->deviceDigits[i] = char(digitZero + (device >> (12 - 4 * i) & 0xF));
    decimalDigits(s->busDigits, sizeof(s->busDigits),
                  uint8_t(busDigitsFrom - uint8_t(a->adapterLocation[LocationBus])));
    decimalDigits(s->slotDigits, sizeof(s->slotDigits),
                  uint8_t(slotDigitsFrom - uint8_t(a->adapterLocation[LocationDevice])));
    uint32_t const base = pciRead(hw, PciBase) & ~baseIoBit;
    for (uint32_t i = 0; i < sizeof(s->baseDigits); ++i)
        s->baseDigits[i] = hexDigitChars[base >> (28 - 4 * i) & 0xF];
    s->textPad[0] = s->textPad[1] = ' ';
    s->ownId = hw->ownId;
    uint16_t f = flagIf(hw->adapterFlags & AdParity, SettingsParity)
        | uint16_t((hw->adapterFlags & AdOptions) >> settingsOptionsShift)
        | flagIf(hw->adapterFlags2 & Ad2ModeHooksShown, SettingsModeHooks)
        | flagIf(hw->adapterFlags2 & Ad2TuningSplit, SettingsTuningSplit);
    if (hw->variantIndex == Variant0) {
        s->tuning[0] = hw->tuning;
    } else if (f & SettingsTuningSplit) {
        s->tuning[1] = uint8_t(hw->tuning >> 4);
        s->tuning[2] = uint8_t(hw->tuning & tuningNibble);
    } else {
        s->tuning[0] = uint8_t(hw->tuning & tuningNibble);
    }
    f |= flagIf(wide, SettingsWide);
    ModeTable const* m = hw->modeTable;
    for (uint32_t t = 0; t < targetsMax; ++t) {
        SettingsTargetEntry& e = s->targets[t];
        e.rawTransfer = m->getTargetTransfer ? m->getTargetTransfer(hw, uint8_t(t)) : 0;
        bool const fast = m->isFast20Enabled && m->isFast20Enabled(hw, uint8_t(t));
        e.entryFlags = fast ? uint16_t(e.entryFlags | EntryFast20) : uint16_t(e.entryFlags & ~EntryFast20);
    }
    f |= flagIf(hw->settingsBits & SbHeldInReset, SettingsHeldInReset);
    s->settingsFlags = f;
    if (hw->variantTable->fillTargetSettings)
        hw->variantTable->fillTargetSettings(s, hw);
    f = s->settingsFlags;
    f |= flagIf(hw->settingsBits & SbModeHooks, SettingsHooksTaken);
    s->modeHookA = hw->modeHookA;
    s->modeHookB = hw->modeHookB;
    f |= flagIf(hw->adapterFlags & AdEnable, SettingsEnable);
    f |= flagIf(hw->adapterFlags2 & Ad2EnableMirror, SettingsEnableMirror);
    s->settingsFlags = uint16_t(f & ~SettingsTargetsOnly);
    restoreRunState(hw, here, control);
}

void applyAdapterSettings(AdapterSettings const* s, Hw* hw)
{
    uint8_t control;
    bool const here = pauseIfRunning(hw, &control);
    uint16_t const f = s->settingsFlags;
    if (!(f & SettingsTargetsOnly)) {
        hw->ownId = s->ownId & ownIdMask;
        hw->write(hw->variantTable->ownIdRegister, hw->ownId);
        if (hw->variantIndex == Variant0) {
            hw->tuning = s->tuning[0];
        } else {
            bool const split = f & SettingsTuningSplit;
            hw->adapterFlags2 = split ? uint16_t(hw->adapterFlags2 | Ad2TuningSplit)
                                      : uint16_t(hw->adapterFlags2 & ~Ad2TuningSplit);
            uint8_t const high = split ? s->tuning[1] : s->tuning[0];
            uint8_t const low = split ? s->tuning[2] : s->tuning[0];
            hw->tuning = uint8_t((high & tuningNibble) << 4 | (low & tuningNibble));
        }
        hw->variantTable->writeTuning(hw);
        bool const enable = f & SettingsEnable;
        hw->adapterFlags = enable ? uint16_t(hw->adapterFlags | AdEnable) : uint16_t(hw->adapterFlags & ~AdEnable);
        uint8_t const config = hw->read(RegDeviceConfig);
        hw->write(RegDeviceConfig,
                  enable ? uint8_t(config | deviceConfigEnable) : uint8_t(config & ~deviceConfigEnable));
        uint8_t const wanted = uint8_t(((f & SettingsParity) ? ScsiControlParity : 0)
                                       | ((f & SettingsOptions) << settingsToScsiControlShift));
        hw->write(RegScsiControl, uint8_t((hw->read(RegScsiControl) & ~scsiControlSettings) | wanted));
        hw->adapterFlags = uint16_t((hw->adapterFlags & ~(AdParity | AdOptions)) | ((f & SettingsParity) ? AdParity : 0)
                                    | ((f & SettingsOptions) << settingsOptionsShift));
        if (hw->settingsBits & SbModeHooks) {
            hw->modeHookA = s->modeHookA;
            hw->modeHookB = s->modeHookB;
            if (hw->modeTable->setModeHookA)
                hw->modeTable->setModeHookA(hw, hw->modeHookA);
            if (hw->modeTable->setModeHookB)
                hw->modeTable->setModeHookB(hw, hw->modeHookB);
        }
    }
    if (hw->variantTable->applyTargetSettings)
        hw->variantTable->applyTargetSettings(const_cast<AdapterSettings*>(s), hw);
    restoreRunState(hw, here, control);
}

uint8_t readCableSense(Hw* hw)
{
    uint8_t const saved = hw->read(RegBoardControl);
    uint8_t const select = hw->variantIndex == Variant2 ? BoardSelect : BoardEnable;
    hw->write(RegBoardControl, select);
    if (hw->variantTable->waitPortReady)
        hw->variantTable->waitPortReady(hw);
    uint8_t const b = (hw->chipId & chipFamilyMask) == Family7890 && adapterFunction(hw) == 0 ? 0 : senseSelectB;
    bool const wide = hw->read(RegChipConfig) & chipConfigWide;
    uint8_t result = 0;
    switch ((hw->chipFlags & ChCableMethod) >> chCableMethodShift) {
    case Method0: {
        hw->write(RegBoardControl, BoardSelect);
        uint8_t const first[] = { uint8_t(b | Sense0Strobe), b, 0, uint8_t(b | Sense0Read) };
        for (uint8_t v : first)
            hw->write(RegBoardData, v);
        uint8_t const s1 = hw->read(RegBoardData);
        uint8_t const second[] = { 0, uint8_t(b | Sense0Second), uint8_t(b | Sense0SecondRead), Sense0SecondRead,
                                   uint8_t(b | Sense0Read) };
        for (uint8_t v : second)
            hw->write(RegBoardData, v);
        uint8_t const s2 = hw->read(RegBoardData);
        hw->write(RegBoardData, 0);
        hw->write(RegBoardControl, 0);
        if (!wide) {
            result = uint8_t((s1 & sense0Bit7 ? 0 : CableC) | (s1 & sense0Bit6 ? 0 : CableA));
        } else {
            result = uint8_t((s1 & sense0Bit7 ? 0 : CableB)
                             | (!(s1 & sense0Bit6) && hw->chipId != codeMethod0Narrow ? CableA : 0)
                             | (s2 & sense0Bit6 ? 0 : CableC));
        }
        break;
    }
    case Method1: {
        hw->write(RegBoardOptions, uint8_t((hw->read(RegBoardOptions) & boardOptionsClear) | boardOptionsSet));
        hw->write(RegBoardData, uint8_t(hw->read(RegBoardData) | boardDataSense));
        uint8_t const r = hw->read(RegBoardControl);
        hw->write(RegBoardControl, uint8_t(r | BoardEnable));
        hw->write(RegBoardControl, uint8_t(r & ~BoardEnable));
        uint8_t const s = hw->read(RegBoardData);
        result = uint8_t((s & sense1Bit5 ? 0 : CableA) | (s & sense1Bit6 ? 0 : CableC));
        break;
    }
    case Method2:
        hw->write(RegBoardControl, select);
        hw->write(RegBoardData, sense2Start);
        result = hw->read(RegBoardData);
        hw->write(RegBoardData, 0);
        hw->write(RegBoardControl, 0);
        break;
    default:
        break;
    }
    hw->write(RegBoardControl, saved);
    return result;
}

uint8_t terminationFromCables(Hw* hw)
{
    uint8_t const s = readCableSense(hw);
    if (hw->chipId == codeMethod0Narrow)
        return (s & CableC) && (s & CableB) ? 0 : TermHigh;
    if (!(hw->read(RegChipConfig) & chipConfigWide))
        return (s & CableC) && (s & CableA) ? 0 : TermLow;
    uint8_t t = 0;
    bool const lowOff = ((s & CableC) && (s & (CableA | CableB))) || (!(s & CableC) && (s & CableA) && (s & CableB));
    if (!lowOff)
        t |= TermLow;
    if (!((s & CableC) && (s & CableB) && !(s & CableA)))
        t |= TermHigh;
    if (hw->chipId == codeHighAlways)
        t |= TermHigh;
    return t;
}

void defineModeMemory(uint8_t mode, uint8_t n, MemoryRequirement* table)
{
    defineMemoryCategories(mode, n, table);
    MemoryRequirement& d = table[CatSlotDescriptors];
    uint16_t const bytes = uint16_t(uint32_t(n) * slotDescriptorBytes);
    d = { ChipLayer::MemoryHeap, 3, 0, 0, bytes, bytes, d.hostAddress };
}

uint32_t bindSlotDescriptors(Hw* hw, MemoryRequirement* table)
{
    hw->slotDescriptors = reinterpret_cast<SlotDescriptor*>(uintptr_t(table[CatSlotDescriptors].hostAddress));
    return bindMemoryCategories(hw, table);
}

uint32_t attachWithQueueDefaults(Hw* hw)
{
    if (attachChip(hw) != 0)
        return 1;
    hw->queueLimitADefault = hw->modeTable->defaultQueueSetting;
    hw->queueLimitBDefault = queueLimitSecond;
    return 0;
}

void initSlotPool(Hw* hw)
{
    uint32_t const n = hw->requestSlotCount;
    mapRequestArea(hw);
    uint32_t const size = hw->modeTable->commandBlockSize;
    SlotDescriptor* d = hw->slotDescriptors;
    for (uint32_t i = 0; i < n; ++i) {
        d[i].index = uint8_t(i);
        d[i].busAddress = hw->commandBlockBusAddress + i * size;
        d[i].size = size;
        d[i].hostAddress = hw->commandBlocks + i * size;
        d[i].next = &d[(i + 1) % n];
        hw->slotTable[i] = ChipLayer::listEnd<RequestBlock>();
    }
    hw->freeHead = &d[0];
    hw->freeTail = &d[n - 1];
    hw->completed.reset();
    hw->adapterWait.reset();
    hw->freeSlotCount = uint8_t(n);
    if (hw->modeTable->skipSlotTwo)
        hw->modeTable->skipSlotTwo(hw);
    for (TargetQueue& q : hw->targetQueues) {
        q.reset(hw->queueLimitADefault, hw->queueLimitBDefault);
        q.savedLimitA = q.savedLimitB = 0;
    }
}

void skipSlotTwo(Hw* hw)
{
    constexpr uint32_t skippedSlot = 2;
    if (hw->requestSlotCount <= skippedSlot + 1)
        return;
    hw->slotDescriptors[skippedSlot - 1].next = &hw->slotDescriptors[skippedSlot + 1];
    --hw->freeSlotCount;
}

void initTargetUnit(Hw* hw, TargetUnit* unit, uint8_t target, uint8_t lun)
{
    unit->hardware = hw;
    unit->target = target;
    unit->unit = lun;
    unit->settings = &hw->targetSettings[target % targetsMax];
}

}
