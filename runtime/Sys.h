#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

// System information and commands by number; the numbers and their answers are
// the kernel's. A failure the kernel reports becomes the thread's last error.
class OSCORE_API Sys {
public:
    static uint32_t info(uint32_t number);
    static uint32_t info(uint32_t number, uint32_t a);
    static uint32_t info(uint32_t number, uint32_t a, uint32_t b);
    static uint32_t info(uint32_t number, uint32_t a, uint32_t b, uint32_t c);
    static uint32_t info(uint32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

    // Numbers up to 0xFFFF are machine commands (KernelTable::machineCommand);
    // larger ones go to the kernel as a call.
    static uint32_t command(uint32_t number);
    static uint32_t command(uint32_t number, uint32_t a);
    static uint32_t command(uint32_t number, uint32_t a, uint32_t b);
    static uint32_t command(uint32_t number, uint32_t a, uint32_t b, uint32_t c);
    static uint32_t command(uint32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

    static constexpr uint32_t lastMachineCommand = 0xFFFF;
};

// Information numbers for Sys::info.
namespace SysInfo {
constexpr uint32_t ticks = 0; // milliseconds since start
constexpr uint32_t bootFlags = 11; // the flags the machine was started with
constexpr uint32_t hosted = 40; // not 0 when the host kernel runs the program
// Not 0 once the simulated machine's hardware is gone for good (its device model
// ended): no driver finds or serves anything any more.
constexpr uint32_t hardwareGone = 41;
}
