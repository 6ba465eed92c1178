#include "copyengine/fat/tests/support/FatTestSupport.h"

#include "runtime/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fattest {

namespace {

constexpr uint32_t sectorSize = 512;

uint32_t rootDirSectors(Layout const& layout)
{
    return (layout.rootEntries * 32 + sectorSize - 1) / sectorSize;
}

uint64_t tableBytes(uint32_t widthBits, uint64_t entries)
{
    return widthBits == 12 ? (entries * 3 + 1) / 2 : entries * (widthBits / 8);
}

uint8_t& byteAt(MemoryBlockDev& device, uint64_t position)
{
    return device.block(uint32_t(position / sectorSize))[position % sectorSize];
}

// Entry n of a FAT copy whose byte at offset `at` is byte(at), packed by hand.
template <class Byte> void packEntry(Byte byte, uint32_t widthBits, uint32_t n, uint32_t value)
{
    if (widthBits == 12) {
        uint8_t& low = byte(n + n / 2);
        uint8_t& high = byte(n + n / 2 + 1);
        if (n & 1) {
            low = uint8_t((low & 0x0F) | ((value << 4) & 0xF0));
            high = uint8_t(value >> 4);
        } else {
            low = uint8_t(value);
            high = uint8_t((high & 0xF0) | ((value >> 8) & 0x0F));
        }
        return;
    }
    uint32_t const bytes = widthBits / 8;
    for (uint32_t i = 0; i < bytes; ++i)
        byte(uint64_t(n) * bytes + i) = uint8_t(value >> (8 * i));
}

template <class Byte> uint32_t unpackEntry(Byte byte, uint32_t widthBits, uint32_t n)
{
    if (widthBits == 12) {
        uint32_t const word = uint32_t(byte(n + n / 2)) | uint32_t(byte(n + n / 2 + 1)) << 8;
        return (n & 1) ? word >> 4 : word & 0xFFF;
    }
    uint32_t value = 0;
    uint32_t const bytes = widthBits / 8;
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint32_t(byte(uint64_t(n) * bytes + i)) << (8 * i);
    return widthBits == 32 ? value & 0x0FFFFFFF : value;
}

// Where an image file's boot sector puts its tables and clusters.
struct ImageGeometry {
    uint32_t perCluster;
    uint32_t reserved;
    uint32_t fats;
    uint32_t fatSize;
    uint32_t dataStart;
    uint32_t clusters;
    uint32_t bits;
};

ImageGeometry geometryOf(std::string const& image)
{
    std::string const boot = readBytes(image, 0, sectorSize);
    auto le = [&](uint32_t at, uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count && at + i < boot.size(); ++i)
            value |= uint32_t(uint8_t(boot[at + i])) << (8 * i);
        return value;
    };
    ImageGeometry g;
    g.perCluster = le(0x0D, 1);
    g.reserved = le(0x0E, 2);
    g.fats = le(0x10, 1);
    uint32_t const rootSectors = (le(0x11, 2) * 32 + sectorSize - 1) / sectorSize;
    uint32_t const total = le(0x13, 2) ? le(0x13, 2) : le(0x20, 4);
    g.fatSize = le(0x16, 2) ? le(0x16, 2) : le(0x24, 4);
    g.dataStart = g.reserved + g.fats * g.fatSize + rootSectors;
    g.clusters = g.perCluster && total > g.dataStart ? (total - g.dataStart) / g.perCluster : 0;
    g.bits = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
    return g;
}

}

uint32_t clusterCount(Layout const& layout)
{
    uint64_t const fixed = uint64_t(layout.reservedSectors) + uint64_t(layout.numFATs) * layout.fatSize
        + rootDirSectors(layout);
    return uint32_t((layout.totalSectors - fixed) / layout.sectorsPerCluster);
}

