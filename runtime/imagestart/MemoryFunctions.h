#pragma once

#include <cstddef>

// The memory functions that the compiler may call in a freestanding image. Host
// tests build the same code under other names, so that it can be checked beside libc.
#if defined(IMAGESTART_HOST_TEST)
#define IMAGESTART_NAME(name) imagestart_##name
#else
#define IMAGESTART_NAME(name) name
#endif

extern "C" {
void* IMAGESTART_NAME(memcpy)(void* destination, void const* source, size_t length);
void* IMAGESTART_NAME(memmove)(void* destination, void const* source, size_t length);
void* IMAGESTART_NAME(memset)(void* destination, int value, size_t length);
int IMAGESTART_NAME(memcmp)(void const* a, void const* b, size_t length);
}
