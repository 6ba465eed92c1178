#pragma once

// The kernel's add-on directory: the files of the packet, parsed once at start-up.

namespace HostKernel {

class AddonDirectory;

AddonDirectory& addonDirectory();
bool addonReady();
// Parses the add-on directory once.
bool parseAddonDirectory();
// Why the parse found no packet: it did not load, or the directory refused it; null
// when the packet was read.
char const* addonPacketFault();

}
