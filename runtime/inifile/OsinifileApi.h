#pragma once

#include "runtime/Export.h"

// Marks what osinifile.dll exports: exported while osinifile itself is built,
// imported by the images that link its import library, empty where it is built in.
#if defined(KORVANE_STATIC_OSINIFILE)
#define OSINIFILE_API
#elif defined(KORVANE_BUILDING_OSINIFILE)
#define OSINIFILE_API KORVANE_DLL_EXPORT
#else
#define OSINIFILE_API KORVANE_DLL_IMPORT
#endif
