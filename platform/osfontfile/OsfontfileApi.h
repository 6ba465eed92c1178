#pragma once

#include "runtime/Export.h"

// Marks what osfontfile.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSFONTFILE)
#define OSFONTFILE_API
#elif defined(KORVANE_BUILDING_OSFONTFILE)
#define OSFONTFILE_API KORVANE_DLL_EXPORT
#else
#define OSFONTFILE_API KORVANE_DLL_IMPORT
#endif
