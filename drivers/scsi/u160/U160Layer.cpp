#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/common/DriverLog.h"
#include "drivers/scsi/chiplayer/EntryTable.h"
#include "drivers/scsi/chiplayer/LayerEntries.h"
#include "drivers/scsi/chiplayer/QueueIob.h"
#include "drivers/scsi/u160/U160ChipState.h"
#include "drivers/scsi/u160/U160ConfigMemory.h"
#include "drivers/scsi/u160/U160Eeprom.h"
#include "drivers/scsi/u160/U160Interrupts.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Profiles.h"
#include "drivers/scsi/u160/U160Requests.h"
#include "drivers/scsi/u160/U160Scan.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/U160Start.h"

namespace U160 {

using namespace ChipLayer;

namespace {

// Words of ChipConfig the layer examines.
enum ConfigWord : uint32_t {
    ConfigCommandBlocks = 1,
    ConfigRegisterMapping = 5,
    ConfigNoBios = 7, // with ConfigMustBeZero: flags-2 bit 0x0040
    ConfigStored8 = 8,
    ConfigScanning = 9, // flags-2 bit 0x0020
    ConfigMustBeZero = 10,
    ConfigRequestArea = 11,
};
constexpr uint32_t registerMappingMax = 2;
enum : uint32_t { Accepted = 0, RejectedDecoding = 1, Rejected = 5, ConfigRejected = 7 };
constexpr uint32_t configWordsMax = 256;

// The settings block the BIOS leaves in bank 2: its level bytes, and the 32
// bytes cleared once the adapter is up.
constexpr uint32_t biosBlockClearBytes = 32;

MemoryRequirement* initTable(InitBlock* init, uint8_t mode)
{
    switch (mode) {
    case Mode0:
        return init->mode0Requirements;
    case Mode4:
        return init->mode4Requirements;
    case Mode5:
        return init->mode5Requirements;
    case Mode6:
        return init->mode6Requirements;
    case Mode7:
        return init->mode7Requirements;
    default:
        return init->mode3Requirements;
    }
}

// The tables of the modes 0 and 3 for n3, of the modes 4 to 7 for n47; each
// even mode's table covers its pair.
void buildTables(InitBlock* init, uint8_t n3, uint8_t n47)
{
    for (uint8_t mode : sequencerModes)
        defineModeMemory(mode, mode <= Mode3 ? n3 : n47, initTable(init, mode));
    mergeRequirements(init->mode0Requirements, init->mode3Requirements, CatTableCount);
    mergeRequirements(init->mode4Requirements, init->mode5Requirements, CatTableCount);
    mergeRequirements(init->mode6Requirements, init->mode7Requirements, CatTableCount);
}

struct EntryTraits : LayerTypes<InitBlock, AdapterBlock, TargetBlock, RequestBlock, HardwareState, U160::Queues> {
    static uint32_t targetTagged() { return targetBlockTagged; }
    static IoBlockView ioView(IoBlock* b) { return U160::ioView(b); }
    static Request* requestOf(uint8_t* area) { return U160::requestOf(area); }
    static void prepareCommand(Request* r, IoBlockView& io)
    {
        r->senseCount = 0;
        r->dataResidual = 0;
        r->slotDescriptor = nullptr;
        r->holdCount = io.get(IoField::Priority);
    }
    static bool scanOne(Adapter* a, Target* tb, IoBlock* block)
    {
        scanSingle(a, block, tb->target, tb->unit);
        return true;
    }

