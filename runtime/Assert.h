#pragma once

// Invariant checks of the runtime and the libraries: in debug builds a broken
// invariant stops the process at once; release builds leave the check out.
#if defined(NDEBUG)
#define KORVANE_ASSERT(condition) ((void)0)
#else
#define KORVANE_ASSERT(condition) ((condition) ? (void)0 : __builtin_trap())
#endif

// A programming error that must stop the process in every build.
#define KORVANE_FATAL() __builtin_trap()
