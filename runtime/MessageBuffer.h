#pragma once

#include <cstdint>

// Message data up to the transfer size lives on the heap; larger data is whole
// pages from the kernel, because the kernel moves it between processes by pages.
// A buffer is released by the same rule that allocated it, so the size or
// capacity it was allocated for must be given back.
constexpr uint32_t messageHeapLimit = 4096;

void* allocateMessageBuffer(uint32_t capacity);
void releaseMessageBuffer(void* buffer, uint32_t capacity);