    // What LayerEntries reads besides the blocks.
    using Category = U160::Category;
    using ConfigWord = U160::ConfigWord;
    using SettingFlag = U160::SettingFlag;
    static constexpr bool supportedIdsLive = U160::supportedIdsLive;
    static constexpr SupportedId const* supportedIds = U160::supportedIds;
    static constexpr uint32_t supportedIdPlaces = U160::supportedIdPlaces;
    static constexpr ChipConfig const& defaultConfig = U160::defaultConfig;
    static constexpr uint32_t ownScanBytes = U160::ownScanBytes;
    static constexpr uint32_t ownIoBlockBytes = U160::ownIoBlockBytes;
    static constexpr uint32_t stubAnswer = U160::stubAnswer;
    static void buildInitTables(InitBlock* init)
    {
        buildTables(init, uint8_t(commandBlocksMax), uint8_t(commandBlocksMax));
    }
    static MemoryRequirement const* initTable(InitBlock* init, uint32_t pciId)
    {
        return U160::initTable(init, chooseVariant(pciId).mode);
    }
    static void defineMemory(MemoryRequirement* table, uint8_t mode, uint32_t blocks)
    {
        defineModeMemory(mode, blocks, table);
    }
    static bool memoryChecked(uint32_t category) { return category != CatCommandBlocks && category != CatHeap; }
    static bool handsOutTargets(AdapterBlock* a) { return a->hardware.adapterFlags2 & Ad2ScanEnabled; }
    static void fillUnit(HardwareState* hw, TargetBlock* tb)
    {
        initTargetUnit(hw, &tb->unitRecord, uint8_t(tb->target), uint8_t(tb->unit));
        tb->unitRecord.queue = &hw->targetQueues[tb->target];
    }
    static void setInterrupt(HardwareState* hw, bool on)
    {
        if (on)
            enableAdapterInterrupts(hw);
        else
            disableAdapterInterrupts(hw);
    }
    static bool attach(HardwareState* hw) { return attachWithQueueDefaults(hw) == 0; }
};
using Entry = RequestEntry<EntryTraits>;

// The largest 2^k - 1 not above n.
uint8_t maskCount(uint32_t n)
{
    uint32_t p = 1;
    while (p * 2 <= n + 1)
        p *= 2;
    return uint8_t(p - 1);
}

// The layer's entry routines, named by the slots they fill.
struct Routines : LayerEntries<EntryTraits> {
    static uint32_t setConfig(ChipHandle handle, ChipConfig* in, uint32_t)
    {
        InitBlock* init = initOf(handle);
        uint32_t const n = in->word[ConfigCommandBlocks];
        if (n < commandBlocksMin || n > commandBlocksMax || in->word[ConfigRequestArea] != requestAreaSize
            || in->word[ConfigRegisterMapping] > registerMappingMax || in->word[ConfigScanning] == 0)
            return ConfigRejected;
        if (in->word[ConfigMustBeZero] != 0)
            return ConfigRejected; // valid, but not taken
        ChipConfig const& stored = init->config;
        if (n != stored.word[ConfigCommandBlocks] || in->word[ConfigNoBios] != stored.word[ConfigNoBios]
            || in->word[ConfigStored8] != stored.word[ConfigStored8]) {
            in->word[ConfigCommandBlocks] = maskCount(n);
            buildTables(init, uint8_t(n), uint8_t(in->word[ConfigCommandBlocks]));
        }
        init->config = *in;
        init->config.word[ConfigNoBios] = 0;
        init->config.word[ConfigStored8] = 0;
        return Accepted;
    }

    static ChipHandle createAdapterBlock(ChipHandle initHandle, void* memory, OsmAdapterContext* context,
                                         PciLocation location, uint32_t pciId)
    {
        InitBlock* init = initOf(initHandle);
        AdapterBlock* a = placeAdapterBlock(initHandle, memory, context, location, pciId);
        HardwareState& hw = a->hardware;
        if (init->config.word[ConfigScanning])
            hw.adapterFlags2 |= Ad2ScanEnabled;
        if (init->config.word[ConfigNoBios])
            hw.adapterFlags2 |= Ad2ConfigNoBios;
        VariantChoice const choice = chooseVariant(pciId);
        hw.variantIndex = choice.variant;
        hw.modeIndex = choice.mode;
        takeTable(a, initTable(init, hw.modeIndex));
        hw.completed.reset();
        return ChipHandle(uintptr_t(a));
    }

    static uint32_t verifyAdapter(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        HardwareState* hw = &a->hardware;
        AdapterCheck const check = mapAdapter(a, registerBytes);
        if (check != AdapterCheck::Mapped)
            return check == AdapterCheck::Undecoded ? RejectedDecoding : Rejected;
        uint8_t const mode = chooseMode(hw);
        if (!isMode(mode))
            return Rejected;
        DriverLog::hex("u160: sequencer mode ", mode);
        hw->modeIndex = mode;
        a->own.commandBlockSize = commandBlockBytesByMode[mode];
        a->buildCommandBlock = builderFor(mode);
        return attachAdapter(a) ? Accepted : Rejected;
    }

    // Targets get no fast rates when the board says so (variant 0).
    static void applyBoardRates(HardwareState* hw)
    {
        if (hw->variantIndex != Variant0 || (pciRead(hw, PciDeviceConfig) & DeviceConfigFastRates))
            return;
        for (TargetSettings& s : hw->targetSettings)
            s.flags &= uint16_t(~SetFast20Allowed);
    }