Layout withFatSize(Layout layout, uint32_t widthBits)
{
    layout.fatSize = 1;
    while (tableBytes(widthBits, uint64_t(clusterCount(layout)) + 2) > uint64_t(layout.fatSize) * sectorSize)
        ++layout.fatSize;
    return layout;
}

void putEntry(MemoryBlockDev& device, Layout const& layout, uint32_t widthBits, uint32_t n, uint32_t value)
{
    for (uint32_t copy = 0; copy < layout.numFATs; ++copy)
        putCopyEntry(device, layout, widthBits, copy, n, value);
}

void putCopyEntry(MemoryBlockDev& device, Layout const& layout, uint32_t widthBits, uint32_t copy, uint32_t n,
                  uint32_t value)
{
    uint64_t const base = uint64_t(layout.reservedSectors + copy * layout.fatSize) * sectorSize;
    packEntry([&](uint64_t at) -> uint8_t& { return byteAt(device, base + at); }, widthBits, n, value);
}

uint32_t peekEntry(MemoryBlockDev& device, Layout const& layout, uint32_t widthBits, uint32_t copy, uint32_t n)
{
    uint64_t const base = uint64_t(layout.reservedSectors + copy * layout.fatSize) * sectorSize;
    return unpackEntry([&](uint64_t at) { return byteAt(device, base + at); }, widthBits, n);
}

Ref<MemoryBlockDev> buildVolume(Layout const& layout, uint32_t widthBits, uint32_t blockCount)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(blockCount ? blockCount : layout.totalSectors);
    uint8_t* boot = device->block(0);
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "TESTFAT ", 8);
    ByteOrder::writeLe16(boot + 0x0B, sectorSize);
    boot[0x0D] = uint8_t(layout.sectorsPerCluster);
    ByteOrder::writeLe16(boot + 0x0E, layout.reservedSectors);
    boot[0x10] = uint8_t(layout.numFATs);
    ByteOrder::writeLe16(boot + 0x11, layout.fat32Fields ? 0 : layout.rootEntries);
    if (!layout.fat32Fields && layout.totalSectors < 0x10000)
        ByteOrder::writeLe16(boot + 0x13, layout.totalSectors);
    else
        ByteOrder::writeLe32(boot + 0x20, layout.totalSectors);
    boot[0x15] = uint8_t(layout.media);
    if (layout.fat32Fields) {
        ByteOrder::writeLe32(boot + 0x24, layout.fatSize);
        ByteOrder::writeLe32(boot + 0x2C, 2);
        ByteOrder::writeLe16(boot + 0x30, 1);
        ByteOrder::writeLe16(boot + 0x32, 6);
        ByteOrder::writeLe32(boot + 67, layout.serial);
        boot[0x42] = 0x29;
    } else {
        ByteOrder::writeLe16(boot + 0x16, layout.fatSize);
        ByteOrder::writeLe32(boot + 39, layout.serial);
        boot[0x26] = 0x29;
    }
    boot[510] = 0x55;
    boot[511] = 0xAA;

    uint32_t const all = widthBits == 12 ? 0xFFF : widthBits == 16 ? 0xFFFF : 0x0FFFFFFF;
    putEntry(*device, layout, widthBits, 0, (all & ~0xFFu) | layout.media);
    putEntry(*device, layout, widthBits, 1, all);
    if (layout.fat32Fields) {
        putEntry(*device, layout, widthBits, 2, all - 7);
        uint8_t* info = device->block(1);
        ByteOrder::writeLe32(info, 0x41615252);
        ByteOrder::writeLe32(info + 484, 0x61417272);
        ByteOrder::writeLe32(info + 488, clusterCount(layout) - 1);
        ByteOrder::writeLe32(info + 492, 3);
        ByteOrder::writeLe32(info + 508, 0xAA550000);
    }
    return device;
}

Runs walk(UsedExtents& extents, bool usedOnly)
{
    Runs runs;
    extents.rewind(usedOnly);
    uint32_t run[2];
    while (extents.next(run)) {
        runs.emplace_back(run[0], run[1]);
        if (runs.size() > 10000000) {
            ADD_FAILURE() << "the walk does not end";
            break;
        }
    }
    return runs;
}

