#pragma once

// The files choice is given (its machine file, disk images, bad-sector maps, drives,
// volumes, packet and log) are looked at before anything reads or writes them: a
// FIFO without a peer would block the opening or the first read for good, and a
// socket, a device that is not a disk or a directory answers with something else.

#include <cstdint>
#include <string>

namespace HostKernel {

namespace HostInputKind {
enum : uint8_t {
    plainFile = 1,
    blockDevice = 2,
    directory = 4,
    image = plainFile | blockDevice,
};
}

// Opens path with flags (O_CLOEXEC and O_NOCTTY added) without waiting for a peer
// and keeps it only when it is of one of the kinds (HostInputKind bits). The
// descriptor, blocking again, or -1 with error: what the path should have been when
// it is there but of another kind, else the reason it does not open.
int openHostInput(std::string const& path, int flags, uint8_t kinds, std::string& error);

// What a file that is not of the kinds is told: "not a plain file", "neither an image
// file nor a block device" or "not a directory".
std::string hostInputRefusal(uint8_t kinds);

}
