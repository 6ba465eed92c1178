#pragma once

#include "runtime/Export.h"

// Marks what oswindows.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSWINDOWS)
#define OSWINDOWS_API
#elif defined(KORVANE_BUILDING_OSWINDOWS)
#define OSWINDOWS_API KORVANE_DLL_EXPORT
#else
#define OSWINDOWS_API KORVANE_DLL_IMPORT
#endif
