#include "drivers/scsi/78xx/Chip78xxLayer.h"
#include "drivers/scsi/78xx/Chip78xxBus.h"
#include "drivers/scsi/78xx/Chip78xxInterrupts.h"
#include "drivers/scsi/78xx/Chip78xxProfiles.h"
#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/chiplayer/AdapterEntries.h"
#include "drivers/scsi/chiplayer/EntryTable.h"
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

struct EntryTraits {
    using Adapter = AdapterBlock;
    using Target = TargetBlock;
    using Request = RequestBlock;
    using Hardware = HardwareState;
    using Queues = Chip78xx::Queues;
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
};
using Entry = RequestEntry<EntryTraits>;

AdapterBlock* adapterOf(ChipHandle h)
{
    return reinterpret_cast<AdapterBlock*>(uintptr_t(h));
}

InitBlock* initOf(ChipHandle h)
{
    return reinterpret_cast<InitBlock*>(uintptr_t(h));
}

void buildTables(InitBlock* init, uint32_t n)
{
    buildRequirements(init->mode3Requirements, Mode3, n);
    buildRequirements(init->mode0Requirements, Mode0, n);
    mergeRequirements(init->mode0Requirements, init->mode3Requirements, CatTableCount);
}

// The layer's entry routines, named by the slots they fill.
struct Routines {
    static uint32_t nextSupportedId(uint32_t index, uint32_t* busType, uint32_t* mask)
    {
        if (!supportedIdsLive)
            return 0;
        return answerSupportedId(supportedIds, supportedIdCount, index, busType, mask);
    }

    static ChipHandle createInitBlock(void* memory)
    {
        InitBlock* init = static_cast<InitBlock*>(memory);
        init->config = defaultConfig;
        buildTables(init, commandBlocksMax);
        return ChipHandle(uintptr_t(init));
    }

    static uint32_t getConfig(ChipHandle init, ChipConfig* out, uint32_t)
    {
        *out = initOf(init)->config;
        return 0;
    }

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

    static uint32_t adapterBlockSize(ChipHandle, uint32_t) { return sizeof(AdapterBlock); }

    static ChipHandle createAdapterBlock(ChipHandle initHandle, void* memory, OsmAdapterContext* context,
                                         PciLocation location, uint32_t pciId)
    {
        InitBlock* init = initOf(initHandle);
        AdapterBlock* a = placeAdapter<AdapterBlock>(memory, context, location, pciId);
        HardwareState& hw = a->hardware;
        hw.requestSlotCount = uint8_t(init->config.word[ConfigCommandBlocks]);
        hw.registerAccess = &a->registers;
        a->registerMapping = init->config.word[ConfigRegisterMapping];
        hw.modeIndex = modeForId(pciId);
        hw.modeTable = modeTables[hw.modeIndex];
        MemoryRequirement const* table = hw.modeIndex == Mode0 ? init->mode0Requirements : init->mode3Requirements;
        for (uint32_t i = 0; i < CatTableCount; ++i)
            a->memoryRequirements[i] = table[i];
        hw.adapterWait.reset();
        return ChipHandle(uintptr_t(a));
    }

    static uint32_t setOsmCallbacks(ChipHandle adapter, OsmCallbacks* table, uint32_t bytes)
    {
        return takeCallbacks(adapterOf(adapter), table, bytes);
    }

    static uint32_t memoryNeeded(ChipHandle initHandle, ChipHandle adapter, uint32_t pciId, uint32_t category,
                                 uint32_t* kind, uint32_t* second, uint32_t* third, uint32_t* fourth)
    {
        MemoryRequirement const* table;
        if (adapter) {
            AdapterBlock* a = adapterOf(adapter);
            if (category == 0)
                buildRequirements(a->memoryRequirements, a->hardware.modeIndex, a->hardware.requestSlotCount);
            table = a->memoryRequirements;
        } else {
            InitBlock* init = initOf(initHandle);
            table = modeForId(pciId) == Mode0 ? init->mode0Requirements : init->mode3Requirements;
        }
        if (category < CatTableCount)
            return answerRequirement(table[category], kind, second, third, fourth);
        if (category == CatOwnScan)
            return answerFixed(MemoryDma, ownScanHeadBytes + requestAreaSize, kind, second, third, fourth);
        if (category == CatOwnIoBlock)
            return answerFixed(MemoryHeap, ioBlockNarrow.size + ownCdbBytes, kind, second, third, fourth);
        return 0;
    }

