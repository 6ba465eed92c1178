// FATVolume::format: a new FAT32 file system over a device.

#include "copyengine/fat/FATVolume.h"

#include "copyengine/LogLines.h"
#include "copyengine/fat/FatClusterSizes.h"
#include "copyengine/fat/FatNames.h"
#include "platform/blockdev/Sector.h"
#include "platform/random/Random.h"
#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"
#include "runtime/PMem.h"
#include "runtime/Sys.h"

namespace {

constexpr uint32_t bufferBytes = 65536;
constexpr uint32_t reservedSectors = 32;
constexpr uint32_t fsInfoSector = 1;
constexpr uint32_t backupBootSector = 6;
constexpr uint32_t rootCluster = 2;
constexpr uint32_t maxBlocksPerWrite = 128;
constexpr uint32_t labelBytes = 11;

// Attaches the transfer memory for the format and detaches it again at the end.
class Attachment {
public:
    Attachment(Ref<BlockDev> const& device, Ref<PMem> const& memory)
        : m_device(device)
    {
        m_device->attach(memory);
    }
    ~Attachment() { m_device->attach(Ref<PMem>()); }
    Attachment(Attachment const&) = delete;
    Attachment& operator=(Attachment const&) = delete;

private:
    Ref<BlockDev> m_device;
};

void writeBootBlock(uint8_t* block, uint32_t size, uint32_t sectorsPerCluster, uint32_t fatSize, uint32_t serial,
                    Ref<String> const& label)
{
    static uint8_t const jump[3] = { 0xEB, 0x3E, 0x90 };
    Mem::copy(jump, block, 3);
    Mem::copy("Korvane", block + 0x03, 8);
    ByteOrder::writeLe16(block + 0x0B, Sector::bytes);
    block[0x0D] = uint8_t(sectorsPerCluster);
    ByteOrder::writeLe16(block + 0x0E, reservedSectors);
    block[0x10] = 2;
    block[0x15] = 0xF8;
    ByteOrder::writeLe16(block + 0x18, 63);
    ByteOrder::writeLe16(block + 0x1A, 255);
    ByteOrder::writeLe32(block + 0x20, size);
    ByteOrder::writeLe32(block + 0x24, fatSize);
    ByteOrder::writeLe32(block + 0x2C, rootCluster);
    ByteOrder::writeLe16(block + 0x30, fsInfoSector);
    ByteOrder::writeLe16(block + 0x32, backupBootSector);
    block[0x40] = 0x80;
    block[0x42] = 0x29;
    ByteOrder::writeLe32(block + 0x43, serial);
    // Blank padded, and "NO NAME" without a label, as the tools expect: they
    // take zeros in this field for a damaged label.
    uint32_t length = label ? label->length() : 0;
    if (length > labelBytes)
        length = labelBytes;
    Mem::copy(length ? "           " : "NO NAME    ", block + 0x47, labelBytes);
    if (length)
        label->copyTo(0, length, reinterpret_cast<char*>(block + 0x47));
    Mem::copy("FAT32   ", block + 0x52, 8);
    ByteOrder::writeLe16(block + 0x1FE, 0xAA55);
}

void writeFsInfoSector(uint8_t* block, uint32_t freeClusters)
{
    ByteOrder::writeLe32(block, 0x41615252);
    ByteOrder::writeLe32(block + 484, 0x61417272);
    ByteOrder::writeLe32(block + 488, freeClusters);
    ByteOrder::writeLe32(block + 492, 3);
    ByteOrder::writeLe32(block + 508, 0xAA550000);
}

// Zeros (the buffer's start) over blocks [first, end), at most 128 blocks a write.
bool writeZeros(BlockDev& device, uint32_t first, uint32_t end)
{
    while (first < end) {
        uint32_t count = end - first;
        if (count > maxBlocksPerWrite)
            count = maxBlocksPerWrite;
        if (device.writeShared(first, count, 0) != count)
            return false;
        first += count;
    }
    return true;
}

}

