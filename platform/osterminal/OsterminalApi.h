#pragma once

#include "runtime/Export.h"

// Marks what osterminal.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSTERMINAL)
#define OSTERMINAL_API
#elif defined(KORVANE_BUILDING_OSTERMINAL)
#define OSTERMINAL_API KORVANE_DLL_EXPORT
#else
#define OSTERMINAL_API KORVANE_DLL_IMPORT
#endif
