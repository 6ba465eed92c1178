#pragma once

#include "runtime/OscoreApi.h"
#include "runtime/ProcInfo.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// Processes: start programs by name, wait for them, end them, list them.
class OSCORE_API Proc {
public:
    // Asks for the calling process's own privilege value.
    static constexpr uint32_t ownPrivilege = 0xFFFFFFFFu;

    // Starts the program (name cut to 31 characters) with a copy of the start
    // data; answers the process identifier, 0 on failure (last error set).
    static uint32_t create(Ref<String> program, uint32_t privilege, void const* startData, uint32_t startLength);
    // create, then waits for the program to end; its exit code, 0 when it did not start.
    static uint32_t execute(Ref<String> program, uint32_t privilege, void const* startData, uint32_t startLength);
    // Waits for the program the calling thread started last; its exit code.
    static uint32_t waitChild();
    static uint32_t privilege();
    static uint32_t id();
    static void exit(uint32_t code);
    // False (last error set) when the kernel refuses.
    static bool kill(uint32_t process);
    // The process after the given one; 0 gives the first, 0 after the last.
    static uint32_t next(uint32_t process);
    // Empty (last error set) when the process is unknown.
    static Ref<ProcInfo> info(uint32_t process);
    // Where the calling process's start data lies and how long it is.
    static uint32_t startData();
    static uint32_t startLength();
};
