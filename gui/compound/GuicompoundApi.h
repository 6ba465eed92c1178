#pragma once

#include "runtime/Export.h"

// Marks what guicompound.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_GUICOMPOUND)
#define GUICOMPOUND_API
#elif defined(KORVANE_BUILDING_GUICOMPOUND)
#define GUICOMPOUND_API KORVANE_DLL_EXPORT
#else
#define GUICOMPOUND_API KORVANE_DLL_IMPORT
#endif
