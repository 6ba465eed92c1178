#pragma once

#include "runtime/Export.h"

// Marks what osexec.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSEXEC)
#define OSEXEC_API
#elif defined(KORVANE_BUILDING_OSEXEC)
#define OSEXEC_API KORVANE_DLL_EXPORT
#else
#define OSEXEC_API KORVANE_DLL_IMPORT
#endif
