// A chip layer over the virtio SCSI controller in its legacy form, for tests:
// the SCSI driver module runs end to end against disks it did not write. One
// request ring; the bus scan sends INQUIRY to targets 0-15 (LUN 0) one after
// the other from the interrupt path and hands out those that answer.
#include "drivers/scsi/tests/virtio/VirtioChip.h"

#include "drivers/scsi/tests/virtio/VirtioChipRules.h"

#include <new>

namespace VirtioChip {

namespace {

constexpr uint32_t supportedId = uint32_t(Virtio::ScsiLegacyDeviceId) << 16 | Virtio::VendorId;
constexpr uint32_t exactIdMask = 0xFFFFFFFFu;
constexpr uint32_t scanTargets = 16;
constexpr uint32_t ioRange = 0; // the legacy ports are range 0
constexpr uint32_t ioBytes = Virtio::DeviceConfig + uint32_t(sizeof(Virtio::ScsiConfig));
constexpr uint16_t requestQueue = Virtio::FirstRequestQueue;
constexpr uint32_t ringCategory = 0;
constexpr uint32_t unsupportedAnswer = 1;
constexpr uint8_t inquiryOpcode = 0x12;

struct InitBlock {
    uint32_t kind;
};

struct TargetBlock {
    uint32_t kind;
    uint32_t adapter; // handle
    uint32_t target; // TargetIdWord
    uint32_t lun; // TargetLunWord
};
static_assert(offsetof(TargetBlock, target) == 4 * TargetIdWord);
static_assert(offsetof(TargetBlock, lun) == 4 * TargetLunWord);

struct Adapter {
    uint32_t kind = uint32_t(BlockKind::Adapter);
    OsmAdapterContext* context = nullptr;
    OsmCallbacks callbacks {};
    bool callbacksSet = false;
    IoHandle io {};
    bool mapped = false;
    bool anyLayout = false;
    uint16_t queueSize = 0;
    bool ringReady = false;
    Virtio::SplitRing ring;
    uint32_t pendingCauses = 0; // interrupt causes read and not yet acted on
    // The one request in flight.
    IoBlock* inFlight = nullptr;
    uint16_t chain = 0;
    uint32_t dataBytes = 0;
    uint32_t senseLength = 0;
    uint64_t tag = 0;
    // The bus scan.
    bool scanning = false;
    uint32_t scanTarget = 0;
    uint32_t found = 0; // bit per target that answered
    uint32_t handedOut = 0; // bit per target that has its block
    TargetBlock* targets[scanTargets] = {};
};

Adapter* theAdapter = nullptr; // one adapter per process

Adapter* adapterOf(ChipHandle handle)
{
    return theAdapter && handle == ChipHandle(reinterpret_cast<uintptr_t>(theAdapter)) ? theAdapter : nullptr;
}

TargetBlock* targetOf(Adapter* adapter, ChipHandle handle)
{
    for (TargetBlock* target : adapter->targets) {
        if (target && handle == ChipHandle(reinterpret_cast<uintptr_t>(target)))
            return target;
    }
    return nullptr;
}

uint8_t read8(Adapter* a, uint32_t port)
{
    return a->callbacks.Read8(a->io, port);
}
void write8(Adapter* a, uint32_t port, uint8_t value)
{
    a->callbacks.Write8(a->io, port, value);
}

void copyBytes(void* to, void const* from, uint32_t bytes)
{
    uint8_t* out = static_cast<uint8_t*>(to);
    uint8_t const* in = static_cast<uint8_t const*>(from);
    for (uint32_t i = 0; i < bytes; ++i)
        out[i] = in[i];
}

uint8_t* chipArea(IoBlockView const& view)
{
    return reinterpret_cast<uint8_t*>(uintptr_t(view.get(IoField::ChipArea)));
}

void complete(IoBlockView& view, uint32_t status, uint32_t residual = 0, uint32_t senseReceived = 0)
{
    view.set(IoField::Status, status);
    view.set(IoField::Residual, residual);
    view.set(IoField::SenseReceived, senseReceived);
    IoCompletion const done = reinterpret_cast<IoCompletion>(uintptr_t(view.get(IoField::Completion)));
    if (done)
        done(view.block());
}

// Writes the request header into the chip area and puts the chain on the ring.
bool send(Adapter* a, IoBlockView& view, uint8_t target, uint8_t const* cdb, uint32_t cdbLength, uint32_t tagType,
          Virtio::RingBuffer const* buffers, uint32_t count)
{
    if (!a->ringReady || cdbLength == 0 || cdbLength > commandLengthMax || chipArea(view) == nullptr
        || view.get(IoField::ChipAreaLength) < ChipArea::bytes)
        return false;
    Virtio::ScsiRequestHeader header {};
    Virtio::setLunAddress(header.lun, target, 0);
    header.tag = ++a->tag;
    header.taskAttribute = tagType <= TagHeadOfQueue ? uint8_t(tagType) : uint8_t(TagSimple);
    copyBytes(header.cdb, cdb, cdbLength);
    copyBytes(chipArea(view) + ChipArea::request, &header, sizeof header);
    uint16_t const chain = a->ring.add(buffers, uint16_t(count));
    if (chain == Virtio::SplitRing::noChain)
        return false;
    a->inFlight = view.block();
    a->chain = chain;
    a->ring.publish();
    a->callbacks.Write16(a->io, Virtio::QueueNotify, requestQueue);
    return true;
}

// INQUIRY to the scan's current target, its answer into the chip area.
bool sendScanInquiry(Adapter* a, IoBlockView& view)
{
    uint32_t const bus = view.get(IoField::ChipAreaBus);
    uint8_t const cdb[6] = { inquiryOpcode, 0, 0, 0, ChipArea::scanDataBytes, 0 };
    Virtio::RingBuffer const buffers[] = {
        { bus + ChipArea::request, uint32_t(sizeof(Virtio::ScsiRequestHeader)), false },
        { bus + ChipArea::response, uint32_t(sizeof(Virtio::ScsiResponseHeader)), true },
        { bus + ChipArea::scanData, ChipArea::scanDataBytes, true },
    };
    a->dataBytes = ChipArea::scanDataBytes;
    a->senseLength = 0;
    return send(a, view, uint8_t(a->scanTarget), cdb, sizeof cdb, TagSimple, buffers, 3);
}

void queueCommand(Adapter* a, IoBlockView& view)
{
    TargetBlock* target = targetOf(a, view.get(IoField::Handle));
    uint32_t const cdbLength = view.get(IoField::CommandLength);
    uint8_t const* cdb = reinterpret_cast<uint8_t const*>(uintptr_t(view.get(IoField::CommandAddress)));
    if (!target || !cdb || cdbLength == 0 || cdbLength > commandLengthMax) {
        complete(view, StatusInvalidRequest);
        return;
    }
    Command command {};
    command.chipAreaBus = view.get(IoField::ChipAreaBus);
    command.opcode = cdb[0];
    command.dataListLength = view.get(IoField::DataListLength);
    command.dataList = reinterpret_cast<DataListElement const*>(uintptr_t(view.get(IoField::DataListVirtual)));
    command.senseBus = view.get(IoField::SenseBuffer);
    uint32_t const senseLength = view.get(IoField::SenseLength);
    command.senseLength = senseLength > senseLengthMax ? senseLengthMax : senseLength;
    command.anyLayout = a->anyLayout;
    if (command.dataListLength == 0)
        command.dataList = nullptr;
    Virtio::RingBuffer buffers[maxChainBuffers];
    uint32_t dataBytes = 0;
    uint32_t const count = buildChain(command, buffers, &dataBytes);
    if (count == 0) {
        complete(view, StatusInvalidRequest);
        return;
    }
    a->dataBytes = dataBytes;
    a->senseLength = command.senseBus && a->anyLayout ? command.senseLength : 0;
    if (!send(a, view, uint8_t(target->target), cdb, cdbLength, view.get(IoField::TagType), buffers, count))
        complete(view, StatusTransportFailure);
}

// The answer to the request in flight; true when its I/O block is done.
bool finishUsed(Adapter* a, IoBlockView& view)
{
    Virtio::ScsiResponseHeader answer;
    copyBytes(&answer, chipArea(view) + ChipArea::response, sizeof answer);
    Outcome const outcome = completion(answer, a->senseLength, a->dataBytes);
    if (!a->scanning) {
        view.set(IoField::Status, outcome.status);
        view.set(IoField::Residual, outcome.residual);
        view.set(IoField::SenseReceived, outcome.senseReceived);
        return true;
    }
    if (outcome.status == StatusGood || outcome.status == StatusGoodResidual)
        a->found |= 1u << a->scanTarget;
    while (++a->scanTarget < scanTargets) {
        if (sendScanInquiry(a, view))
            return false;
    }
    a->scanning = false;
    view.set(IoField::Status, StatusGood);
    view.set(IoField::Residual, 0);
    view.set(IoField::SenseReceived, 0);
    return true;
}

// Entries.

uint32_t nextSupportedId(uint32_t index, uint32_t* busType, uint32_t* idMask)
{
    if (index != 0)
        return 0;
    *busType = BusTypePci;
    *idMask = exactIdMask;
    return supportedId;
}

ChipHandle createInitBlock(void* memory)
{
    static_cast<InitBlock*>(memory)->kind = uint32_t(BlockKind::Initialization);
    return ChipHandle(reinterpret_cast<uintptr_t>(memory));
}

uint32_t getConfig(ChipHandle, ChipConfig*, uint32_t)
{
    return 0;
}

uint32_t setConfig(ChipHandle, ChipConfig*, uint32_t)
{
    return 0;
}

uint32_t adapterBlockSize(ChipHandle, uint32_t)
{
    return uint32_t(sizeof(Adapter));
}

ChipHandle createAdapterBlock(ChipHandle, void* memory, OsmAdapterContext* context, PciLocation, uint32_t)
{
    Adapter* a = new (memory) Adapter();
    a->context = context;
    theAdapter = a;
    return ChipHandle(reinterpret_cast<uintptr_t>(a));
}

uint32_t setOsmCallbacks(ChipHandle adapter, OsmCallbacks* table, uint32_t bytes)
{
    Adapter* a = adapterOf(adapter);
    // Everything up to the PCI callbacks is needed; the delay is not.
    if (!a || !table || bytes < offsetof(OsmCallbacks, DelayMicroseconds))
        return 1;
    copyBytes(&a->callbacks, table, bytes < sizeof(OsmCallbacks) ? bytes : uint32_t(sizeof(OsmCallbacks)));
    a->callbacksSet = true;
    return 0;
}

// Maps the ports, resets the device and agrees on features; the request ring's
// size decides the memory asked for next.
uint32_t verifyAdapter(ChipHandle adapter)
{
    Adapter* a = adapterOf(adapter);
    if (!a || !a->callbacksSet || a->callbacks.MapIOHandle(a->context, ioRange, 0, ioBytes, 0, 0, &a->io) != 0)
        return 1;
    a->mapped = true;
    write8(a, Virtio::DeviceStatus, 0);
    write8(a, Virtio::DeviceStatus, Virtio::StatusAcknowledge | Virtio::StatusDriver);
    uint32_t const offered = a->callbacks.Read32(a->io, Virtio::HostFeatures);
    a->anyLayout = offered & Virtio::FeatureAnyLayout;
    a->callbacks.Write32(a->io, Virtio::GuestFeatures, offered & Virtio::FeatureAnyLayout);
    a->callbacks.Write16(a->io, Virtio::QueueSelect, requestQueue);
    a->queueSize = a->callbacks.Read16(a->io, Virtio::QueueSize);
    uint16_t const size = a->queueSize;
    if (size == 0 || size > Virtio::SplitRing::maxSize || (size & (size - 1))) {
        write8(a, Virtio::DeviceStatus, Virtio::StatusFailed);
        return 1;
    }
    return 0;
}

uint32_t memoryNeeded(ChipHandle, ChipHandle adapter, uint32_t, uint32_t category, uint32_t* kind, uint32_t* secondSize,
                      uint32_t* recordSize, uint32_t* alignmentMask)
{
    Adapter* a = adapterOf(adapter);
    if (!a || category != ringCategory || a->queueSize == 0)
        return 0;
    *kind = DmaMemory;
    *secondSize = 0;
    *recordSize = 0;
    *alignmentMask = Virtio::LegacyRingAlign - 1;
    return Virtio::ringBytes(a->queueSize);
}

uint32_t setMemory(ChipHandle adapter, uint32_t category, uint32_t kind, void* address, uint32_t bytes)
{
    Adapter* a = adapterOf(adapter);
    if (!a || category != ringCategory || kind != DmaMemory || bytes < Virtio::ringBytes(a->queueSize))
        return 1;
    uint32_t const bus = a->callbacks.GetBusAddress(a->context, 0, address);
    a->ringReady = bus != 0 && a->ring.attach(address, bus, a->queueSize);
    return a->ringReady ? 0 : 1;
}

uint32_t initAdapter(ChipHandle adapter)
{
    Adapter* a = adapterOf(adapter);
    if (!a || !a->ringReady)
        return 1;
    a->callbacks.Write16(a->io, Virtio::QueueSelect, requestQueue);
    a->callbacks.Write32(a->io, Virtio::QueuePfn, a->ring.pfn());
    write8(a, Virtio::DeviceStatus, Virtio::StatusAcknowledge | Virtio::StatusDriver | Virtio::StatusDriverOk);
    return 0;
}

uint32_t targetBlockSize(ChipHandle)
{
    return uint32_t(sizeof(TargetBlock));
}

uint32_t checkTarget(ChipHandle adapter, uint32_t)
{
    Adapter* a = adapterOf(adapter);
    return a ? a->found & ~a->handedOut : 0;
}

ChipHandle createTargetBlock(ChipHandle adapter, uint32_t, void* memory)
{
    Adapter* a = adapterOf(adapter);
    if (!a || !memory)
        return 0;
    for (uint32_t t = 0; t < scanTargets; ++t) {
        if (!(a->found & ~a->handedOut & 1u << t))
            continue;
        TargetBlock* block = static_cast<TargetBlock*>(memory);
        *block = { uint32_t(BlockKind::Target), adapter, t, 0 };
        a->handedOut |= 1u << t;
        a->targets[t] = block;
        return ChipHandle(reinterpret_cast<uintptr_t>(block));
    }
    return 0;
}

uint32_t closeAdapter(ChipHandle adapter)
{
    Adapter* a = adapterOf(adapter);
    if (a && a->mapped)
        write8(a, Virtio::DeviceStatus, 0);
    return 0;
}

uint32_t enableIrq(ChipHandle)
{
    return 0;
}

uint32_t pollInterrupt(ChipHandle adapter)
{
    Adapter* a = adapterOf(adapter);
    if (!a || !a->mapped)
        return 0;
    a->pendingCauses |= read8(a, Virtio::IsrStatus); // reading acknowledges
    return a->pendingCauses || a->ring.hasUsed() ? 1 : 0;
}

uint32_t irqPending(ChipHandle adapter)
{
    Adapter* a = adapterOf(adapter);
    if (!a || !a->mapped)
        return 0;
    uint32_t const causes = a->pendingCauses | read8(a, Virtio::IsrStatus);
    a->pendingCauses = 0;
    return (causes & Virtio::IsrQueue) || a->ring.hasUsed() ? 1 : 0;
}

uint32_t handleIrq(ChipHandle adapter)
{
    Adapter* a = adapterOf(adapter);
    if (!a || !a->ringReady)
        return 0;
    IoBlock* done = nullptr;
    uint16_t chain = 0;
    uint32_t written = 0;
    while (a->ring.takeUsed(chain, written)) {
        if (!a->inFlight || chain != a->chain)
            continue;
        IoBlockView view(a->inFlight, programLayout.ioBlock);
        if (finishUsed(a, view)) {
            done = a->inFlight;
            a->inFlight = nullptr;
        }
    }
    // The completion last: the module may queue its next request from it on.
    if (done) {
        IoBlockView view(done, programLayout.ioBlock);
        IoCompletion const routine = reinterpret_cast<IoCompletion>(uintptr_t(view.get(IoField::Completion)));
        if (routine)
            routine(done);
    }
    return 0;
}

uint32_t queueIob(IoBlock* block)
{
    IoBlockView view(block, programLayout.ioBlock);
    Adapter* a = theAdapter;
    if (!a || a->inFlight) {
        complete(view, StatusInvalidRequest);
        return 0;
    }
    switch (view.get(IoField::Function)) {
    case FunctionScsiCommand:
        queueCommand(a, view);
        break;
    case FunctionBusScan:
        if (!adapterOf(view.get(IoField::Handle))) {
            complete(view, StatusInvalidRequest);
            break;
        }
        a->scanning = true;
        a->found = 0;
        for (a->scanTarget = 0; a->scanTarget < scanTargets; ++a->scanTarget) {
            if (sendScanInquiry(a, view))
                return 0;
        }
        a->scanning = false;
        complete(view, StatusTransportFailure);
        break;
    case FunctionAdapterCheck:
        complete(view, StatusGood);
        break;
    default:
        complete(view, StatusInvalidRequest);
        break;
    }
    return 0;
}

uint32_t validateTarget(ChipHandle target)
{
    return theAdapter && targetOf(theAdapter, target) ? 0 : 1;
}

uint32_t getAdapterProfile(ChipHandle adapter, AdapterProfile* out)
{
    if (!adapterOf(adapter) || !out)
        return 1;
    uint32_t const chipAreaBytes = ChipArea::bytes;
    copyBytes(reinterpret_cast<uint8_t*>(out) + programLayout.profileChipAreaOffset, &chipAreaBytes, 4);
    return 0;
}

uint32_t unsupportedEntry()
{
    return unsupportedAnswer;
}

}

void fillEntryTable(ChipEntryTable* buffer, uint32_t bytes)
{
    ChipEntryTable table {};
    table.version = programLayout.entryTableVersion;
    table.nextSupportedId = nextSupportedId;
    table.createInitBlock = createInitBlock;
    table.getConfig = getConfig;
    table.setConfig = setConfig;
    table.adapterBlockSize = adapterBlockSize;
    table.createAdapterBlock = createAdapterBlock;
    table.setOsmCallbacks = setOsmCallbacks;
    table.memoryNeeded = memoryNeeded;
    table.setMemory = setMemory;
    table.verifyAdapter = verifyAdapter;
    table.initAdapter = initAdapter;
    table.targetBlockSize = targetBlockSize;
    table.checkTarget = checkTarget;
    table.createTargetBlock = createTargetBlock;
    table.closeAdapter = closeAdapter;
    table.enableIrq = enableIrq;
    table.pollInterrupt = pollInterrupt;
    table.irqPending = irqPending;
    table.handleIrq = handleIrq;
    table.queueIob = queueIob;
    table.validateTarget = validateTarget;
    table.getAdapterProfile = getAdapterProfile;
    UnusedEntry* unused[] = { &table.adapterIdle,      &table.removeTarget,          &table.saveRegisters,
                              &table.restoreRegisters, &table.getAdapterProfileMask, &table.setAdapterProfile,
                              &table.getTargetProfile, &table.getTargetProfileMask,  &table.setTargetProfile,
                              &table.settingsSize,     &table.readSettingsRaw,       &table.writeSettings,
                              &table.readSettings };
    for (UnusedEntry* entry : unused)
        *entry = unsupportedEntry;
    for (UnusedEntry& entry : table.unsupportedEntry)
        entry = unsupportedEntry;
    uint32_t const limit = programLayout.entryTableBytes < sizeof table ? programLayout.entryTableBytes
                                                                        : uint32_t(sizeof table);
    copyBytes(buffer, &table, bytes < limit ? bytes : limit);
}

}
