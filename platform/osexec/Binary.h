#pragma once

#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/osexec/OsexecApi.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The client side of the program loader for programs: start programs, load
// libraries into the calling process and find their symbols, read the
// program's own arguments.
class OSEXEC_API Binary {
public:
    // Starts the program (an embedded file) through the start-up stub in a new
    // process; answers its process id, 0 when it was not started. Without a
    // priority the new process takes the caller's.
    static uint32_t create(Ref<String> program);
    static uint32_t create(Ref<String> program, uint32_t priority, Ref<String> const* arguments,
                           uint32_t argumentCount);
    // Loads the library and what it imports into the calling process and calls
    // the entry points it has not had yet; false when it cannot be loaded.
    static bool load(Ref<String> name);
    // The address of an exported symbol of a binary loaded into the calling
    // process; null when the binary or the symbol is unknown.
    static void* info(Ref<String> name, Ref<String> symbol);
    // The program's arguments from its start block: argument 0 is the program,
    // argument 1 the first one given. arg answers an empty Ref past the end.
    static uint32_t argCount();
    static Ref<String> arg(uint32_t index);
};

// Entered by the start-up stub once the program is mapped: starts the runtime
// when no library did, lets the stub give its heap's spare pages back, then
// calls the program's entry and ends the process with what it returns.
extern "C" OSEXEC_API void binaryTransfer(HeapReleaseRoutine releaseHeap, StubMainRoutine stubMain,
                                          uint32_t programEntry, KernelTable const* kernelTable);