CommandResult run(std::string const& command)
{
    TestKit::CommandResult const result = TestKit::runCommand(command + " 2>&1");
    return { result.status, result.output };
}

Runs merged(Runs runs)
{
    std::sort(runs.begin(), runs.end());
    Runs out;
    for (auto const& run : runs) {
        if (!out.empty() && uint64_t(out.back().second) + 1 >= run.first)
            out.back().second = std::max(out.back().second, run.second);
        else
            out.push_back(run);
    }
    return out;
}

namespace {

uint32_t numberBefore(std::string const& text, std::string const& marker)
{
    size_t at = text.find(marker);
    if (at == std::string::npos)
        return 0;
    size_t end = at;
    while (end > 0 && text[end - 1] == ' ')
        --end;
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1])))
        --start;
    return start < end ? uint32_t(std::stoul(text.substr(start, end - start))) : 0;
}

uint32_t numberAfter(std::string const& text, std::string const& marker)
{
    size_t at = text.find(marker);
    if (at == std::string::npos)
        return 0;
    return uint32_t(std::stoul(text.substr(at + marker.size())));
}

}

FsckReport fsck(std::string const& image)
{
    FsckReport report;
    CommandResult result = run("fsck.fat -n -v " + quoted(image));
    report.exitCode = result.exitCode;
    report.output = result.output;
    std::string const& text = result.output;
    report.fatBits = numberBefore(text, "bit entries");
    report.clusterBytes = numberBefore(text, "bytes per cluster");
    report.reservedSectors = numberBefore(text, "reserved sector");
    report.fatSectors = numberAfter(text, "bytes per FAT (= ");
    report.dataStart = numberAfter(text, "Data area starts at byte ");
    {
        size_t at = text.find("Data area starts at byte ");
        if (at != std::string::npos)
            report.dataStart = numberAfter(text.substr(at), "(sector ");
    }
    report.dataClusters = numberBefore(text, "data clusters");
    report.totalSectors = numberBefore(text, "sectors total");
    {
        size_t slash = text.find(" files, ");
        if (slash != std::string::npos)
            report.usedClusters = numberAfter(text.substr(slash), " files, ");
    }
    // Everything fsck.fat says in a clean run; any other line is a remark.
    static char const* const quiet[] = {
        "fsck.fat ",
        "Checking we can access the last sector",
        "Boot sector contents:",
        "System ID",
        "Media byte",
        "bytes per logical sector",
        "bytes per cluster",
        "reserved sector",
        "First FAT starts",
        "FATs, ",
        "bytes per FAT",
        "Root directory start",
        "root directory entries",
        "Data area starts",
        "data clusters",
        "sectors/track",
        "hidden sectors",
        "sectors total",
        "Checking for unused clusters.",
        "Checking free cluster summary.",
        " files, ",
        "Volume label",
    };
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        bool known = false;
        for (char const* phrase : quiet)
            known = known || line.find(phrase) != std::string::npos;
        if (!known)
            report.remarks += line + "\n";
    }
    report.clean = report.exitCode == 0 && report.remarks.empty();
    return report;
}

bool makeImage(std::string const& image, uint32_t sectors, std::string const& mkfsOptions)
{
    std::remove(image.c_str());
    CommandResult made = run("truncate -s " + std::to_string(uint64_t(sectors) * sectorSize) + " " + quoted(image)
                             + " && mkfs.fat -a -S 512 " + mkfsOptions + " " + quoted(image));
    return made.exitCode == 0;
}

