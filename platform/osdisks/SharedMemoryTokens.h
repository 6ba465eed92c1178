#pragma once

#include "platform/osdisks/BlockDevRequestHandler.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"

#include <cstdint>

// The handles that AttachShared carries. A client enters the memory it attaches and
// sends the token; a service of the same process finds the memory by it. A token
// is the address of the entry, so it names one live entry of this process at a
// time. A service takes tokens only from clients of its own process (elsewhere the
// same number could name memory of another client of the service); a client of
// another process hands the kernel's id of its block instead.
namespace SharedMemoryTokens {

// 0 when no memory can be had for the entry.
uint32_t enter(Ref<PMem> const& memory);
// Drops the entry; 0 and unknown tokens do nothing.
void leave(uint32_t token);
// The memory entered under the token; empty for 0 and unknown tokens.
Ref<PMem> find(uint32_t token);
// A service of this process that took the token's memory names itself there, so
// that its client can have shared transfers done on its own thread.
void offerHandler(uint32_t token, Ref<BlockDevRequestHandler> const& handler);
// The service that took the token's memory; empty for 0, unknown tokens and
// memory no service took.
Ref<BlockDevRequestHandler> handlerOf(uint32_t token);

}
