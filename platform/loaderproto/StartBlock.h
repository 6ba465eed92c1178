#pragma once

// The start block a new process receives: u32 count, then count Strings (the
// program's name, then its arguments), then optionally u32 pair count and that
// many key/value String pairs. Little-endian; Strings in their wire form.

#include "platform/loaderproto/StartEnvironment.h"
#include "runtime/InStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

namespace StartBlock {

// The bytes of a block with count = argumentCount + 1, the program and the
// arguments, and no pair section; 0 when it would not fit 32 bits.
uint32_t encodedSize(Ref<String> const& program, Ref<String> const* arguments, uint32_t argumentCount);
// Writes that block; false when it does not fit the size or there is no program.
bool encode(uint8_t* destination, uint32_t size, Ref<String> const& program, Ref<String> const* arguments,
            uint32_t argumentCount);

// Starts the start-up stub in a new process with the block naming the program
// and its arguments (the priority goes to Proc::create); the new process's id,
// 0 when nothing was started.
uint32_t startProgram(Ref<String> const& program, uint32_t priority, Ref<String> const* arguments,
                      uint32_t argumentCount);

// Appends the Strings (program first) to arguments and, when environment is
// given, sets the pairs in it. A block that ends right after the Strings has no
// pairs. False for a block shorter than its counts claim (what was read stays).
bool read(Ref<InStrm> const& stream, TList<Ref<String>>& arguments, StartEnvironment* environment);

}
