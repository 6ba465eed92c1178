#pragma once

#include "runtime/Export.h"

// Marks what osdevreg.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSDEVREG)
#define OSDEVREG_API
#elif defined(KORVANE_BUILDING_OSDEVREG)
#define OSDEVREG_API KORVANE_DLL_EXPORT
#else
#define OSDEVREG_API KORVANE_DLL_IMPORT
#endif
