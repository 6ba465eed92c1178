#pragma once

// The kernel's add-on directory: the files of the packet, parsed once at start-up.

namespace HostKernel {

class AddonDirectory;

AddonDirectory& addonDirectory();
bool addonReady();
// Parses the add-on directory once.
bool parseAddonDirectory();

}
