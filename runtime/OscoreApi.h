#pragma once

#include "runtime/Export.h"

// Marks what oscore.dll exports: exported while oscore itself is built, imported by
// the images that link its import library, empty where the runtime is built in
// (host builds, the loader service and the start-up stub).
#if defined(KORVANE_STATIC_OSCORE)
#define OSCORE_API
#elif defined(KORVANE_BUILDING_OSCORE)
#define OSCORE_API KORVANE_DLL_EXPORT
#else
#define OSCORE_API KORVANE_DLL_IMPORT
#endif
