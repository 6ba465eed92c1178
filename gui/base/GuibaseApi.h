#pragma once

#include "runtime/Export.h"

// Marks what guibase.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_GUIBASE)
#define GUIBASE_API
#elif defined(KORVANE_BUILDING_GUIBASE)
#define GUIBASE_API KORVANE_DLL_EXPORT
#else
#define GUIBASE_API KORVANE_DLL_IMPORT
#endif
