#pragma once

// The bootable CD image of the installer: ISO 9660 with an El Torito boot
// record (the boot floppy image in 1.44 MB floppy emulation) and a Joliet
// supplementary volume descriptor, one root directory in each name space
// holding the packet's CD files.
//
// Sectors: 16 primary volume descriptor, 17 boot record, 18 Joliet descriptor,
// 19 terminator, 20 boot catalog, 21 root directory, 22/23 path tables, 24
// Joliet root directory, 25/26 Joliet path tables, 27-746 the floppy image,
// from 747 the files, each from a new sector.

#include "launcher/install/InstallPacket.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace IsoImage {

constexpr uint32_t sectorBytes = 2048;
constexpr uint32_t firstFileSector = 747;

// The ISO 9660 name of a file: upper case, base cut to 8 and extension to 3
// characters of A-Z, 0-9 and '_', then ";1".
std::string isoName(std::string const& name);

enum Result : int {
    built = 0,
    noFiles = 1, // the packet lists no CD file
    noBootImage = 2, // the boot floppy image cannot be built
};

// Builds the image (the files dated now, UTC). Files whose directory records
// do not fit the one-sector root directories are left out, with a note on
// trace; so are the trace lines of each part written.
int buildIsoImage(std::vector<uint8_t>& image, InstallPacket const& packet, std::time_t now,
                  std::FILE* trace = nullptr);

}
