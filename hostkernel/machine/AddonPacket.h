#pragma once

// The add-on packet (ADON): a directory of 56-byte entries, ended by an entry whose
// first four bytes are zero, followed by the files' bytes in directory order. The
// packet is found through the trailer of the file it is appended to.

#include "platform/packetformat/PacketFormat.h"

#include <cstdint>

namespace HostKernel {

// The layout is the packet writer's and the launcher's too (platform/packetformat/PacketFormat.h).
constexpr uint32_t addonTag = PacketFormat::addonTag;
constexpr uint32_t packetDirectoryTag = PacketFormat::directoryTag;
constexpr uint32_t packetDirectoryMagic = PacketFormat::directoryMagic;
constexpr uint32_t addonEntrySize = PacketFormat::addonEntrySize;
constexpr uint32_t addonNameSize = PacketFormat::addonNameSize;

struct AddonEntry {
    char name[addonNameSize + 1]; // always terminated
    uint32_t size;
    uint8_t attribute1;
    uint8_t attribute2;
    uint16_t attributeWord;
    uint8_t attribute3;
    uint8_t attribute4;
    uint8_t attribute5;
};

class AddonDirectory {
public:
    AddonDirectory() = default;
    ~AddonDirectory();
    AddonDirectory(AddonDirectory const&) = delete;
    AddonDirectory& operator=(AddonDirectory const&) = delete;

    // Reads the directory of a packet of packetSize bytes (the directory keeps
    // pointers into it). Every entry and every file must lie inside the packet; a
    // packet that breaks this is refused whole: false, error() says why, and the
    // directory stays empty.
    bool parse(uint8_t const* packet, uint32_t packetSize);

    uint32_t count() const { return entryCount; }
    AddonEntry const& entry(uint32_t index) const { return entries[index]; }
    uint8_t const* data(uint32_t index) const { return fileData[index]; }
    // Whole-name compare without regard to ASCII letter case; -1 on a miss.
    int32_t find(char const* name) const;
    // Gives the file of that name other bytes (kept by the caller for as long as
    // the directory); false when the packet has no such file.
    bool replace(char const* name, uint8_t const* data, uint32_t size);
    char const* error() const { return errorText; }
    void clear();

private:
    uint32_t entryCount = 0;
    AddonEntry* entries = nullptr;
    uint8_t const** fileData = nullptr;
    char const* errorText = nullptr;
};

using PacketFormat::PacketReader;

// Finds the packet through the last 8 bytes of a file of fileLength bytes: tag ADON
// (the value is the packet's offset; it runs up to the trailer) or the packet
// directory tag (the value is a directory's offset: count, magic, then {tag, offset,
// size} entries). False when there is no packet or a field points outside the file.
bool locateAddonPacket(PacketReader read, void* source, uint64_t fileLength, uint32_t& offset, uint32_t& size);

// Loads the packet from a file into fresh memory (malloc); null when there is none.
// wholeFileFallback: a file without a trailer is the packet itself.
uint8_t* loadAddonPacket(char const* path, bool wholeFileFallback, uint32_t& size);
// The same from a file already open (the log names it path).
uint8_t* readAddonPacket(char const* path, int descriptor, bool wholeFileFallback, uint32_t& size);

}
