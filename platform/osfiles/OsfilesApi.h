#pragma once

#include "runtime/Export.h"

// Marks what osfiles.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSFILES)
#define OSFILES_API
#elif defined(KORVANE_BUILDING_OSFILES)
#define OSFILES_API KORVANE_DLL_EXPORT
#else
#define OSFILES_API KORVANE_DLL_IMPORT
#endif
