#pragma once

// Entry points whose work is the same in every chip layer, on the layer's
// adapter block A (callbacks, memoryRequirements, ownScanMemory, ownIoBlock).

#include "drivers/scsi/chiplayer/ChipBlocks.h"

#include <type_traits>

namespace ChipLayer {

// The adapter or target block a handle names.
template <class B> B* blockOf(ChipHandle handle)
{
    return reinterpret_cast<B*>(uintptr_t(handle));
}

// How an entry passes an argument on: a routine's reference arrives as a
// pointer.
template <class T> struct EntryArgument {
    using Type = T;
    static T pass(T value) { return value; }
};
template <class T> struct EntryArgument<T&> {
    using Type = T*;
    static T& pass(T* value) { return *value; }
};

// An entry that hands its handle on as the layer's block: Routine(B*, args...)
// answers the slot, or 0 when it answers nothing.
template <auto Routine> struct OnBlock;
template <class R, class B, class... Args, R (*Routine)(B*, Args...)> struct OnBlock<Routine> {
    static uint32_t entry(ChipHandle handle, typename EntryArgument<Args>::Type... args)
    {
        if constexpr (std::is_void_v<R>) {
            Routine(blockOf<B>(handle), EntryArgument<Args>::pass(args)...);
            return 0;
        } else {
            return Routine(blockOf<B>(handle), EntryArgument<Args>::pass(args)...);
        }
    }
};

// An entry whose routine needs no block: the handle is not used.
template <auto Routine> struct WithoutBlock;
template <class... Args, uint32_t (*Routine)(Args...)> struct WithoutBlock<Routine> {
    static uint32_t entry(ChipHandle, Args... args) { return Routine(args...); }
};

// The module's PCI configuration dwords and bus addresses for the adapter
// block A; 0 where the module gave no service.
constexpr uint32_t pciDwordMask = 0xFC;
template <class A> uint32_t modulePciRead(A* a, uint32_t offset)
{
    return a->callbacks.PciRead32 ? a->callbacks.PciRead32(a->moduleContext, offset & pciDwordMask) : 0;
}
template <class A> void modulePciWrite(A* a, uint32_t offset, uint32_t value)
{
    if (a->callbacks.PciWrite32)
        a->callbacks.PciWrite32(a->moduleContext, offset & pciDwordMask, value);
}
template <class A> uint32_t moduleBusAddress(A* a, void const* host)
{
    return a->callbacks.GetBusAddress ? a->callbacks.GetBusAddress(a->moduleContext, DmaMemory, const_cast<void*>(host))
                                      : 0;
}

// The same for the layer's hardware state H, through its adapter block.
template <class H> uint32_t pciRead(H* hw, uint32_t offset)
{
    return modulePciRead(adapterOf(hw), offset);
}
template <class H> void pciWrite(H* hw, uint32_t offset, uint32_t value)
{
    modulePciWrite(adapterOf(hw), offset, value);
}
template <class H> uint32_t busAddress(H* hw, void const* host)
{
    return moduleBusAddress(adapterOf(hw), host);
}

// The module's callback table, as much of it as the module gave.
template <class A> uint32_t takeCallbacks(A* a, OsmCallbacks const* table, uint32_t bytes)
{
    uint32_t const n = bytes < sizeof(OsmCallbacks) ? bytes : uint32_t(sizeof(OsmCallbacks));
    uint8_t const* from = reinterpret_cast<uint8_t const*>(table);
    uint8_t* to = reinterpret_cast<uint8_t*>(&a->callbacks);
    for (uint32_t i = 0; i < n; ++i)
        to[i] = from[i];
    return 0;
}

// The memory of one category: the table's categories below tableCount, then
// the scan memory and the own IoBlock; 1 for any other category.
template <class A>
uint32_t takeMemory(A* a, uint32_t category, void* address, uint32_t bytes, uint32_t tableCount, uint32_t ownScan,
                    uint32_t ownIoBlock)
{
    if (category < tableCount) {
        a->memoryRequirements[category].hostAddress = uint32_t(uintptr_t(address));
        a->memoryRequirements[category].size = uint16_t(bytes > 0xFFFF ? 0xFFFF : bytes);
        return 0;
    }
    if (category == ownScan) {
        a->ownScanMemory = static_cast<uint8_t*>(address);
        return 0;
    }
    if (category == ownIoBlock) {
        a->ownIoBlock = static_cast<uint8_t*>(address);
        return 0;
    }
    return 1;
}

// Fills the adapter block A the module placed at memory: its kind, id,
// location and the module's context; the layer then sets up its hardware.
template <class A> A* placeAdapter(void* memory, OsmAdapterContext* context, PciLocation location, uint32_t pciId)
{
    A* a = static_cast<A*>(memory);
    a->kind = uint32_t(BlockKind::Adapter);
    a->pciId = pciId;
    a->adapterLocation[0] = location.zero;
    a->adapterLocation[1] = location.bus;
    a->adapterLocation[2] = location.device;
    a->adapterLocation[3] = location.function;
    a->moduleContext = context;
    return a;
}

// PCI configuration dwords and command bits verifyAdapter reads.
constexpr uint32_t pciIdDword = 0x00;
constexpr uint32_t pciCommandDword = 0x04;
constexpr uint32_t pciRevisionDword = 0x08;
constexpr uint32_t pciSubsystemDword = 0x2C;
constexpr uint32_t pciCommandIo = 0x01;
constexpr uint32_t pciCommandMemory = 0x02;
constexpr uint32_t pciCommandBusMaster = 0x04;
enum : uint32_t { RangePorts = 0, RangeMemory = 1 };

// How far verifyAdapter's common part came with the adapter block A.
enum class AdapterCheck {
    Undecoded, // the module lacks a needed service, or the function does not decode the range
    Refused, // the range did not map, or the function is not the one the module named
    Mapped, // the registers are mapped and the ids are taken
};

// Checks the module's services and the PCI function, switches bus mastering
// on, maps the registerBytes of registers and checks the ids.
template <class A> AdapterCheck mapAdapter(A* a, uint32_t registerBytes)
{
    OsmCallbacks const& cb = a->callbacks;
    if (!cb.PciRead32 || !cb.MapIOHandle || !cb.Read8 || !cb.Write8)
        return AdapterCheck::Undecoded;
    uint32_t const command = modulePciRead(a, pciCommandDword);
    if (!(command & (a->registerMapping ? pciCommandMemory : pciCommandIo)))
        return AdapterCheck::Undecoded;
    if (!(command & pciCommandBusMaster))
        modulePciWrite(a, pciCommandDword, command | pciCommandBusMaster);
    IoHandle handle = {};
    if (cb.MapIOHandle(a->moduleContext, a->registerMapping ? RangeMemory : RangePorts, 0, registerBytes, 0,
                       mapAttributes, &handle)
        != 0)
        return AdapterCheck::Refused;
    a->registers = { handle, cb.Read8, cb.Write8, cb.RegisterWindowHook };
    uint32_t const id = modulePciRead(a, pciIdDword);
    uint32_t const subsystem = modulePciRead(a, pciSubsystemDword);
    uint8_t const revision = uint8_t(modulePciRead(a, pciRevisionDword));
    if (!subsystemAccepted(id, revision, subsystem) || id != a->pciId)
        return AdapterCheck::Refused;
    return AdapterCheck::Mapped;
}

// The lowest present and unreported (target, unit) of the adapter block A;
// false when none is left.
template <class A> bool nextUnreported(A* a, uint32_t* target, uint32_t* unit)
{
    for (uint32_t t = 0; t < targetsMax; ++t)
        for (uint32_t u = 0; u < a->unitsPerTarget[t] && u < unitsMax; ++u)
            if (a->presentUnits.test(t, u) && !a->reportedUnits.test(t, u)) {
                *target = t;
                *unit = u;
                return true;
            }
    return false;
}

// The target block T the module placed at memory for the next unreported
// (target, unit) of the adapter block A, reported now; null when none is
// left. A target whose INQUIRY said it queues and whose settings carry
// settingTagged gets blockTagged; the layer fills the unit record.
template <class T, class A> T* placeTargetBlock(A* a, void* memory, uint32_t settingTagged, uint32_t blockTagged)
{
    uint32_t t;
    uint32_t u;
    if (!memory || !nextUnreported(a, &t, &u))
        return nullptr;
    a->reportedUnits.set(t, u);
    T* tb = static_cast<T*>(memory);
    tb->kind = uint32_t(BlockKind::Target);
    tb->adapter = a;
    tb->target = t;
    tb->unit = u;
    tb->flags = (a->queuingMask >> t & 1) && (a->hardware.targetSettings[t].flags & settingTagged) ? blockTagged : 0;
    return tb;
}

// An entry of a slot the module does not call through its own type.
template <class F> UnusedEntry unused(F f)
{
    return reinterpret_cast<UnusedEntry>(reinterpret_cast<void (*)()>(f));
}

}
