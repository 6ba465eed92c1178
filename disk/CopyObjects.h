#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The catalogue text naming a kind of copy object (drives, partitions, images ...);
// `second` picks the second set of words.
Ref<String> objectKindText(uint32_t kind, bool second);

// Whether value differs from the first word of the record.
bool valueDiffers(uint32_t const* record, uint32_t value);
