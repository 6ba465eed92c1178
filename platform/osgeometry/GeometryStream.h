#pragma once

#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// The little-endian 32-bit words of the geometry stream forms.
namespace GeometryStream {

// Reads exactly count words; false when the stream ends first.
bool readWords(InStrm& in, uint32_t* words, uint32_t count);
// Writes count words; false when the stream takes fewer bytes.
bool writeWords(OutStrm& out, uint32_t const* words, uint32_t count);

}
