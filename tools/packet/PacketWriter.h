#pragma once

// Writes the packets that choice carries: the add-on packet (ADON) with the
// system's images and embedded files, DAT packets of numbered items, and the
// packet directory and trailer appended to an executable. Layouts:
// platform/packetformat/PacketFormat.h.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace PacketWriter {

struct AddonFile {
    std::string name; // 1 to 31 characters, no zero byte
    std::vector<uint8_t> data;
};

// The add-on packet of the files in order. Empty, with the reason in error, for
// a bad or repeated name (names are looked up without regard to ASCII case) or
// a packet past 4 GiB.
std::vector<uint8_t> addonPacket(std::vector<AddonFile> const& files, std::string& error);

struct DatItem {
    uint16_t id;
    std::vector<uint8_t> data;
};

// A version 1 DAT packet: header, item directory, then the items' data. Empty,
// with the reason in error, for more than 65535 items or a packet past 4 GiB.
std::vector<uint8_t> datPacket(std::vector<DatItem> const& items, std::string& error);

// Appends the packets, a directory naming each {tag, offset, size} and the
// trailer pointing at it. False, with the reason in error, when the result
// would pass 4 GiB.
bool appendPackets(std::vector<uint8_t>& file, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> const& packets,
                   std::string& error);

}
