/*
 * Builds add-on and DAT packets in memory and joins finished packets onto an executable's bytes.
 * The three public functions add up the final size in 64 bits before they write, and refuse a
 * result past 32 bits, so the later casts to uint32_t lose nothing. The two packet builders fill a
 * zeroed directory in place and append the data behind it in the same order; appendPackets grows
 * the caller's vector and puts its directory after the data.
 */
#include "tools/packet/PacketWriter.h"

#include "platform/packetformat/PacketFormat.h"
#include "runtime/ByteOrder.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace PacketWriter {

namespace {

void putU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    ByteOrder::writeLe16(&bytes[at], value);
}

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    ByteOrder::writeLe32(&bytes[at], value);
}

// Grows the vector first, because putU32 writes in place and needs its four bytes to exist.
void appendU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    bytes.resize(bytes.size() + 4);
    putU32(bytes, bytes.size() - 4, value);
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

}

std::vector<uint8_t> addonPacket(std::vector<AddonFile> const& files, std::string& error)
{
    using namespace PacketFormat;
    std::set<std::string> names;
    uint64_t total = (uint64_t(files.size()) + 1) * addonEntrySize;
    for (AddonFile const& file : files) {
        // A name shorter than the field leaves at least one zero byte from the fill behind it.
        if (file.name.empty() || file.name.size() >= addonNameSize || file.name.find('\0') != std::string::npos) {
            error = "add-on file name must have 1 to 31 characters: \"" + file.name + "\"";
            return {};
        }
        // Startup.exe and STARTUP.EXE fold to one key, so the second insert reports false.
        if (!names.insert(lowerAscii(file.name)).second) {
            error = "add-on file name given twice: " + file.name;
            return {};
        }
        total += file.data.size();
    }
    if (total > 0xFFFFFFFFull) {
        error = "add-on packet larger than 4 GiB";
        return {};
    }
    // The extra entry stays all zero behind the last file. Even without files the packet is not
    // empty, so an empty vector always means failure.
    std::vector<uint8_t> packet((files.size() + 1) * addonEntrySize, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        std::copy(files[i].name.begin(), files[i].name.end(), packet.begin() + long(i * addonEntrySize));
        // Only the size is stored, no offset: a file's data is found by adding up the sizes before
        // it, so the data must follow in directory order.
        putU32(packet, i * addonEntrySize + addonSizeOffset, uint32_t(files[i].data.size()));
    }
    packet.reserve(size_t(total));
    for (AddonFile const& file : files)
        packet.insert(packet.end(), file.data.begin(), file.data.end());
    return packet;
}

std::vector<uint8_t> datPacket(std::vector<DatItem> const& items, std::string& error)
{
    using namespace PacketFormat;
    if (items.size() > 0xFFFF) {
        error = "more than 65535 items in a DAT packet";
        return {};
    }
    uint64_t total = datHeaderSize + uint64_t(items.size()) * datItemEntrySize;
    for (DatItem const& item : items)
        total += item.data.size();
    if (total > 0xFFFFFFFFull) {
        error = "DAT packet larger than 4 GiB";
        return {};
    }
    std::vector<uint8_t> packet(datHeaderSize + items.size() * datItemEntrySize, 0);
    putU32(packet, 0, datMagic);
    putU16(packet, 4, uint16_t(items.size()));
    putU16(packet, 6, datVersion);
    putU16(packet, 8, 0);
    putU32(packet, 10, datHeaderSize);
    // Offsets count from the start of the packet. If the first item starts at n and has 5 bytes,
    // the second gets n + 5.
    uint32_t offset = uint32_t(packet.size());
    for (size_t i = 0; i < items.size(); ++i) {
        size_t entry = datHeaderSize + i * datItemEntrySize;
        putU16(packet, entry + 1, items[i].id);
        putU32(packet, entry + 4, offset);
        putU32(packet, entry + 8, uint32_t(items[i].data.size()));
        offset += uint32_t(items[i].data.size());
    }
    for (DatItem const& item : items)
        packet.insert(packet.end(), item.data.begin(), item.data.end());
    return packet;
}

bool appendPackets(std::vector<uint8_t>& file, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> const& packets,
                   std::string& error)
{
    using namespace PacketFormat;
    // Checked before the first insert, so a refusal leaves file unchanged.
    uint64_t total = file.size() + directoryHeaderSize + uint64_t(packets.size()) * directoryEntrySize + trailerSize;
    for (auto const& packet : packets)
        total += packet.second.size();
    if (total > 0xFFFFFFFFull) {
        error = "executable with its packets larger than 4 GiB";
        return false;
    }
    std::vector<std::pair<uint32_t, uint32_t>> placed; // offset, size
    for (auto const& packet : packets) {
        // The size before the insert is the packet's offset from the start of the whole file.
        placed.push_back({ uint32_t(file.size()), uint32_t(packet.second.size()) });
        file.insert(file.end(), packet.second.begin(), packet.second.end());
    }
    uint32_t directory = uint32_t(file.size());
    appendU32(file, uint32_t(packets.size()));
    appendU32(file, directoryMagic);
    for (size_t i = 0; i < packets.size(); ++i) {
        appendU32(file, packets[i].first);
        appendU32(file, placed[i].first);
        appendU32(file, placed[i].second);
    }
    // These eight bytes end the file, so the directory can be found from its end.
    appendU32(file, directoryTag);
    appendU32(file, directory);
    return true;
}

}
