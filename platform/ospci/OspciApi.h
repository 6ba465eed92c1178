#pragma once

#include "runtime/Export.h"

// Marks what ospci.dll exports: exported while the library itself is built,
// imported by the images that link its import library, empty in host builds.
#if defined(KORVANE_STATIC_OSPCI)
#define OSPCI_API
#elif defined(KORVANE_BUILDING_OSPCI)
#define OSPCI_API KORVANE_DLL_EXPORT
#else
#define OSPCI_API KORVANE_DLL_IMPORT
#endif