    static uint32_t setMemory(ChipHandle adapter, uint32_t category, uint32_t, void* address, uint32_t bytes)
    {
        return takeMemory(adapterOf(adapter), category, address, bytes, CatTableCount, CatOwnScan, CatOwnIoBlock);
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
        for (uint8_t& units : a->unitsPerTarget)
            units = unitsMax;
        uint8_t const before = hw->requestSlotCount;
        attachChip(hw);
        biosSettingsPresent(a);
        if (before < hw->requestSlotCount)
            hw->requestSlotCount = before;
        return Accepted;
    }

    // The memory the module gave covers what the mode needs for n blocks.
    static bool memoryCovers(AdapterBlock* a, uint32_t n)
    {
        MemoryRequirement need[CatTableCount];
        buildRequirements(need, a->hardware.modeIndex, n);
        for (uint32_t c = 0; c < CatUnused; ++c) {
            if (c == CatCommandBlocks)
                continue;
            if (!a->memoryRequirements[c].hostAddress || a->memoryRequirements[c].size < need[c].size)
                return false;
        }
        return a->ownScanMemory && a->ownIoBlock;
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
        if (fit < commandBlocksMin || !memoryCovers(a, hw->requestSlotCount))
            return 1;
        readConfigMemory(a);
        if (biosSettingsPresent(a))
            takeBiosSettings(a);
        a->adapterState |= StateInitialized;
        if (!(pciRead(hw, PciDeviceConfig) & DeviceConfigFastRates))
            for (TargetSettings& s : hw->targetSettings)
                s.flags &= uint16_t(~SetFast);
        return uint32_t(bringUpChip(hw));
    }

    static uint32_t targetBlockSize(ChipHandle) { return sizeof(TargetBlock); }

    static uint32_t checkTarget(ChipHandle adapter, uint32_t)
    {
        uint32_t t;
        uint32_t u;
        return nextUnreported(adapterOf(adapter), &t, &u) ? 1 : 0;
    }

    static ChipHandle createTargetBlock(ChipHandle adapter, uint32_t, void* memory)
    {
        AdapterBlock* a = adapterOf(adapter);
        TargetBlock* tb = placeTargetBlock<TargetBlock>(a, memory, SetTagged, targetBlockTagged);
        if (!tb)
            return 0;
        HardwareState* hw = &a->hardware;
        uint32_t const t = tb->target;
        tb->unitRecord = { hw, uint8_t(t), uint8_t(tb->unit), &hw->targetSettings[t], &hw->targetQueues[t] };
        return ChipHandle(uintptr_t(tb));
    }

    static uint32_t setInterruptEnable(ChipHandle adapter, bool on)
    {
        AdapterBlock* a = adapterOf(adapter);
        HardwareState* hw = &a->hardware;
        if (!a->registers.read8)
            return 0; // the registers were never mapped
        uint8_t const control = hw->read(RegHostControl);
        writeControl(hw, on ? uint8_t(control | HostInterruptEnable) : uint8_t(control & ~HostInterruptEnable));
        hw->flush();
        return 0;
    }

    static uint32_t closeAdapter(ChipHandle adapter) { return setInterruptEnable(adapter, false); }

    static uint32_t enableIrq(ChipHandle adapter) { return setInterruptEnable(adapter, true); }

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

    static uint32_t stub() { return stubAnswer; }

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
    return pendingCauses(adapterOf(adapter)) ? 1 : 0;
}

uint32_t handleIrq(ChipHandle adapter)
{
    AdapterBlock* a = adapterOf(adapter);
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
    ChipEntryTable const table = ChipLayer::entryTableOf<Chip78xx::Routines, Chip78xx::Entry>(
        Chip78xx::entryTableVersion);
    ChipLayer::copyEntryTable(buffer, bytes, table, Chip78xx::entryTableBytes);
}