    // Without settings from the BIOS: the settings of the special subsystem, or of
    // a configuration that asked for none.
    static void settingsWithoutBios(HardwareState* hw)
    {
        uint32_t const targets = targetsMax;
        if (hw->subsystemVendorMatch && !(hw->adapterFlags2 & Ad2ConfigNoBios)) {
            for (uint32_t t = 0; t < targets; ++t)
                if (!(hw->targetSettings[t].rateCode & RateSingleTransition))
                    hw->targetSettings[t].flags |= SetPprAllowed;
        }
        if (hw->adapterFlags2 & Ad2ConfigNoBios) {
            hw->adapterFlags |= AdRescan;
            if (!(hw->adapterFlags2 & Ad2ScanEnabled)) {
                hw->adapterFlags &= uint16_t(~AdResetRecovery);
                for (TargetSettings& s : hw->targetSettings)
                    s.flags &= uint16_t(~SetRenegotiate);
            }
        }
    }

    static uint32_t initAdapter(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        HardwareState* hw = &a->hardware;
        if (!a->registers.read8 || !hw->modeTable || !hw->variantTable)
            return 1; // not verified
        readBankedRegisters(hw, a->own.biosLevel, bankBiosSettings, biosLevelOffset, sizeof(a->own.biosLevel));
        if (bindSlotDescriptors(hw, a->memoryRequirements) != 0 || !memoryCovers(a))
            return 1;
        if (!takeSettings(a))
            settingsWithoutBios(hw);
        applyBoardRates(hw);
        initSlotPool(hw);
        uint32_t const result = bringUpChip(hw);
        bool const set = setConfigFeature(hw);
        uint8_t const zeros[biosBlockClearBytes] = {};
        writeBankedRegisters(hw, zeros, bankBiosSettings, 0, biosBlockClearBytes);
        if (set)
            clearConfigFeature(hw);
        return result;
    }

    static uint32_t pollInterrupt(ChipHandle adapter) { return interruptStatusLow(&adapterOf(adapter)->hardware); }

    static uint32_t irqPending(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        if (!a->registers.read8 || !a->hardware.modeTable)
            return 0;
        return interruptPending(&a->hardware);
    }

    static uint32_t handleIrq(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        if (a->registers.read8 && a->hardware.modeTable)
            handleInterrupt(&a->hardware);
        return 0;
    }

    // Entry 23 answers.
    enum : uint32_t { TargetRemoved = 0, ScanningOff = 1, TargetPending = 6 };

    static uint32_t removeTarget(ChipHandle target)
    {
        if (!(blockOf<TargetBlock>(target)->adapter->hardware.adapterFlags2 & Ad2ScanEnabled))
            return ScanningOff;
        return Entry::removeUnit(target) ? TargetRemoved : TargetPending;
    }

    static uint32_t saveRegisters(ChipHandle adapter, ChipStateImage* image)
    {
        saveChipState(&adapterOf(adapter)->hardware, image);
        return 0;
    }

    static uint32_t restoreRegisters(ChipHandle adapter, ChipStateImage* image)
    {
        restoreChipState(&adapterOf(adapter)->hardware, image);
        return 0;
    }

    static uint32_t getAdapterProfile(ChipHandle adapter, AdapterProfile* out)
    {
        return U160::getAdapterProfile(adapterOf(adapter), reinterpret_cast<AdapterProfileRecord*>(out));
    }

    // The configuration memory: the module's own callbacks first, unless the
    // adapter was told not to ask them.
    static bool askModule(AdapterBlock* a) { return !(a->hardware.adapterFlags2 & Ad2NoHostConfig); }

    static uint32_t settingsSize(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        if (askModule(a) && a->callbacks.SettingsSizeHook) {
            uint32_t const size = a->callbacks.SettingsSizeHook(a->moduleContext);
            if (size)
                return size;
        }
        return eepromWordCount(&a->hardware) * 2 * (configLayoutCode(&a->hardware) + 1);
    }

    static constexpr uint32_t moduleNotServed = 3;

    // Byte offset and count to whole words of the chip's memory.
    static uint32_t writeSettings(ChipHandle adapter, uint32_t offset, uint8_t* buffer, uint32_t bytes)
    {
        AdapterBlock* a = adapterOf(adapter);
        if (askModule(a) && a->callbacks.WriteSettingsHook) {
            uint32_t const answer = a->callbacks.WriteSettingsHook(a->moduleContext, offset, buffer, bytes);
            if (answer != moduleNotServed)
                return answer;
        }
        uint16_t words[configWordsMax];
        uint32_t const count = bytes / 2;
        if (count > configWordsMax)
            return 1;
        for (uint32_t i = 0; i < count; ++i)
            words[i] = uint16_t(buffer[2 * i] | buffer[2 * i + 1] << 8);
        uint32_t const result = writeEepromWords(&a->hardware, offset / 2, count, words);
        if (result == 0)
            return 0;
        if (askModule(a) || !a->callbacks.WriteSettingsHook)
            return 1;
        return a->callbacks.WriteSettingsHook(a->moduleContext, offset, buffer, bytes);
    }

