#pragma once

#include "runtime/Export.h"

// Marks what copyengine.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_COPYENGINE)
#define COPYENGINE_API
#elif defined(KORVANE_BUILDING_COPYENGINE)
#define COPYENGINE_API KORVANE_DLL_EXPORT
#else
#define COPYENGINE_API KORVANE_DLL_IMPORT
#endif
