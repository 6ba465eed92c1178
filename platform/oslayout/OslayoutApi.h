#pragma once

#include "runtime/Export.h"

// Marks what oslayout.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSLAYOUT)
#define OSLAYOUT_API
#elif defined(KORVANE_BUILDING_OSLAYOUT)
#define OSLAYOUT_API KORVANE_DLL_EXPORT
#else
#define OSLAYOUT_API KORVANE_DLL_IMPORT
#endif
