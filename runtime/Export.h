#pragma once

// Import and export markers for classes and functions shared between system images.
// Each library defines its own macro from these (OSCORE_API, OSTEXTIO_API ...):
// exported while the library itself is built, imported by the images that use it,
// and empty in host builds and in images that carry the library built in.
#if defined(KORVANE_SYSTEM_IMAGE)
#define KORVANE_DLL_EXPORT __declspec(dllexport)
#define KORVANE_DLL_IMPORT __declspec(dllimport)
#else
#define KORVANE_DLL_EXPORT
#define KORVANE_DLL_IMPORT
#endif
