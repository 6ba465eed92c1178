#pragma once

// The files choice is given (its machine file, disk images, bad-sector maps, drives,
// volumes, packet) are looked at before anything reads or writes them: a FIFO
// without a peer would block the opening or the first read for good, and a socket,
// a device that is not a disk or a directory answers with something else. Each is
// opened once, and what the host reads is that descriptor, whatever becomes of the
// path afterwards. Its outputs (the log, the PCI dump) are opened once too, before
// anything runs, and never where an input is.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct stat64;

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
// it is there but of another kind, else the reason it does not open; errno is the
// system's reason (EINVAL, EACCES, EBUSY...), or ENXIO for a file of another kind
// that opened.
int openHostInput(std::string const& path, int flags, uint8_t kinds, std::string& error);

// What a file that is not of the kinds is told: "not a plain file", "neither an image
// file nor a block device" or "not a directory".
std::string hostInputRefusal(uint8_t kinds);

// An open file held for as long as anyone uses it; closed with the last holder.
class HeldFile {
public:
    explicit HeldFile(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~HeldFile();
    HeldFile(HeldFile const&) = delete;
    HeldFile& operator=(HeldFile const&) = delete;

    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

// What a file is, whatever its names: a block device by its device number, any
// other file by its file system and inode.
struct HostFileIdentity {
    bool blockDevice = false;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(HostFileIdentity const& other) const
    {
        return blockDevice == other.blockDevice && device == other.device && inode == other.inode;
    }
    bool operator<(HostFileIdentity const& other) const;
};

HostFileIdentity hostFileIdentity(struct stat64 const& status);
// The identity of an open file; false when it cannot be read.
bool hostFileIdentity(int descriptor, HostFileIdentity& identity);

// A file choice reads, and the words that name it in a line ("the machine file
// m.ini"). A tree is a directory whose files are all inputs (a volume). The file is
// held open while its identity counts, so that no other file gets its inode.
struct HostInputRole {
    HostFileIdentity identity;
    std::string role;
    bool tree = false;
    std::shared_ptr<HeldFile> held;
};

// The path an open descriptor leads to now; empty when it cannot be read.
std::string hostPathOf(int descriptor);

// The input (not a tree) that is the file of that identity; null when none is.
HostInputRole const* hostInputWith(HostFileIdentity const& identity, std::vector<HostInputRole> const& inputs);

// The input that is the open file (directory false), or the tree input that is the
// open directory or holds it at any depth; null when none is.
HostInputRole const* hostInputAt(int descriptor, bool directory, std::vector<HostInputRole> const& inputs);

// A further look at where an output is: at the directory it is to be made in, then
// at the output opened. False with error (the words after the output's name) when it
// may not be there.
using OutputPlaceCheck = std::function<bool(int descriptor, std::string& error)>;

// Opens path for writing as an output (made when missing, its contents left as
// they are), without waiting for a peer: a plain file that is none of the inputs,
// by any name or link, lies in none of their trees and, when it is there already,
// has no other name (a hard link could be an input's name that no check sees),
// checked on the descriptor opened (and, for a file to be made, on its directory
// before it is made), and that passes the place check when one is given. Null with
// error when it is not: the input's role, "not a plain file", or the reason it does
// not open. made tells whether it was made here.
std::shared_ptr<HeldFile> openHostOutput(std::string const& path, std::vector<HostInputRole> const& inputs, bool& made,
                                         std::string& error, OutputPlaceCheck const& placeCheck = nullptr);

// Opens path (O_PATH) as a directory that outputs are made in, made when missing:
// none of the inputs' trees holds it, it passes the place check when one is given,
// it takes files, and none of the files in it is an input or has another name.
// Null with error as openHostOutput; made tells whether it was made here.
std::shared_ptr<HeldFile> openHostOutputDirectory(std::string const& path, std::vector<HostInputRole> const& inputs,
                                                  bool& made, std::string& error,
                                                  OutputPlaceCheck const& placeCheck = nullptr);

// Removes the file at path when it is still the one open as file (an output made
// by openHostOutput that is not used after all); the same for a directory made by
// openHostOutputDirectory, while it is empty.
void removeMadeOutput(std::string const& path, HeldFile const& file);

}