    static uint32_t readSettings(ChipHandle adapter, uint32_t offset, uint8_t* buffer, uint32_t bytes)
    {
        AdapterBlock* a = adapterOf(adapter);
        if (askModule(a) && a->callbacks.ReadSettingsHook
            && a->callbacks.ReadSettingsHook(a->moduleContext, offset, buffer, bytes) == 0)
            return 0;
        uint16_t words[configWordsMax];
        uint32_t const count = bytes / 2;
        if (count > configWordsMax)
            return 1;
        uint32_t const result = readEepromWords(&a->hardware, words, offset / 2, count);
        if (result == 0) {
            for (uint32_t i = 0; i < count; ++i) {
                buffer[2 * i] = uint8_t(words[i]);
                buffer[2 * i + 1] = uint8_t(words[i] >> 8);
            }
            return 0;
        }
        if (askModule(a) || !a->callbacks.ReadSettingsHook)
            return 1;
        return a->callbacks.ReadSettingsHook(a->moduleContext, offset, buffer, bytes);
    }

    static constexpr auto getAdapterProfileMask = OnBlock<U160::getAdapterProfileMask>::entry;
    static constexpr auto setAdapterProfile = OnBlock<U160::setAdapterProfile>::entry;
    static constexpr auto getTargetProfile = OnBlock<U160::getTargetProfile>::entry;
    static constexpr auto getTargetProfileMask = WithoutBlock<U160::getTargetProfileMask>::entry;
    static constexpr auto setTargetProfile = OnBlock<U160::setTargetProfile>::entry;
    static constexpr auto readSettingsRaw = OnBlock<configArea>::entry;
    // Every slot past the settings answers the stub.
    static constexpr UnusedEntry unsupported = stub;
};

}

uint32_t queueIob(IoBlock* block)
{
    return Entry::queueIob(block);
}

SupportedId const supportedIds[supportedIdPlaces] = {
    { 0x50789004, idFamily }, { 0x50759004, idFamily }, { 0x60789004, idExact }, { 0x61789004, idExact },
    { 0x62789004, idExact },  { 0x64789004, idExact },  { 0x65789004, idExact }, { 0x66789004, idExact },
    { 0x67789004, idExact },  { 0x60759004, idExact },  { 0x78609004, idExact }, { 0x38609004, idExact },
    { 0x70789004, idExact },  { 0x71789004, idExact },  { 0x72789004, idExact }, { 0x74789004, idExact },
    { 0x75789004, idExact },  { 0x76789004, idExact },  { 0x3B789004, idExact }, { 0xEC789004, idExact },
    { 0x77789004, idExact },  { 0x80789004, idExact },  { 0x81789004, idExact }, { 0x82789004, idExact },
    { 0x84789004, idExact },  { 0x85789004, idExact },  { 0x86789004, idExact }, { 0x87789004, idExact },
    { 0x88789004, idExact },  { 0x78959004, idExact },  { 0x00109005, idExact }, { 0x00209005, idExact },
    { 0x00309005, idExact },  { 0x001F9005, idExact },  { 0x002F9005, idExact }, { 0x003F9005, idExact },
    { 0x00509005, idExact },  { 0x00519005, idExact },  { 0x00609005, idExact }, { 0x00709005, idExact },
    { 0x005F9005, idExact },  { 0x006F9005, idExact },  { 0x007F9005, idExact }, { 0x008F9005, idExact },
    { 0x009F9005, idExact },  { 0x00AF9005, idExact },  { 0x00BF9005, idExact }, { 0x00809005, idExact },
    { 0x00819005, idExact },  { 0x00829005, idExact },  { 0x00909005, idExact }, { 0x00A09005, idExact },
    { 0x00B09005, idExact },  { 0x00CF9005, idExact },  { 0x00DF9005, idExact }, { 0x00EF9005, idExact },
    { 0x00FF9005, idExact },  { 0x00C09005, idExact },  { 0x00D09005, idExact }, { 0x00E09005, idExact },
    { 0x00F09005, idExact },
};

ChipConfig const defaultConfig = { { 5, commandBlocksMax, 16, 0xFFFFFFFF, 0xFFFFFFFF, 0, 1, 0, 0, 1, 0, requestAreaSize,
                                     0x11DB, 2, 1, 1, 1, 0x20 } };

}

namespace U160 {

bool adapterBusy(Hw* hw)
{
    return Entry::busy(hw);
}

}

void u160FillEntryTable(ChipEntryTable* buffer, uint32_t bytes)
{
    ChipLayer::fillEntryTable<U160::Routines, U160::Entry>(buffer, bytes, U160::entryTableVersion,
                                                           U160::entryTableBytes);
}
