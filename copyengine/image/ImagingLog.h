#pragma once

#include "copyengine/CopyengineApi.h"

// Sends the engine log to the file "imaging.log" (appended, at most 256 KiB),
// whole lines at a time, and raises its level so that warnings are written too.
// Each call opens the file anew; a line still unfinished in the former stream is
// dropped with it.
COPYENGINE_API void openImagingLog();
