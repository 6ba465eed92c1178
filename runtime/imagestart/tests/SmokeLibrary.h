#pragma once

#include "runtime/Export.h"

#if defined(KORVANE_BUILDING_SMOKELIB)
#define SMOKELIB_API KORVANE_DLL_EXPORT
#else
#define SMOKELIB_API KORVANE_DLL_IMPORT
#endif

extern "C" SMOKELIB_API int smokeAdd(int a, int b);

// A class shared across images, with an out-of-line virtual member that the
// program overrides: checks exports by decorated name and cross-image vtables.
class SMOKELIB_API SmokeCounter {
public:
    SmokeCounter();
    virtual int step();
    int advance(unsigned long long by);
    int value() const;

protected:
    int m_value;
};

SMOKELIB_API int smokeConstructedValue();
