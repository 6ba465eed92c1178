#pragma once

#include "runtime/Export.h"

// Marks what oslogfile.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSLOGFILE)
#define OSLOGFILE_API
#elif defined(KORVANE_BUILDING_OSLOGFILE)
#define OSLOGFILE_API KORVANE_DLL_EXPORT
#else
#define OSLOGFILE_API KORVANE_DLL_IMPORT
#endif
