#pragma once

#include "runtime/Export.h"

// Marks what osclock.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSCLOCK)
#define OSCLOCK_API
#elif defined(KORVANE_BUILDING_OSCLOCK)
#define OSCLOCK_API KORVANE_DLL_EXPORT
#else
#define OSCLOCK_API KORVANE_DLL_IMPORT
#endif
