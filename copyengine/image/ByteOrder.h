#pragma once

// The byte order helpers moved to the runtime; kept for code that still names this path.
#include "runtime/ByteOrder.h"
