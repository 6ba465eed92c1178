#include "hostkernel/machine/AddonPacket.h"

#include "hostkernel/machine/HostFormat.h"
#include "runtime/ByteOrder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace HostKernel {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool readFromFile(void* source, uint64_t offset, void* buffer, uint32_t size)
{
    int descriptor = *static_cast<int*>(source);
    uint32_t done = 0;
    while (done < size) {
        ssize_t got = pread(descriptor, static_cast<uint8_t*>(buffer) + done, size - done,
                            static_cast<off_t>(offset + done));
        if (got <= 0)
            return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

}

AddonDirectory::~AddonDirectory()
{
    clear();
}

void AddonDirectory::clear()
{
    delete[] entries;
    delete[] fileData;
    entries = nullptr;
    fileData = nullptr;
    entryCount = 0;
}

bool AddonDirectory::parse(uint8_t const* packet, uint32_t packetSize)
{
    clear();
    errorText = nullptr;
    if (!packet) {
        errorText = "no add-on packet";
        return false;
    }
    // Count entries up to the terminator, which must lie inside the packet.
    uint32_t count = 0;
    for (;;) {
        uint64_t at = uint64_t(count) * addonEntrySize;
        if (at + addonEntrySize > packetSize) {
            errorText = "add-on directory has no end inside the packet";
            return false;
        }
        if (ByteOrder::readLe32(packet + at) == 0)
            break;
        ++count;
    }
    uint64_t position = uint64_t(count + 1) * addonEntrySize;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = ByteOrder::readLe32(packet + uint64_t(i) * addonEntrySize + 32);
        if (size > packetSize - position) {
            errorText = "add-on file runs past the end of the packet";
            return false;
        }
        position += size;
    }
    auto* newEntries = new (std::nothrow) AddonEntry[count ? count : 1];
    auto* newData = new (std::nothrow) uint8_t const*[count ? count : 1];
    if (!newEntries || !newData) {
        delete[] newEntries;
        delete[] newData;
        errorText = "no memory for the add-on directory";
        return false;
    }
    position = uint64_t(count + 1) * addonEntrySize;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t const* raw = packet + uint64_t(i) * addonEntrySize;
        AddonEntry& entry = newEntries[i];
        std::memcpy(entry.name, raw, addonNameSize);
        entry.name[addonNameSize] = 0;
        entry.size = ByteOrder::readLe32(raw + 32);
        entry.attribute1 = raw[36];
        entry.attribute2 = raw[37];
        entry.attributeWord = ByteOrder::readLe16(raw + 38);
        entry.attribute3 = raw[40];
        entry.attribute4 = raw[41];
        entry.attribute5 = raw[42];
        newData[i] = packet + position;
        position += entry.size;
    }
    entries = newEntries;
    fileData = newData;
    entryCount = count;
    return true;
}

int32_t AddonDirectory::find(char const* name) const
{
    if (!name)
        return -1;
    for (uint32_t i = 0; i < entryCount; ++i) {
        char const* candidate = entries[i].name;
        uint32_t k = 0;
        while (candidate[k] && name[k] && lowerAscii(candidate[k]) == lowerAscii(name[k]))
            ++k;
        if (candidate[k] == 0 && name[k] == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool AddonDirectory::replace(char const* name, uint8_t const* data, uint32_t size)
{
    int32_t const index = find(name);
    if (index < 0 || (!data && size != 0))
        return false;
    entries[index].size = size;
    fileData[index] = data;
    return true;
}

bool locateAddonPacket(PacketReader read, void* source, uint64_t fileLength, uint32_t& offset, uint32_t& size)
{
    return PacketFormat::locatePacket(addonTag, read, source, fileLength, offset, size,
                                      [](char const* text) { hostPrint("%t", text); });
}

uint8_t* loadAddonPacket(char const* path, bool wholeFileFallback, uint32_t& size)
{
    int const descriptor = open(path, O_RDONLY | O_CLOEXEC);
    uint8_t* const packet = readAddonPacket(path, descriptor, wholeFileFallback, size);
    if (descriptor >= 0)
        ::close(descriptor);
    return packet;
}

uint8_t* readAddonPacket(char const* path, int descriptor, bool wholeFileFallback, uint32_t& size)
{
    hostPrint("uword W32GetAddonAddress()\n");
    hostPrint("name = %t\n", path);
    size = 0;
    if (descriptor < 0) {
        hostPrint("CreateFile Failed\n");
        return nullptr;
    }
    struct stat status;
    uint8_t* packet = nullptr;
    uint32_t offset = 0;
    uint32_t length = 0;
    bool found = false;
    if (fstat(descriptor, &status) == 0 && status.st_size >= 0) {
        uint64_t fileLength = static_cast<uint64_t>(status.st_size);
        found = locateAddonPacket(readFromFile, &descriptor, fileLength, offset, length);
        if (!found && wholeFileFallback && fileLength <= 0xFFFFFFFFull) {
            offset = 0;
            length = static_cast<uint32_t>(fileLength);
            found = true;
        }
    }
    if (found) {
        hostPrint("set file pointer\n");
        hostPrint("call malloc() \n");
        packet = static_cast<uint8_t*>(std::malloc(length ? length : 1));
        hostPrint("malloc() %hw\n", reinterpret_cast<uint32_t>(packet));
        hostPrint("read file\n");
        if (packet && !readFromFile(&descriptor, offset, packet, length)) {
            std::free(packet);
            packet = nullptr;
        }
        if (packet) {
            size = length;
            hostPrint("success\n");
        }
    }
    return packet;
}

}
