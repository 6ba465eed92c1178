#pragma once

#include "runtime/Export.h"

// Marks what guiwidgets.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_GUIWIDGETS)
#define GUIWIDGETS_API
#elif defined(KORVANE_BUILDING_GUIWIDGETS)
#define GUIWIDGETS_API KORVANE_DLL_EXPORT
#else
#define GUIWIDGETS_API KORVANE_DLL_IMPORT
#endif
