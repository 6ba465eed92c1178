#include "TestPacket.h"

#include "hostkernel/machine/AddonPacket.h"

#include <cstring>
#include <fstream>

namespace TestPacket {

std::vector<uint8_t> build(std::vector<File> const& files)
{
    uint32_t const entrySize = HostKernel::addonEntrySize;
    std::vector<uint8_t> packet((files.size() + 1) * entrySize, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        uint8_t* entry = &packet[i * entrySize];
        std::memcpy(entry, files[i].name.data(), files[i].name.size() < 31 ? files[i].name.size() : 31);
        uint32_t size = uint32_t(files[i].data.size());
        std::memcpy(entry + 32, &size, 4);
        entry[36] = files[i].attribute1;
        entry[37] = files[i].attribute2;
        std::memcpy(entry + 38, &files[i].attributeWord, 2);
        entry[40] = files[i].attribute3;
        entry[41] = files[i].attribute4;
        entry[42] = files[i].attribute5;
    }
    for (File const& file : files)
        packet.insert(packet.end(), file.data.begin(), file.data.end());
    return packet;
}

bool write(std::string const& path, std::vector<File> const& files)
{
    std::vector<uint8_t> packet = build(files);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(packet.data()), std::streamsize(packet.size()));
    return bool(out);
}

}
