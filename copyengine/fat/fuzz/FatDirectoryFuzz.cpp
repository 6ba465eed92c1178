// Directories and files of random content on a small FAT12 or FAT32 volume with
// a sound boot sector: listing, lookups, opening, reading, creating, writing and
// truncating must stay within the volume and end.

#include "copyengine/fat/FATDirBase.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatDirEntry.h"
#include "copyengine/fat/FatEntryInfo.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/ByteOrder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// FAT12: 64 blocks, one reserved, two FATs of one block, 16 root entries.
// FAT32: 66000 blocks, 32 reserved, two FATs of 520 blocks, root cluster 2.
// Answers the blocks the input fills, in order.
std::vector<uint32_t> buildVolume(MemoryBlockDev& device, bool fat32)
{
    uint8_t* boot = device.block(0);
    ByteOrder::writeLe16(boot + 0x0B, 512);
    boot[0x0D] = 1;
    boot[0x10] = 2;
    boot[0x15] = 0xF8;
    ByteOrder::writeLe16(boot + 0x1FE, 0xAA55);
    std::vector<uint32_t> blocks;
    if (!fat32) {
        ByteOrder::writeLe16(boot + 0x0E, 1);
        ByteOrder::writeLe16(boot + 0x11, 16);
        ByteOrder::writeLe16(boot + 0x13, 64);
        ByteOrder::writeLe16(boot + 0x16, 1);
        // Everything behind the boot sector comes from the input: both FATs, the root entries and
        // the data.
        for (uint32_t b = 1; b < 64; ++b)
            blocks.push_back(b);
        return blocks;
    }
    ByteOrder::writeLe16(boot + 0x0E, 32);
    ByteOrder::writeLe32(boot + 0x20, 66000);
    ByteOrder::writeLe32(boot + 0x24, 520);
    ByteOrder::writeLe32(boot + 0x2C, 2);
    ByteOrder::writeLe16(boot + 0x30, 1);
    // Blocks 32 and 552 are the first of the two FATs, and 1072 is the first block behind them,
    // where cluster 2 lies. The input reaches the first block of each FAT and 64 data blocks; the
    // rest of the device is left as it was created.
    blocks = { 32, 32 + 520 };
    for (uint32_t b = 32 + 2 * 520; b < 32 + 2 * 520 + 64; ++b)
        blocks.push_back(b);
    return blocks;
}

Ref<String> text(std::string const& value)
{
    return String::create(value.c_str());
}

std::string name(FatEntryInfo const& info)
{
    std::string out(info.name ? info.name->length() : 0, '\0');
    // The string already has its full length here, so copyTo fills existing characters; an entry
    // without a name gives an empty string.
    if (info.name)
        info.name->copyTo(0, uint32_t(out.size()), out.data());
    return out;
}

void readThrough(Ref<FatFile> const& file)
{
    if (!file)
        return;
    // 700 is no multiple of 512, so successive full reads start and end at varying places within a
    // block.
    char buffer[700];
    uint64_t total = 0;
    // Ends when a read gives 0 bytes. A file that yields more than its size traps, which also
    // catches a looping cluster chain that would feed the read for ever.
    while (uint32_t got = file->read(buffer, sizeof buffer)) {
        total += got;
        if (total > file->getSize())
            __builtin_trap();
    }
}

void listAndOpen(FATVolume& volume, Ref<FATDirBase> const& directory, std::string const& prefix, int depth)
{
    FatEntryInfo info;
    // Random directories can be very long or contain themselves, so the walk is bounded twice: 64
    // entries per directory and, below, three levels (depth 0 to 2).
    for (uint32_t n = 0; n < 64 && directory && directory->entryInfo(n, &info); ++n) {
        std::string const item = name(info);
        // These names never resolve as path components, so opening them would test nothing
        // further.
        if (item == "." || item == "..")
            continue;
        std::string const path = prefix + item;
        // Each remaining item is tried as a file and, above the last level, as a directory too,
        // whatever its attributes say. An empty Ref is a valid answer to both.
        readThrough(volume.openFile(text(path), 0));
        if (depth < 2)
            listAndOpen(volume, volume.openDirectory(text(path), 0), path + "/", depth + 1);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    if (size == 0)
        return 0;
    // The lowest bit of the first byte picks the FAT type; the bytes after it are volume content.
    bool const fat32 = data[0] & 1;
    ++data;
    --size;
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(fat32 ? 66000 : 64);
    std::vector<uint32_t> const blocks = buildVolume(*device, fat32);
    // The last block may be filled in part: 1000 bytes give 512 to the first listed block and 488
    // to the second. Input beyond the listed blocks is ignored.
    for (size_t i = 0; i < blocks.size() && i * 512 < size; ++i)
        std::memcpy(device->block(blocks[i]), data + i * 512, std::min<size_t>(512, size - i * 512));

    Ref<FATVolume> volume = FATVolume::create(device);
    if (!volume)
        return 0;
    listAndOpen(*volume, volume->rootDirectory(), "", 0);
    uint32_t const flags = FileSystem::openCreate | FileSystem::openWrite;
    Ref<FatFile> file = volume->openFile(text("A new file with a long name.bin"), flags);
    if (file) {
        // 1500 bytes need three clusters of 512, and 700 falls inside the second. Results are not
        // checked, as a random FAT may have no room; the read afterwards checks the file against
        // whatever size it has now.
        std::string const bytes(1500, 'q');
        file->write(bytes.data(), uint32_t(bytes.size()));
        file->seek(700, false);
        file->truncate();
        readThrough(file);
    }
    Ref<FATDirBase> made = volume->openDirectory(text("New directory"), flags);
    // Adds an entry to a directory that was just opened or made, so it may be one that the input
    // supplied.
    if (made)
        made->create(text("inside"), false);
    // Comes last, so that what the steps above left dirty is written to the device within the run.
    volume->flush();
    return 0;
}
