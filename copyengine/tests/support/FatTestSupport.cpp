#include "copyengine/tests/support/FatTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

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

void put16(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
}

void put32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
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
    for (uint32_t copy = 0; copy < layout.numFATs; ++copy) {
        uint64_t const base = uint64_t(layout.reservedSectors + copy * layout.fatSize) * sectorSize;
        if (widthBits == 12) {
            uint64_t const at = base + n + n / 2;
            uint8_t& low = byteAt(device, at);
            uint8_t& high = byteAt(device, at + 1);
            if (n & 1) {
                low = uint8_t((low & 0x0F) | ((value << 4) & 0xF0));
                high = uint8_t(value >> 4);
            } else {
                low = uint8_t(value);
                high = uint8_t((high & 0xF0) | ((value >> 8) & 0x0F));
            }
        } else {
            uint32_t const bytes = widthBits / 8;
            for (uint32_t i = 0; i < bytes; ++i)
                byteAt(device, base + uint64_t(n) * bytes + i) = uint8_t(value >> (8 * i));
        }
    }
}

uint32_t peekEntry(MemoryBlockDev& device, Layout const& layout, uint32_t widthBits, uint32_t copy, uint32_t n)
{
    uint64_t const base = uint64_t(layout.reservedSectors + copy * layout.fatSize) * sectorSize;
    if (widthBits == 12) {
        uint64_t const at = base + n + n / 2;
        uint32_t const word = byteAt(device, at) | byteAt(device, at + 1) << 8;
        return (n & 1) ? word >> 4 : word & 0xFFF;
    }
    uint32_t value = 0;
    uint32_t const bytes = widthBits / 8;
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint32_t(byteAt(device, base + uint64_t(n) * bytes + i)) << (8 * i);
    return widthBits == 32 ? value & 0x0FFFFFFF : value;
}

Ref<MemoryBlockDev> buildVolume(Layout const& layout, uint32_t widthBits, uint32_t blockCount)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(blockCount ? blockCount : layout.totalSectors);
    uint8_t* boot = device->block(0);
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "TESTFAT ", 8);
    put16(boot + 0x0B, sectorSize);
    boot[0x0D] = uint8_t(layout.sectorsPerCluster);
    put16(boot + 0x0E, layout.reservedSectors);
    boot[0x10] = uint8_t(layout.numFATs);
    put16(boot + 0x11, layout.fat32Fields ? 0 : layout.rootEntries);
    if (!layout.fat32Fields && layout.totalSectors < 0x10000)
        put16(boot + 0x13, layout.totalSectors);
    else
        put32(boot + 0x20, layout.totalSectors);
    boot[0x15] = uint8_t(layout.media);
    if (layout.fat32Fields) {
        put32(boot + 0x24, layout.fatSize);
        put32(boot + 0x2C, 2);
        put16(boot + 0x30, 1);
        put16(boot + 0x32, 6);
        put32(boot + 67, layout.serial);
        boot[0x42] = 0x29;
    } else {
        put16(boot + 0x16, layout.fatSize);
        put32(boot + 39, layout.serial);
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
        put32(info, 0x41615252);
        put32(info + 484, 0x61417272);
        put32(info + 488, clusterCount(layout) - 1);
        put32(info + 492, 3);
        put32(info + 508, 0xAA550000);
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

ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/korvane-fs-XXXXXX";
    char* made = mkdtemp(pattern);
    if (!made)
        ADD_FAILURE() << "no scratch directory";
    m_path = made ? made : "/tmp";
}

ScratchDir::~ScratchDir()
{
    if (m_path != "/tmp") {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string quoted(std::string const& word)
{
    std::string text = "'";
    for (char c : word) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

CommandResult run(std::string const& command)
{
    CommandResult result { -1, {} };
    std::string const full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    int const status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Runs readDomainFile(std::string const& path)
{
    Runs runs;
    std::ifstream file(path);
    std::string line;
    bool statusLineSeen = false;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string first, second, third;
        fields >> first >> second >> third;
        // The first line that is no comment holds the current position and status.
        if (!statusLineSeen) {
            statusLineSeen = true;
            continue;
        }
        if (third != "+")
            continue;
        uint64_t const position = std::stoull(first, nullptr, 16);
        uint64_t const size = std::stoull(second, nullptr, 16);
        if (size == 0)
            continue;
        runs.emplace_back(uint32_t(position / sectorSize), uint32_t((position + size) / sectorSize - 1));
    }
    return merged(runs);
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

}
