#include "drivers/scsi/78xx/Chip78xxLayer.h"
#include "drivers/scsi/78xx/Chip78xxBus.h"
#include "drivers/scsi/78xx/Chip78xxInterrupts.h"
#include "drivers/scsi/78xx/Chip78xxProfiles.h"
#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/chiplayer/EntryTable.h"
#include "drivers/scsi/chiplayer/LayerEntries.h"
#include "drivers/scsi/chiplayer/QueueIob.h"

namespace Chip78xx {

using namespace ChipLayer;

SupportedId const supportedIds[supportedIdCount] = {
    { 0x78959004, idExact }, { 0x50789004, idFamily }, { 0x50759004, idFamily }, { 0x60789004, idExact },
    { 0x61789004, idExact }, { 0x62789004, idExact },  { 0x64789004, idExact },  { 0x65789004, idExact },
    { 0x66789004, idExact }, { 0x67789004, idExact },  { 0x60759004, idExact },  { 0x78609004, idExact },
    { 0x38609004, idExact }, { 0x70789004, idExact },  { 0x71789004, idExact },  { 0x72789004, idExact },
    { 0x74789004, idExact }, { 0x75789004, idExact },  { 0x76789004, idExact },  { 0x3B789004, idExact },
    { 0xEC789004, idExact }, { 0x77789004, idExact },  { 0x80789004, idExact },  { 0x81789004, idExact },
    { 0x82789004, idExact }, { 0x84789004, idExact },  { 0x85789004, idExact },  { 0x86789004, idExact },
    { 0x88789004, idExact }, { 0x87789004, idExact },
};

ChipConfig const defaultConfig = { { 3, commandBlocksMax, 16, 0xFFFFFFFF, 0xFFFFFFFF, 0, requestAreaSize, 0x8A6, 2, 1,
                                     1, 1 } };

namespace {

void buildTables(InitBlock* init, uint32_t n)
{
    buildRequirements(init->mode3Requirements, Mode3, n);
    buildRequirements(init->mode0Requirements, Mode0, n);
    mergeRequirements(init->mode0Requirements, init->mode3Requirements, CatTableCount);
}

struct EntryTraits : LayerTypes<InitBlock, AdapterBlock, TargetBlock, RequestBlock, HardwareState, Chip78xx::Queues> {
    static uint32_t targetTagged() { return targetBlockTagged; }
    static IoBlockView ioView(IoBlock* b) { return Chip78xx::ioView(b); }
    static Request* requestOf(uint8_t* area) { return Chip78xx::requestOf(area); }
    static void prepareCommand(Request* r, IoBlockView& io)
    {
        r->senseAddress = io.get(IoField::SenseBuffer);
        r->senseLength = uint8_t(io.get(IoField::SenseLength) > senseLengthMax ? senseLengthMax
                                                                               : io.get(IoField::SenseLength));
        r->senseReceived = 0;
        r->residual = 0;
    }
    static bool scanOne(Adapter*, Target*, IoBlock*) { return false; }

    // What LayerEntries reads besides the blocks.
    using Category = Chip78xx::Category;
    using ConfigWord = Chip78xx::ConfigWord;
    using SettingFlag = Chip78xx::SettingFlag;
    static constexpr bool supportedIdsLive = Chip78xx::supportedIdsLive;
    static constexpr SupportedId const* supportedIds = Chip78xx::supportedIds;
    static constexpr uint32_t supportedIdPlaces = supportedIdCount;
    static constexpr ChipConfig const& defaultConfig = Chip78xx::defaultConfig;
    static constexpr uint32_t ownScanBytes = ownScanHeadBytes + requestAreaSize;
    static constexpr uint32_t ownIoBlockBytes = ioBlockNarrow.size + ownCdbBytes;
    static constexpr uint32_t stubAnswer = Chip78xx::stubAnswer;
    static void buildInitTables(InitBlock* init) { buildTables(init, commandBlocksMax); }
    static MemoryRequirement const* initTable(InitBlock* init, uint32_t pciId)
    {
        return modeForId(pciId) == Mode0 ? init->mode0Requirements : init->mode3Requirements;
    }
    static void defineMemory(MemoryRequirement* table, uint8_t mode, uint32_t blocks)
    {
        buildRequirements(table, mode, blocks);
    }
    static bool memoryChecked(uint32_t category) { return category != CatCommandBlocks && category != CatUnused; }
    static bool handsOutTargets(AdapterBlock*) { return true; }
    static void fillUnit(HardwareState* hw, TargetBlock* tb)
    {
        uint32_t const t = tb->target;
        tb->unitRecord = { hw, uint8_t(t), uint8_t(tb->unit), &hw->targetSettings[t], &hw->targetQueues[t] };
    }
    static void setInterrupt(HardwareState* hw, bool on)
    {
        uint8_t const control = hw->read(RegHostControl);
        writeControl(hw, on ? uint8_t(control | HostInterruptEnable) : uint8_t(control & ~HostInterruptEnable));
        hw->flush();
    }
    static bool attach(HardwareState* hw)
    {
        attachChip(hw);
        return true;
    }
};
using Entry = RequestEntry<EntryTraits>;

// The layer's entry routines, named by the slots they fill.
struct Routines : LayerEntries<EntryTraits> {
    static uint32_t setConfig(ChipHandle handle, ChipConfig* in, uint32_t)
    {
        InitBlock* init = initOf(handle);
        uint32_t const n = in->word[ConfigCommandBlocks];
        if (n < commandBlocksMin || n > commandBlocksMax || in->word[ConfigRequestArea] != requestAreaSize
            || in->word[ConfigRegisterMapping] > registerMappingMax)
            return Rejected;
        if (n != init->config.word[ConfigCommandBlocks])
            buildTables(init, n);
        init->config = *in;
        return Accepted;
    }

