#pragma once

// The items of the installer packet "install.dat", read once into memory: the
// installer's texts, the medium's files and boot code. Item ids below.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace InstallItem {
constexpr uint16_t picture = 100;
constexpr uint16_t modeWord = 999;
constexpr uint16_t firstCdFileName = 5000; // 5000 + i names CD file i
constexpr uint16_t firstCdFileData = 5100; // 5100 + i holds its bytes
constexpr uint16_t cdFileLimit = 100;
constexpr uint16_t readme = 10000;
constexpr uint16_t floppySystemArea = 10002;
constexpr uint16_t kernelMap = 10003;
constexpr uint16_t volumeBootCode = 10004;
constexpr uint16_t bootLoader = 10005;
constexpr uint16_t masterBootCode = 10006;
}

class InstallPacket {
public:
    InstallPacket() = default;
    explicit InstallPacket(std::map<uint16_t, std::vector<uint8_t>> items)
        : m_items(std::move(items))
    {
    }
    // Every item of the DAT packet open under handle; false (with the packet's
    // last error pending) when one cannot be read, or when the items (the first
    // of each id) together are larger than the file.
    static bool load(int handle, InstallPacket& packet);

    bool has(uint16_t id) const { return m_items.count(id) != 0; }
    // The item's bytes; empty when it is missing.
    std::vector<uint8_t> const& bytes(uint16_t id) const;
    std::string text(uint16_t id) const;
    void set(uint16_t id, std::vector<uint8_t> bytes) { m_items[id] = std::move(bytes); }

    struct CdFile {
        std::string name;
        std::vector<uint8_t> const* data;
    };
    // The files of the CD in order: up to the first missing or empty name.
    std::vector<CdFile> cdFiles() const;

private:
    std::map<uint16_t, std::vector<uint8_t>> m_items;
};
