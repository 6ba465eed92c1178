#include "drivers/scsi/u320/U320Layer.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Interrupt.h"
#include "drivers/scsi/u320/U320Profile.h"
#include "drivers/scsi/u320/U320ProfileEntries.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320RegisterSnapshot.h"
#include "drivers/scsi/u320/U320StoredSettings.h"

namespace U320 {

SupportedId const supportedIds[supportedIdSlots] = {
    { 0x801F9005, 0xFFFFFFFF }, { 0x80169005, 0xFFFFFFFF }, { 0x80109005, 0xFFFFFFFF },
    { 0x80119005, 0xFFFFFFFF }, { 0x80129005, 0xFFFFFFFF }, { 0x80139005, 0xFFFFFFFF },
    { 0x80149005, 0xFFFFFFFF }, { 0x801E9005, 0xFFFFFFFF }, { 0x801D9005, 0xFFFFFFFF },
    { 0x801C9005, 0xFFFFFFFF }, { 0x80159005, 0xFFFFFFFF }, { 0x800F9005, 0xFFFFFFFF },
    { 0x80009005, 0xFFFFFFFF }, { 0x80179005, 0xFFFFFFFF }, { 0, 0 },
};

ChipConfig const defaultConfig = {
    { 5, controlBlocksMax, 16, 0xFFFFFFFF, 0xFFFFFFFF, AccessPorts, 1, 0, 0, 1, 0, chipAreaBytes, 0x2349, 2, 1, 1, 1,
      32 },
};

namespace {

constexpr uint32_t tableVersion = 4;
constexpr uint32_t targetBlockBytes = 40;
constexpr uint32_t lowIndexRingEntries = 256;
constexpr uint32_t indexBytes = 2;

MemoryCategory category(uint8_t kind, uint8_t alignmentMask, uint32_t size)
{
    MemoryCategory c = {};
    c.kind = kind;
    c.alignmentMask = alignmentMask;
    c.size = static_cast<uint16_t>(size);
    c.secondSize = static_cast<uint16_t>(size);
    return c;
}

constexpr uint8_t heapMemory = 0;
constexpr uint8_t dmaMemory = DmaMemory;

// Merges the late mode's table into the early one, entry by entry.
void buildInitTables(InitControlBlock* init, uint32_t controlBlocks)
{
    buildMemoryTable(init->tableA, ModeEarly, controlBlocks);
    buildMemoryTable(init->tableB, ModeLate, controlBlocks);
    for (uint32_t k = 0; k < CategoryTableCount; ++k) {
        MemoryCategory& a = init->tableA[k];
        MemoryCategory const& b = init->tableB[k];
        if (b.size > a.size)
            a.size = b.size;
        if (b.alignmentMask > a.alignmentMask)
            a.alignmentMask = b.alignmentMask;
    }
}

InitControlBlock* initBlock(ChipHandle init)
{
    return reinterpret_cast<InitControlBlock*>(init);
}

AdapterControlBlock* adapterBlock(ChipHandle adapter)
{
    return reinterpret_cast<AdapterControlBlock*>(adapter);
}

bool configAcceptable(ChipConfig const& c)
{
    uint32_t const* w = c.word;
    return w[ConfigControlBlocks] >= 1 && w[ConfigControlBlocks] <= controlBlocksMax
        && w[ConfigChipAreaBytes] == chipAreaBytes && w[ConfigRegisterAccess] < AccessKinds
        && w[ConfigReportTargets] != 0 && w[ConfigMustBeZero] == 0;
}

uint32_t nextSupportedId(uint32_t index, uint32_t* busType, uint32_t* idMask)
{
    if (index >= supportedIdSlots || !supportedIdsLive || supportedIds[index].id == 0)
        return 0;
    *busType = BusTypePci;
    *idMask = supportedIds[index].mask;
    return supportedIds[index].id;
}

ChipHandle createInitBlock(void* memory)
{
    InitControlBlock* init = static_cast<InitControlBlock*>(memory);
    init->kind = static_cast<uint32_t>(BlockKind::Initialization);
    init->config = defaultConfig;
    buildInitTables(init, controlBlocksMax);
    return reinterpret_cast<ChipHandle>(memory);
}

uint32_t getConfig(ChipHandle init, ChipConfig* out, uint32_t)
{
    *out = initBlock(init)->config;
    return Accepted;
}

uint32_t setConfig(ChipHandle handle, ChipConfig* in, uint32_t)
{
    InitControlBlock* init = initBlock(handle);
    if (!configAcceptable(*in))
        return Rejected;
    uint32_t const* stored = init->config.word;
    if (in->word[ConfigControlBlocks] != stored[ConfigControlBlocks] || stored[ConfigRebuild] != 0
        || stored[ConfigRebuild2] != 0)
        buildInitTables(init, in->word[ConfigControlBlocks]);
    init->config = *in;
    init->config.word[ConfigRebuild] = 0;
    init->config.word[ConfigRebuild2] = 0;
    return Accepted;
}

uint32_t adapterBlockSize(ChipHandle, uint32_t)
{
    return adapterBlockBytes;
}

ChipHandle createAdapterBlock(ChipHandle handle, void* memory, OsmAdapterContext* context, PciLocation location,
                              uint32_t pciId)
{
    InitControlBlock const* init = initBlock(handle);
    uint32_t const* config = init->config.word;
    AdapterControlBlock* adapter = static_cast<AdapterControlBlock*>(memory);
    adapter->kind = static_cast<uint32_t>(BlockKind::Adapter);
    adapter->hw.controlBlocks = static_cast<uint16_t>(config[ConfigControlBlocks]);
    adapter->context = context;
    adapter->hw.context = context;
    adapter->access.kind = config[ConfigRegisterAccess];
    if (config[ConfigReportTargets] & 1)
        adapter->hw.adapterFlags2 |= adapterFlagReportTargets;
    if (config[ConfigMustBeZero] != 0 && config[ConfigRebuild] != 0)
        adapter->hw.adapterFlags2 |= adapterFlagRebuildForced;
    adapter->hw.modeIndex = ModeEarly;
    if (isFamily(pciId)) {
        adapter->hw.modeIndex = ModeLate;
        __builtin_memcpy(adapter->table, init->tableB, sizeof adapter->table);
    }
    adapter->pciId = pciId;
    adapter->location = location;
    return reinterpret_cast<ChipHandle>(memory);
}

uint32_t setOsmCallbacks(ChipHandle adapter, OsmCallbacks* table, uint32_t bytes)
{
    if (bytes > sizeof(OsmCallbacks))
        bytes = sizeof(OsmCallbacks);
    __builtin_memcpy(&adapterBlock(adapter)->callbacks, table, bytes);
    adapterBlock(adapter)->hw.callbacks = &adapterBlock(adapter)->callbacks;
    return Accepted;
}

uint32_t memoryNeeded(ChipHandle init, ChipHandle adapter, uint32_t pciId, uint32_t k, uint32_t* kind,
                      uint32_t* secondSize, uint32_t* recordSize, uint32_t* alignmentMask)
{
    if (k == CategoryOwnRequest || k == CategoryOwnIoBlock) {
        uint16_t const bytes = k == CategoryOwnRequest ? ownRequestBytes : ownIoBlockBytes;
        *kind = k == CategoryOwnRequest ? dmaMemory : heapMemory;
        *secondSize = bytes;
        *recordSize = 0;
        *alignmentMask = 7;
        return bytes;
    }
    if (k > CategoryLast)
        return 0;
    static MemoryCategory const none[CategoryTableCount] = {};
    MemoryCategory const* table = none;
    if (adapter) {
        AdapterControlBlock* a = adapterBlock(adapter);
        if (k == 0)
            buildMemoryTable(a->table, static_cast<SequencerMode>(a->hw.modeIndex), a->hw.controlBlocks);
        table = a->table;
    } else if (isFamily(pciId)) {
        table = initBlock(init)->tableA;
    }
    MemoryCategory const& c = table[k];
    *kind = c.kind;
    *recordSize = c.recordSize;
    if (c.size == 0) {
        *secondSize = 0;
        *alignmentMask = 0;
        return emptyCategoryBytes;
    }
    *secondSize = c.secondSize;
    *alignmentMask = c.alignmentMask;
    return c.size;
}

uint32_t setMemory(ChipHandle handle, uint32_t k, uint32_t, void* address, uint32_t bytes)
{
    AdapterControlBlock* adapter = adapterBlock(handle);
    uint32_t const at = reinterpret_cast<uint32_t>(address);
    if (k < CategoryTableCount) {
        adapter->table[k].address = at;
        adapter->table[k].size = static_cast<uint16_t>(bytes);
    } else if (k == CategoryOwnRequest) {
        adapter->ownRequest = at;
    } else if (k == CategoryOwnIoBlock) {
        adapter->ownIoBlock = at;
    } else {
        return Refused;
    }
    return Accepted;
}

uint32_t targetBlockSize(ChipHandle)
{
    return targetBlockBytes;
}

// An entry the table types as never called by the module.
template <typename Entry> UnusedEntry asUnused(Entry entry)
{
    return reinterpret_cast<UnusedEntry>(reinterpret_cast<void (*)()>(entry));
}

uint32_t unsupportedEntry()
{
    return Refused;
}

ChipEntryTable makeTable()
{
    ChipEntryTable t = {};
    t.version = tableVersion;
    t.nextSupportedId = nextSupportedId;
    t.createInitBlock = createInitBlock;
    t.getConfig = getConfig;
    t.setConfig = setConfig;
    t.adapterBlockSize = adapterBlockSize;
    t.createAdapterBlock = createAdapterBlock;
    t.setOsmCallbacks = setOsmCallbacks;
    t.memoryNeeded = memoryNeeded;
    t.setMemory = setMemory;
    t.verifyAdapter = verifyAdapter;
    t.initAdapter = initAdapter;
    t.targetBlockSize = targetBlockSize;
    t.checkTarget = checkTarget;
    t.createTargetBlock = createTargetBlock;
    t.closeAdapter = closeAdapter;
    t.enableIrq = enableIrq;
    t.pollInterrupt = pollInterrupt;
    t.irqPending = irqPending;
    t.handleIrq = handleIrq;
    t.queueIob = queueIob;
    t.validateTarget = validateTarget;
    t.getAdapterProfile = getAdapterProfile;
    // The table types these entries as never called by the module; their
    // callers cast them back to the signatures of U320StoredSettings.h and
    // U320Adapter.h.
    t.saveRegisters = asUnused(saveRegisters);
    t.getAdapterProfileMask = asUnused(getAdapterProfileMask);
    t.setAdapterProfile = asUnused(setAdapterProfile);
    t.getTargetProfile = asUnused(getTargetProfile);
    t.getTargetProfileMask = asUnused(getTargetProfileMask);
    t.setTargetProfile = asUnused(setTargetProfile);
    t.restoreRegisters = asUnused(restoreRegisters);
    t.settingsSize = asUnused(settingsSize);
    t.readSettingsRaw = asUnused(readSettingsRaw);
    t.writeSettings = asUnused(writeSettings);
    t.readSettings = asUnused(readSettings);
    t.removeTarget = asUnused(removeTarget);
    t.adapterIdle = asUnused(adapterIdleEntry);
    for (UnusedEntry& e : t.unsupportedEntry)
        e = unsupportedEntry;
    return t;
}

}

void buildMemoryTable(MemoryCategory* table, SequencerMode, uint32_t n)
{
    uint32_t queueEntries = completionEntriesMin;
    while (queueEntries < n)
        queueEntries <<= 1;
    uint32_t const r = controlBlockRecordBytes;
    table[CategoryCompletionQueue] = category(dmaMemory, 0xFF, completionEntryBytes * queueEntries);
    table[CategoryControlBlocks] = category(dmaMemory, static_cast<uint8_t>(r - 1), r * n);
    table[CategoryControlBlocks].flag = 1;
    table[CategoryControlBlocks].recordSize = static_cast<uint8_t>(r);
    table[CategoryControlBlocks].secondSize = static_cast<uint16_t>(r);
    table[CategoryRequestTable] = category(heapMemory, 3, 4 * n);
    table[CategoryDescriptors] = category(heapMemory, 3, descriptorBytes * n);
    table[CategoryWorkArea] = category(dmaMemory, 3, workAreaBytes);
    table[CategoryHighIndexRing] = category(heapMemory, 3,
                                            n > lowIndexRingEntries ? indexBytes * (n - lowIndexRingEntries) : 0);
    table[CategoryLowIndexRing] = category(heapMemory, 3,
                                           indexBytes * (n > lowIndexRingEntries ? lowIndexRingEntries : n));
}

}

void u320FillEntryTable(ChipEntryTable* buffer, uint32_t bytes)
{
    ChipEntryTable const table = U320::makeTable();
    if (!buffer)
        return;
    if (bytes > sizeof table)
        bytes = sizeof table;
    __builtin_memcpy(buffer, &table, bytes);
}
