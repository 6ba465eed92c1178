#pragma once

#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// Exact reads and writes of request data: a stream may hand out fewer bytes per
// call than asked.
namespace RequestStream {

// False when the stream ends first.
bool readBytes(InStrm& in, void* destination, uint32_t count);
bool readWord(InStrm& in, uint32_t* word);
bool readByte(InStrm& in, uint8_t* byte);
bool writeWord(OutStrm& out, uint32_t word);
bool writeBytes(OutStrm& out, void const* source, uint32_t count);

}
