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

// The module's callback table, as much of it as the module gave.
template <class A> uint32_t takeCallbacks(A* a, OsmCallbacks const* table, uint32_t bytes)
{
    const uint32_t n = bytes < sizeof(OsmCallbacks) ? bytes : uint32_t(sizeof(OsmCallbacks));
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

}
