#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Eeprom.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Requests.h"
#include "drivers/scsi/u320/U320Scan.h"
#include "drivers/scsi/u320/U320Start.h"

namespace U320 {

namespace {

constexpr uint8_t lunsPerTarget = lunsMax;

AdapterControlBlock* adapterBlock(ChipHandle handle)
{
    return reinterpret_cast<AdapterControlBlock*>(handle);
}

bool differs(AdapterControlBlock const& a, uint32_t target, uint32_t lun)
{
    return bitTest(a.present, target, lun) != bitTest(a.reported, target, lun);
}

// The first target and LUN whose present and reported bits differ.
bool firstDifference(AdapterControlBlock const& a, uint32_t index, uint32_t* target, uint32_t* lun)
{
    if (index == singleScanIndex) {
        if (a.scanTarget >= targetsMax || a.scanLun >= lunsMax || !differs(a, a.scanTarget, a.scanLun))
            return false;
        *target = a.scanTarget;
        *lun = a.scanLun;
        return true;
    }
    for (uint32_t t = 0; t < targetsMax; ++t)
        for (uint32_t l = 0; l < a.lunCount[t] && l < lunsMax; ++l)
            if (differs(a, t, l)) {
                *target = t;
                *lun = l;
                return true;
            }
    return false;
}

bool reporting(AdapterControlBlock const& a)
{
    return a.hw.adapterFlags2 & adapterFlagReportTargets;
}

}

Chip chipOf(AdapterControlBlock* adapter)
{
    return { &adapter->hw, &adapter->access, &adapter->callbacks, adapter->hw.controlBlockMemory };
}

namespace {

// Runs `access` with a page selected, under pause in mode 0x33; the page
// registers, the mode and host control are put back.
template <typename Access> void onPage(Chip const& chip, uint16_t page, Access access)
{
    PausedMode paused(chip, ModeConfig);
    uint8_t const high = read8(chip, RegPageHigh);
    uint8_t const low = read8(chip, RegPageLow);
    write8(chip, RegPageLow, static_cast<uint8_t>(page));
    write8(chip, RegPageHigh, static_cast<uint8_t>(page >> 8));
    access();
    write8(chip, RegPageLow, low);
    write8(chip, RegPageHigh, high);
}

}

void writeControlBlockPage(Chip const& chip, uint16_t page, uint8_t start, uint8_t count, uint8_t const* buffer)
{
    onPage(chip, page, [&] {
        for (uint32_t i = 0; i < count; ++i)
            write8(chip, RegPageBytes + start + i, buffer[i]);
    });
}

void readControlBlockPage(Chip const& chip, uint16_t page, uint8_t start, uint8_t count, uint8_t* buffer)
{
    onPage(chip, page, [&] {
        for (uint32_t i = 0; i < count; ++i)
            buffer[i] = read8(chip, RegPageBytes + start + i);
    });
}

uint8_t takeModeMemory(HwContext* hw, MemoryCategory const* table, Chip const& chip)
{
    bool refused = false;
    hw->requestByIndex = reinterpret_cast<IoRequest**>(table[CategoryRequestTable].address);
    hw->controlBlockMemory = reinterpret_cast<uint8_t*>(table[CategoryControlBlocks].address);
    uint32_t const m = table[CategoryControlBlocks].size / controlBlockRecordBytes;
    if (m != 0)
        hw->controlBlocks = static_cast<uint16_t>(m);
    else
        refused = true;
    uint32_t const n = hw->controlBlocks;
    // The descriptors must fit their category as well.
    if (n == 0 || table[CategoryDescriptors].size / sizeof(Descriptor) < n)
        refused = true;
    hw->descriptors = reinterpret_cast<Descriptor*>(table[CategoryDescriptors].address);
    if (!refused) {
        hw->freeHead = &hw->descriptors[0];
        hw->freeTail = &hw->descriptors[n - 1];
        hw->descriptorCount = static_cast<uint16_t>(n);
        uint32_t const bus = busAddress(chip, hw->controlBlockMemory);
        for (uint32_t i = 0; i < n; ++i) {
            Descriptor& d = hw->descriptors[i];
            d.index = descriptorFree;
            d.busAddress = bus;
            addBusOffset(chip, &d.busAddress, controlBlockRecordBytes * i);
            d.size = controlBlockRecordBytes;
            d.block = hw->controlBlockMemory + controlBlockRecordBytes * i;
            // The last one has no next; a single one links to itself.
            d.next = i + 1 < n ? &hw->descriptors[i + 1] : (n == 1 ? &hw->descriptors[0] : nullptr);
        }
    }
    hw->completionQueue = reinterpret_cast<uint8_t*>(table[CategoryCompletionQueue].address);
    uint32_t const entries = table[CategoryCompletionQueue].size / completionEntryBytes;
    if (entries < completionEntriesMin)
        refused = true;
    else
        hw->completionEntries = static_cast<uint16_t>(entries);
    hw->scratchArea = reinterpret_cast<uint8_t*>(table[CategoryWorkArea].address);
    hw->statusOwner[0] = descriptorFree;
    hw->statusOwner[1] = descriptorFree;
    return refused ? 1 : 0;
}

uint32_t verifyAdapter(ChipHandle handle)
{
    AdapterControlBlock* a = adapterBlock(handle);
    OsmAdapterContext* ctx = a->context;
    OsmCallbacks const& cb = a->callbacks;
    RegisterAccess& access = a->access;
    uint32_t const cmd = cb.PciRead32(ctx, PciCommandOffset);
    if (access.kind == AccessPorts) {
        if (!(cmd & PciCommandIo))
            return Refused;
        if (cb.MapIOHandle(ctx, RangePorts, 0, portRangeBytes, 0, mapAttributes, &access.handle1) != 0
            || cb.MapIOHandle(ctx, RangeHighPorts, 0, portRangeBytes, 0, mapAttributes, &access.handle2) != 0)
            return Unusable;
    } else {
        if (!(cmd & PciCommandMemory))
            return Refused;
        if (cb.MapIOHandle(ctx, RangeMemory, 0, memoryRangeBytes, 0, mapAttributes, &access.handle1) != 0)
            return Unusable;
    }
    constexpr uint32_t needed = PciCommandMaster | PciCommandParity;
    if ((cmd & needed) != needed)
        cb.PciWrite32(ctx, PciCommandOffset, cmd | needed);
    access.Read8 = cb.Read8;
    access.Read16 = cb.Read16;
    access.Write8 = cb.Write8;
    access.Write16 = cb.Write16;
    access.RegisterWindowHook = cb.RegisterWindowHook;
    HwContext& hw = a->hw;
    hw.modePointerCache = ModeUnknown;

    uint32_t const id = cb.PciRead32(ctx, PciIdOffset);
    uint32_t const subsystem = cb.PciRead32(ctx, PciSubsystemOffset);
    SequencerMode mode = ModeEarly;
    if (!isFamily(id))
        return Unusable;
    cb.PciRead32(ctx, PciHeaderTypeOffset);
    uint8_t const revision = static_cast<uint8_t>(cb.PciRead32(ctx, PciRevisionOffset));
    if (!modeForAdapter(id, revision, &mode) || (subsystem & exclusionMask) == excludedSubsystemVendor)
        return Unusable;
    if (id != a->pciId)
        return Unusable;
    hw.registerAccess = &access;
    hw.modeIndex = mode;
    a->discoveryValue = discoveryValueDefault;
    for (uint8_t& luns : a->lunCount)
        luns = lunsPerTarget;
    hw.context = ctx;

    uint16_t const n = hw.controlBlocks;
    identifyAdapter(chipOf(a));
    loadBiosData(a);
    loadSettings(a);
    a->biosCompatible = (hw.adapterFlags & FlagResetAtStart) ? 1 : 0;
    if (hw.controlBlocks > n)
        hw.controlBlocks = n;
    adoptBiosSettings(chipOf(a));
    return Accepted;
}

uint32_t initAdapter(ChipHandle handle)
{
    AdapterControlBlock* a = adapterBlock(handle);
    HwContext& hw = a->hw;
    hw.indexRingHigh = reinterpret_cast<uint16_t*>(a->table[CategoryHighIndexRing].address);
    hw.indexRingLow = reinterpret_cast<uint16_t*>(a->table[CategoryLowIndexRing].address);
    if (takeModeMemory(&hw, a->table, chipOf(a)) != 0)
        return Refused;
    Chip const chip = chipOf(a);
    resetResources(chip);
    uint8_t const started = startAdapter(chip);
    if (started == Started)
        a->state |= AdapterStarted;
    writeControlBlockPage(chip, tagPage, 0, sizeof adapterTag, adapterTag);
    flushRegisters(chip);
    return started == Started ? Accepted : Refused;
}

uint32_t checkTarget(ChipHandle handle, uint32_t index)
{
    AdapterControlBlock const& a = *adapterBlock(handle);
    uint32_t target, lun;
    return reporting(a) && firstDifference(a, index, &target, &lun) ? 1 : 0;
}

ChipHandle createTargetBlock(ChipHandle handle, uint32_t index, void* memory)
{
    AdapterControlBlock* a = adapterBlock(handle);
    uint32_t target, lun;
    if (!reporting(*a) || !firstDifference(*a, index, &target, &lun))
        return 0;
    bitSet(a->reported, target, lun);
    TargetControlBlock* t = static_cast<TargetControlBlock*>(memory);
    *t = {};
    t->kind = static_cast<uint32_t>(BlockKind::Target);
    t->adapter = a;
    t->target = target;
    t->lun = lun;
    TargetSettings& settings = a->hw.targets[target];
    if ((settings.flags & targetBlockTagged) && (a->taggedMask & (1u << target)))
        t->flags |= targetBlockTagged;
    t->hw = { &a->hw, static_cast<uint8_t>(target), static_cast<uint8_t>(lun), &settings, &a->hw.targetQueues[target] };
    return reinterpret_cast<ChipHandle>(memory);
}

uint32_t validateTarget(ChipHandle handle)
{
    constexpr uint32_t lunAbsent = 2;
    TargetControlBlock const& t = *reinterpret_cast<TargetControlBlock*>(handle);
    return bitTest(t.adapter->present, t.target, 0) ? 0 : lunAbsent;
}

namespace {

bool ofDevice(HwContext const& hw, IoRequest const* q, TargetControlBlock const& t)
{
    TargetHwRecord const* qt = targetOf(q);
    return qt && qt->hw == &hw && qt->target == t.target && qt->lun == t.lun;
}

// A request of the device waits for an index, its target queue holds one, or
// one holds a control block.
bool deviceBusy(HwContext const& hw, TargetControlBlock const& t)
{
    for (IoRequest const* q = hw.waitingForIndex.head; q; q = q->next)
        if (ofDevice(hw, q, t))
            return true;
    if (!hw.targetQueues[t.target].waiting.empty())
        return true;
    for (uint32_t i = 0; hw.requestByIndex && i < hw.controlBlocks; ++i)
        if (ofDevice(hw, hw.requestByIndex[i], t))
            return true;
    return false;
}

}

uint32_t removeTarget(ChipHandle handle)
{
    TargetControlBlock const& t = *reinterpret_cast<TargetControlBlock*>(handle);
    AdapterControlBlock& a = *t.adapter;
    if (!reporting(a))
        return RemoveReportingOff;
    if (t.target >= targetsMax || t.lun >= lunsMax || deviceBusy(a.hw, t))
        return RemoveBusy;
    bitClear(a.present, t.target, t.lun);
    bitClear(a.reported, t.target, t.lun);
    return TargetRemoved;
}

uint32_t adapterIdleEntry(ChipHandle handle, uint32_t)
{
    HwContext const& hw = adapterBlock(handle)->hw;
    return queuesIdle(hw) ? adapterIdleCode(hw) : uint32_t(AdapterBusyCode);
}

uint32_t closeAdapter(ChipHandle handle)
{
    disableInterrupts(chipOf(adapterBlock(handle)));
    return 0;
}

uint32_t enableIrq(ChipHandle handle)
{
    enableInterrupts(chipOf(adapterBlock(handle)));
    return 0;
}

uint32_t pollInterrupt(ChipHandle handle)
{
    return pollInterruptStatus(chipOf(adapterBlock(handle))) != 0 ? 1 : 0;
}

}