bool FATVolume::format(Ref<BlockDev> device, Ref<String> label, bool forceFat32, uint32_t sizeBlocks)
{
    if (!device || device->blockSize() != Sector::bytes)
        return false;
    uint32_t const blockCount = device->blockCount();
    uint32_t const size = sizeBlocks < blockCount ? sizeBlocks : blockCount;
    uint32_t sectorsPerCluster = 0;
    if (!forceFat32 && FatClusterSizes::fat16(size, &sectorsPerCluster))
        return false;
    if (!FatClusterSizes::fat32(size, &sectorsPerCluster) || sectorsPerCluster == 0)
        return false;
    uint32_t const perFat = 128 * sectorsPerCluster;
    uint32_t const fatSize = uint32_t((uint64_t(perFat) + size - reservedSectors) / (perFat + 1));
    uint32_t const dataStart = reservedSectors + 2 * fatSize;
    uint32_t const clusterCount = (size - dataStart) / sectorsPerCluster;

    logText(LogLevel::Info, "Creating PMem, size = 65536");
    Ref<PMem> memory = PMem::create(bufferBytes, false, 0);
    if (!memory)
        return false;
    Attachment attached(device, memory);
    Ref<Random> random = Random::create();
    if (!random)
        return false;
    random->seed(Sys::info(0));
    uint8_t* const buffer = memory->address(0);

    // The reserved area: boot sector, FSInfo, the boot sector's backup, zeros.
    Mem::fill8(buffer, reservedSectors * Sector::bytes, 0);
    writeBootBlock(buffer, size, sectorsPerCluster, fatSize, random->next(0xFFFFFFFF), label);
    Mem::copy(buffer, buffer + backupBootSector * Sector::bytes, Sector::bytes);
    writeFsInfoSector(buffer + fsInfoSector * Sector::bytes, clusterCount - 1);
    if (device->writeShared(0, reservedSectors, 0) != reservedSectors)
        return false;

    // The FATs after their first block, and the root cluster.
    Mem::fill8(buffer, bufferBytes, 0);
    for (uint32_t copy = 0; copy < 2; ++copy) {
        uint32_t const start = reservedSectors + copy * fatSize;
        if (!writeZeros(*device, start + 1, start + fatSize))
            return false;
    }
    if (!writeZeros(*device, dataStart, dataStart + sectorsPerCluster))
        return false;

    if (label && label->length() > 0) {
        uint16_t date = 0;
        uint16_t time = 0;
        FatNames::stamp(RTC::create().get(), &date, &time);
        Mem::fill8(buffer, labelBytes, ' ');
        uint32_t length = label->length();
        if (length > labelBytes)
            length = labelBytes;
        label->copyTo(0, length, reinterpret_cast<char*>(buffer));
        buffer[FatNames::attributeOffset] = FatNames::volumeLabel;
        ByteOrder::writeLe16(buffer + FatNames::createTimeOffset, time);
        ByteOrder::writeLe16(buffer + FatNames::writeTimeOffset, time);
        ByteOrder::writeLe16(buffer + FatNames::createDateOffset, date);
        ByteOrder::writeLe16(buffer + FatNames::accessDateOffset, date);
        ByteOrder::writeLe16(buffer + FatNames::writeDateOffset, date);
        if (device->writeShared(dataStart, 1, 0) != 1)
            return false;
        Mem::fill8(buffer, FatNames::entryBytes, 0);
    }

    // Media entry, the reserved entry and the root directory's end of chain.
    ByteOrder::writeLe32(buffer, 0x0FFFFFF8);
    ByteOrder::writeLe32(buffer + 4, 0x0FFFFFFF);
    ByteOrder::writeLe32(buffer + 8, 0x0FFFFFF8);
    bool const first = device->writeShared(reservedSectors, 1, 0) == 1;
    bool const second = device->writeShared(reservedSectors + fatSize, 1, 0) == 1;
    return first && second;
}
