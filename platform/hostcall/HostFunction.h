#pragma once

// Finds a host function by name for the system's host libraries (oshostdisks,
// oshostfs): null when the host offers none of that name, as on the system's own
// machines.
#include "platform/hostcall/HostCall.h"
#include "runtime/Sys.h"

#include <cstdint>

namespace HostCall {

template <class Function> Function hostFunction(char const* name)
{
    uint32_t const address = Sys::info(lookupInfo, uint32_t(reinterpret_cast<uintptr_t>(name)));
    return reinterpret_cast<Function>(uintptr_t(address));
}

// A function of one of the host's own libraries (LoadLibrary, GetProcAddress).
template <class Function> Function hostLibraryFunction(char const* library, char const* name)
{
    auto const load = hostFunction<LoadLibrary>("LoadLibrary");
    auto const find = hostFunction<GetProcAddress>("GetProcAddress");
    if (!load || !find)
        return nullptr;
    uint32_t const handle = load(library);
    return handle ? reinterpret_cast<Function>(find(handle, name)) : nullptr;
}

}
