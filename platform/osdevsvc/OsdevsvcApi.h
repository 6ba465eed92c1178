#pragma once

#include "runtime/Export.h"

// Marks what osdevsvc.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSDEVSVC)
#define OSDEVSVC_API
#elif defined(KORVANE_BUILDING_OSDEVSVC)
#define OSDEVSVC_API KORVANE_DLL_EXPORT
#else
#define OSDEVSVC_API KORVANE_DLL_IMPORT
#endif
