#pragma once

#include <cstdint>

// The stack of the application's own worker threads.
constexpr uint32_t workerStackSize = 0x10000;