bool makeImageWithClusters(std::string const& image, uint32_t fatBits, uint32_t clusters, uint32_t sectorsPerCluster,
                           std::string const& mkfsOptions)
{
    uint32_t const reserved = fatBits == 32 ? 32 : 1;
    uint32_t const rootSectors = fatBits == 32 ? 0 : 32;
    std::string const options = "-F " + std::to_string(fatBits) + " -s " + std::to_string(sectorsPerCluster)
        + " -f 2 -R " + std::to_string(reserved) + (fatBits == 32 ? "" : " -r 512")
        + (mkfsOptions.empty() ? "" : " " + mkfsOptions);
    uint32_t const fatSectors = uint32_t((tableBytes(fatBits, uint64_t(clusters) + 2) + sectorSize - 1) / sectorSize);
    uint32_t sectors = clusters * sectorsPerCluster + reserved + rootSectors + 2 * fatSectors;
    for (int round = 0; round < 40; ++round) {
        if (!makeImage(image, sectors, options)) {
            // mkfs.fat refuses some counts at the edges of a width: a little more.
            sectors += sectorsPerCluster;
            continue;
        }
        uint32_t const got = fsck(image).dataClusters;
        if (got == clusters)
            return true;
        if (got < clusters) {
            sectors += (clusters - got) * sectorsPerCluster;
            continue;
        }
        if (got - clusters >= 8) {
            sectors -= (got - clusters) * sectorsPerCluster;
            continue;
        }
        // Lower the total so that the surplus clusters fall off the end.
        uint32_t const total = sectors - (got - clusters) * sectorsPerCluster;
        uint8_t field[4];
        for (int i = 0; i < 4; ++i)
            field[i] = uint8_t(total >> (8 * i));
        if (total < 0x10000 && fatBits != 32)
            writeAt(image, 0x13, field, 2);
        else
            writeAt(image, 0x20, field, 4);
        return fsck(image).dataClusters == clusters;
    }
    return false;
}

