#pragma once

#include "runtime/Export.h"

// Marks what ostextio.dll exports: exported while ostextio itself is built,
// imported by the images that link its import library, empty where it is built in.
#if defined(KORVANE_STATIC_OSTEXTIO)
#define OSTEXTIO_API
#elif defined(KORVANE_BUILDING_OSTEXTIO)
#define OSTEXTIO_API KORVANE_DLL_EXPORT
#else
#define OSTEXTIO_API KORVANE_DLL_IMPORT
#endif