    static ChipHandle createAdapterBlock(ChipHandle initHandle, void* memory, OsmAdapterContext* context,
                                         PciLocation location, uint32_t pciId)
    {
        AdapterBlock* a = placeAdapterBlock(initHandle, memory, context, location, pciId);
        HardwareState& hw = a->hardware;
        hw.modeIndex = modeForId(pciId);
        hw.modeTable = modeTables[hw.modeIndex];
        takeTable(a, EntryTraits::initTable(initOf(initHandle), pciId));
        return ChipHandle(uintptr_t(a));
    }

    static uint32_t verifyAdapter(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        HardwareState* hw = &a->hardware;
        if (mapAdapter(a, registerBytes) != AdapterCheck::Mapped)
            return Rejected;
        uint8_t const mode = modeForDevice(a->pciId, pciRead(hw, PciDeviceConfig));
        hw->modeIndex = mode;
        hw->modeTable = modeTables[mode];
        a->buildCommandBlock = mode == Mode0 ? buildCommandBlock64 : buildCommandBlock32;
        attachAdapter(a);
        return Accepted;
    }

    static uint32_t initAdapter(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        HardwareState* hw = &a->hardware;
        MemoryRequirement const* m = a->memoryRequirements;
        hw->queueInFifo = reinterpret_cast<uint8_t*>(uintptr_t(m[CatQueueIn].hostAddress));
        hw->queueOutFifo = reinterpret_cast<uint8_t*>(uintptr_t(m[CatQueueOut].hostAddress));
        hw->commandBlocks = reinterpret_cast<uint8_t*>(uintptr_t(m[CatCommandBlocks].hostAddress));
        hw->slotTable = reinterpret_cast<RequestBlock**>(uintptr_t(m[CatSlotTable].hostAddress));
        hw->freeSlots = reinterpret_cast<uint8_t*>(uintptr_t(m[CatFreeSlots].hostAddress));
        hw->completionRing = reinterpret_cast<RequestBlock**>(uintptr_t(m[CatCompletionRing].hostAddress));
        uint32_t const fit = hw->commandBlocks ? m[CatCommandBlocks].size / hw->modeTable->commandBlockSize : 0;
        if (fit < hw->requestSlotCount)
            hw->requestSlotCount = uint8_t(fit);
        if (fit < commandBlocksMin || !memoryCovers(a))
            return 1;
        takeSettings(a);
        if (!(pciRead(hw, PciDeviceConfig) & DeviceConfigFastRates))
            for (TargetSettings& s : hw->targetSettings)
                s.flags &= uint16_t(~SetFast);
        return uint32_t(bringUpChip(hw));
    }

    static uint32_t pollInterrupt(ChipHandle adapter)
    {
        return readStatus(&adapterOf(adapter)->hardware) & InterruptLow;
    }

    static constexpr uint32_t targetPending = 1;

    static uint32_t removeTarget(ChipHandle target) { return Entry::removeUnit(target) ? 0 : targetPending; }

    static uint32_t settingsSize(ChipHandle adapter)
    {
        AdapterBlock* a = adapterOf(adapter);
        return a->callbacks.SettingsSizeHook && a->callbacks.SettingsSizeHook(a->moduleContext) ? 64 : 0;
    }

    static constexpr auto irqPending = Chip78xx::irqPending;
    static constexpr auto handleIrq = Chip78xx::handleIrq;
    static constexpr auto saveRegisters = OnBlock<saveChipState>::entry;
    static constexpr auto restoreRegisters = OnBlock<restoreChipState>::entry;
    static constexpr auto getAdapterProfile = OnBlock<Chip78xx::getAdapterProfile>::entry;
    static constexpr auto getAdapterProfileMask = WithoutBlock<Chip78xx::getAdapterProfileMask>::entry;
    static constexpr auto setAdapterProfile = OnBlock<Chip78xx::setAdapterProfile>::entry;
    static constexpr auto getTargetProfile = OnBlock<Chip78xx::getTargetProfile>::entry;
    static constexpr auto getTargetProfileMask = WithoutBlock<Chip78xx::getTargetProfileMask>::entry;
    static constexpr auto setTargetProfile = OnBlock<Chip78xx::setTargetProfile>::entry;
    // The settings slots answer the stub; the table ends after them.
    static constexpr UnusedEntry readSettingsRaw = stub;
    static constexpr UnusedEntry writeSettings = stub;
    static constexpr UnusedEntry readSettings = stub;
    static constexpr UnusedEntry unsupported = nullptr;
};

}

uint32_t queueIob(IoBlock* block)
{
    return Entry::queueIob(block);
}

uint32_t irqPending(ChipHandle adapter)
{
    return pendingCauses(blockOf<AdapterBlock>(adapter)) ? 1 : 0;
}

uint32_t handleIrq(ChipHandle adapter)
{
    AdapterBlock* a = blockOf<AdapterBlock>(adapter);
    dispatch(a);
    Queues::deliverCompletions(&a->hardware);
    return 0;
}

}

namespace Chip78xx {

bool adapterBusy(Hw* hw)
{
    return Entry::busy(hw);
}

}

void chip78xxFillEntryTable(ChipEntryTable* buffer, uint32_t bytes)
{
    ChipLayer::fillEntryTable<Chip78xx::Routines, Chip78xx::Entry>(buffer, bytes, Chip78xx::entryTableVersion,
                                                                   Chip78xx::entryTableBytes);
}