bool fillAndFragment(std::string const& image, std::string const& dir, uint32_t seed, uint32_t files, uint32_t maxBytes)
{
    uint32_t state = seed * 2654435761u + 1;
    auto nextRandom = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string const target = quoted(image);
    std::string commands = "mmd -i " + target + " ::/DIR1 ::/DIR1/SUB && ";
    for (uint32_t i = 0; i < files; ++i) {
        std::string const name = "F" + std::to_string(i) + ".BIN";
        std::string const host = dir + "/" + name;
        uint32_t const size = nextRandom() % maxBytes;
        std::string bytes(size, '\0');
        for (uint32_t k = 0; k < size; ++k)
            bytes[k] = char(nextRandom());
        std::ofstream(host, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        std::string const where = i % 5 == 4 ? "::/DIR1/SUB/" : "::/";
        commands += "mcopy -i " + target + " " + quoted(host) + " " + where + name + " && ";
    }
    for (uint32_t i = 0; i < files; i += 2) {
        std::string const where = i % 5 == 4 ? "::/DIR1/SUB/" : "::/";
        commands += "mdel -i " + target + " " + where + "F" + std::to_string(i) + ".BIN && ";
    }
    // A large file that has to take the holes.
    std::string big(size_t(maxBytes) * 3, '\0');
    for (char& c : big)
        c = char(nextRandom());
    std::ofstream(dir + "/BIG.BIN", std::ios::binary).write(big.data(), std::streamsize(big.size()));
    commands += "mcopy -i " + target + " " + quoted(dir + "/BIG.BIN") + " ::/DIR1/BIG.BIN";
    bool const done = run(commands).exitCode == 0;
    for (uint32_t i = 0; i < files; i += 2)
        std::remove((dir + "/F" + std::to_string(i) + ".BIN").c_str());
    return done;
}

Runs usedMapOf(std::string const& image)
{
    ImageGeometry const g = geometryOf(image);
    std::string const fat = readBytes(image, uint64_t(g.reserved) * sectorSize, size_t(g.fatSize) * sectorSize);
    auto byte = [&](uint64_t at) -> uint8_t { return at < fat.size() ? uint8_t(fat[at]) : 0; };
    uint32_t const bad = g.bits == 12 ? 0xFF7 : g.bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
    Runs runs { { 0, g.dataStart - 1 } };
    for (uint32_t n = 2; n < g.clusters + 2; ++n) {
        uint32_t const value = unpackEntry(byte, g.bits, n);
        if (value != 0 && value != bad)
            runs.emplace_back(g.dataStart + (n - 2) * g.perCluster, g.dataStart + (n - 1) * g.perCluster - 1);
    }
    return merged(runs);
}

uint32_t imageEntry(std::string const& image, uint32_t n)
{
    ImageGeometry const g = geometryOf(image);
    uint32_t const bytes = g.bits == 12 ? 2 : g.bits / 8;
    uint64_t const offset = g.bits == 12 ? n + n / 2 : uint64_t(n) * bytes;
    std::string const field = readBytes(image, uint64_t(g.reserved) * sectorSize + offset, bytes);
    return unpackEntry([&](uint64_t at) { return at - offset < field.size() ? uint8_t(field[at - offset]) : 0; },
                       g.bits, n);
}

void putImageEntry(std::string const& image, uint32_t n, uint32_t value)
{
    ImageGeometry const g = geometryOf(image);
    for (uint32_t copy = 0; copy < g.fats; ++copy)
        putCopyEntry(image, copy, n, value);
}

void putCopyEntry(std::string const& image, uint32_t copy, uint32_t n, uint32_t value)
{
    ImageGeometry const g = geometryOf(image);
    uint64_t const base = (uint64_t(g.reserved) + uint64_t(copy) * g.fatSize) * sectorSize;
    std::string table = readBytes(image, base, size_t(g.fatSize) * sectorSize);
    packEntry([&](uint64_t at) -> uint8_t& { return reinterpret_cast<uint8_t&>(table[at]); }, g.bits, n, value);
    writeAt(image, base, table.data(), table.size());
}

std::vector<uint32_t> clustersOf(std::string const& image, std::string const& path)
{
    CommandResult const shown = run("MTOOLS_SKIP_CHECK=1 mshowfat -i " + quoted(image) + " " + quoted("::" + path));
    std::vector<uint32_t> clusters;
    if (shown.exitCode != 0)
        return clusters;
    // Ranges as <first-last>, or <single>.
    for (size_t at = shown.output.find('<'); at != std::string::npos; at = shown.output.find('<', at + 1)) {
        size_t const end = shown.output.find('>', at);
        if (end == std::string::npos)
            break;
        std::string const range = shown.output.substr(at + 1, end - at - 1);
        size_t const dash = range.find('-');
        uint32_t const first = uint32_t(std::stoul(range.substr(0, dash)));
        uint32_t const last = dash == std::string::npos ? first : uint32_t(std::stoul(range.substr(dash + 1)));
        for (uint32_t n = first; n <= last; ++n)
            clusters.push_back(n);
    }
    return clusters;
}

bool viewThroughCopy(std::string const& image, uint32_t copy, std::string const& view)
{
    ImageGeometry const g = geometryOf(image);
    if (copy >= g.fats || run("cp " + quoted(image) + " " + quoted(view)).exitCode != 0)
        return false;
    size_t const tableBytes = size_t(g.fatSize) * sectorSize;
    std::string const table = readBytes(image, (uint64_t(g.reserved) + uint64_t(copy) * g.fatSize) * sectorSize,
                                        tableBytes);
    if (table.size() != tableBytes)
        return false;
    for (uint32_t k = 0; k < g.fats; ++k)
        writeAt(view, (uint64_t(g.reserved) + uint64_t(k) * g.fatSize) * sectorSize, table.data(), table.size());
    return true;
}

uint32_t clustersWithin(Runs const& runs, FsckReport const& report)
{
    uint32_t const perCluster = report.clusterBytes / 512;
    if (perCluster == 0)
        return 0;
    uint64_t const clustersEnd = report.dataStart + uint64_t(report.dataClusters) * perCluster;
    uint64_t blocks = 0;
    for (auto const& run : merged(runs)) {
        uint64_t const first = std::max<uint64_t>(run.first, report.dataStart);
        uint64_t const end = std::min<uint64_t>(uint64_t(run.second) + 1, clustersEnd);
        if (first < end)
            blocks += end - first;
    }
    return uint32_t(blocks / perCluster);
}

Runs ntfsUsedMapOf(ScratchDir const& scratch, std::string const& image, uint32_t blockBytes)
{
    std::string const boot = readBytes(image, 0, 512);
    if (boot.size() < 512) {
        ADD_FAILURE() << image << ": no boot sector";
        return {};
    }
    auto const* bytes = reinterpret_cast<uint8_t const*>(boot.data());
    uint32_t const sectorBytes = bytes[0x0B] | bytes[0x0C] << 8;
    // Above 0x80 the field is the negated power of two.
    uint32_t const perCluster = bytes[0x0D] <= 0x80 ? bytes[0x0D] : 1u << (256 - bytes[0x0D]);
    uint64_t totalSectors = 0;
    for (int i = 7; i >= 0; --i)
        totalSectors = totalSectors << 8 | bytes[0x28 + i];
    uint64_t const clusterBytes = uint64_t(sectorBytes) * perCluster;
    if (perCluster == 0 || blockBytes == 0 || clusterBytes % blockBytes != 0) {
        ADD_FAILURE() << image << ": clusters of " << clusterBytes << " bytes in blocks of " << blockBytes;
        return {};
    }
    uint64_t const clusters = totalSectors / perCluster;
    uint32_t const blocksPerCluster = uint32_t(clusterBytes / blockBytes);

    // Inode 6 is $Bitmap: one bit a cluster, lowest bit first.
    std::string const bitmapFile = scratch.path("ntfs-bitmap");
    CommandResult const cat = run("(ntfscat -f -i 6 " + quoted(image) + " > " + quoted(bitmapFile) + ")");
    std::string const bitmap = readFile(bitmapFile);
    std::remove(bitmapFile.c_str());
    if (cat.exitCode != 0 || bitmap.size() < (clusters + 7) / 8) {
        ADD_FAILURE() << "ntfscat of the cluster bitmap: " << cat.output << " (" << bitmap.size() << " bytes for "
                      << clusters << " clusters)";
        return {};
    }
    Runs runs;
    uint64_t marked = 0;
    for (uint64_t c = 0; c < clusters; ++c) {
        if (!(uint8_t(bitmap[size_t(c / 8)]) >> (c % 8) & 1))
            continue;
        ++marked;
        runs.emplace_back(uint32_t(c * blocksPerCluster), uint32_t((c + 1) * blocksPerCluster - 1));
    }

    CommandResult const info = run("ntfsinfo -m " + quoted(image));
    uint64_t const infoClusters = numberAfter(info.output, "Volume Size in Clusters:");
    uint64_t const infoFree = numberAfter(info.output, "Free Clusters:");
    if (info.exitCode != 0 || infoClusters != clusters || clusters - infoFree != marked) {
        ADD_FAILURE() << "the cluster bitmap marks " << marked << " of " << clusters
                      << " clusters; ntfsinfo -m: " << infoClusters - infoFree << " of " << infoClusters << "\n"
                      << info.output;
        return {};
    }
    return merged(runs);
}

std::string readBytes(std::string const& path, uint64_t offset, size_t length)
{
    std::ifstream file(path, std::ios::binary);
    file.seekg(std::streamoff(offset));
    std::string bytes(length, '\0');
    file.read(&bytes[0], std::streamsize(length));
    bytes.resize(size_t(file.gcount()));
    return bytes;
}

std::string readFile(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeAt(std::string const& path, uint64_t offset, void const* bytes, size_t length)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(offset));
    file.write(static_cast<char const*>(bytes), std::streamsize(length));
}

}
