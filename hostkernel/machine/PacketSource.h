#pragma once

// Where the add-on packet comes from: a file with the packet appended (the
// executable by default) or a packet file (a file without a trailer is the packet).

#include <cstdint>

namespace HostKernel {

void setPacketSource(char const* path, bool packetFile);
// A packet file held open (choice's --packet): every load reads the descriptor,
// which stays the caller's; path names it in the log.
void setPacketFile(char const* path, int descriptor);
// Loads a fresh copy of the packet; null when there is none.
uint8_t* W32GetAddonAddress(uint32_t* size);

}
