#pragma once

// Add-on packets for tests, attribute fields included: the directory of 56-byte
// entries, the terminating entry and the files' bytes in order.

#include <cstdint>
#include <string>
#include <vector>

namespace TestPacket {

struct File {
    std::string name; // at most 31 characters
    std::string data;
    uint8_t attribute1 = 0;
    uint16_t attributeWord = 0;
    uint8_t attribute5 = 0;
    uint8_t attribute2 = 0;
    uint8_t attribute3 = 0;
    uint8_t attribute4 = 0;
};

std::vector<uint8_t> build(std::vector<File> const& files);
// False when the file cannot be written.
bool write(std::string const& path, std::vector<File> const& files);

}
