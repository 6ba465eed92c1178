/*
 * Builds a FAT12 floppy image in memory from the packet's items. buildFloppyImage lays the system
 * area, kernel map and readme one after another on sector bounds, then has fat12AddFile enter the
 * two files in both FAT copies and the root directory, and fills the unused tail with filler. The
 * file system structures must be in the image before files are added, because fat12AddFile only
 * extends them. systemArea makes such an empty file system, and usedCylinders looks for cylinders
 * that hold nothing but filler.
 */
#include "launcher/install/FloppyImage.h"

#include "copyengine/fat/FatCodec.h"
#include "runtime/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace FloppyImage {

namespace {

constexpr uint32_t firstFatOffset = 512;
constexpr uint32_t secondFatOffset = 5120;
constexpr uint32_t rootOffset = 9728;
constexpr uint32_t rootEntries = 224;
// This offset is sector 31, where a cluster 0 would lie, so subtracting it from a file's offset
// gives the cluster number directly: sector 33 gives 2.
constexpr uint32_t dataStartOffset = 0x3E00; // cluster 2 starts at sector 33 (cluster n at sector 31 + n)
constexpr uint32_t fatBytes = 9 * sectorBytes;
constexpr uint32_t bootCodeOffset = 0x40;
constexpr uint32_t bootCodeLimit = 446;

uint32_t roundUp(uint64_t bytes)
{
    // 0 stays 0, 512 stays 512, and 700 becomes 1024.
    return uint32_t((bytes + sectorBytes - 1) / sectorBytes * sectorBytes);
}

// Copies the item from offset: its full sectors, then the rest padded with
// zeros; nothing beyond the image's end. The sectors it takes, counted whole.
uint64_t placeFile(std::vector<uint8_t>& image, uint64_t offset, std::vector<uint8_t> const& item)
{
    // The returned count ignores the clipping below, so the caller can tell from the sum that the
    // items do not fit.
    uint64_t const padded = roundUp(item.size());
    if (offset < imageBytes) {
        uint64_t const room = imageBytes - offset;
        uint64_t const copied = std::min<uint64_t>(item.size(), room);
        std::copy(item.begin(), item.begin() + long(copied), image.begin() + long(offset));
        std::fill(image.begin() + long(offset + copied), image.begin() + long(offset + std::min(padded, room)), 0);
    }
    return padded / sectorBytes;
}

}

FatStamp fatStamp(std::time_t now)
{
    std::tm utc {};
    gmtime_r(&now, &utc);
    // The date's year field counts from 1980 and cannot hold anything earlier.
    int const year = std::max(utc.tm_year + 1900, 1980);
    // Seconds are stored in steps of two: 13:45:30 becomes 13, 45 and 15, packed as 0x6DAF.
    return { uint16_t(utc.tm_hour << 11 | utc.tm_min << 5 | utc.tm_sec / 2),
             uint16_t((year - 1980) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday) };
}

// Writes only the FAT chain and the directory entry; the content has to be placed at offset
// separately. Whether the clusters are already in use is not checked, so the caller must pass free
// ones.
bool fat12AddFile(std::vector<uint8_t>& image, uint32_t offset, uint32_t fullSectors, uint32_t restBytes,
                  char const name[11], bool system, std::time_t now)
{
    if (image.size() != imageBytes || offset < dataStartOffset || offset % sectorBytes != 0)
        return false;
    uint32_t const first = (offset - dataStartOffset) / sectorBytes;
    uint32_t const count = fullSectors + (restBytes > 0 ? 1 : 0);
    // Cluster n lies at sector 31 + n, so this keeps the file's last sector inside the image. The
    // 64-bit sum cannot wrap.
    if (uint64_t(first) + count > sectorCount - 31)
        return false;
    uint8_t* entry = nullptr;
    for (uint32_t i = 0; i < rootEntries && !entry; ++i) {
        uint8_t* candidate = image.data() + rootOffset + i * 32;
        // 0x00 marks a slot never used, 0xE5 a deleted one; both may be taken.
        if (candidate[0] == 0x00 || candidate[0] == 0xE5)
            entry = candidate;
    }
    // The slot is secured before the FATs are touched, so a full root leaves the image unchanged.
    if (!entry)
        return false;
    for (uint32_t fat : { firstFatOffset, secondFatOffset }) {
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t const n = first + k;
            // Each cluster points to the next and the last holds the end mark: 700 bytes from
            // cluster 5 give 5 -> 6 and 6 -> 0xFFF.
            uint32_t const value = k + 1 < count ? n + 1 : 0xFFF;
            FatCodec::encode(FatCodec::Fat12, n, image.data() + fat + FatCodec::entryOffset(FatCodec::Fat12, n), value);
        }
    }
    // 0x07 is read-only, hidden and system together. An empty file has no chain, and its first
    // cluster must be 0.
    fillRootEntry(entry, name, system ? 0x07 : 0x00, uint16_t(count ? first : 0), fullSectors * sectorBytes + restBytes,
                  now);
    return true;
}

// The entry needs 32 writable bytes. The name is eight characters and three of extension, padded
// with spaces, without a dot or terminator.
void fillRootEntry(uint8_t* entry, char const name[11], uint8_t attributes, uint16_t firstCluster, uint32_t size,
                   std::time_t now)
{
    FatStamp const stamp = fatStamp(now);
    std::memset(entry, 0, 32);
    std::memcpy(entry, name, 11);
    entry[11] = attributes;
    // No lower-case marks: the names show as they are stored, in capitals.
    entry[12] = 0;
    ByteOrder::writeLe16(entry + 14, stamp.time);
    ByteOrder::writeLe16(entry + 16, stamp.date);
    ByteOrder::writeLe16(entry + 18, stamp.date);
    ByteOrder::writeLe16(entry + 22, stamp.time);
    ByteOrder::writeLe16(entry + 24, stamp.date);
    ByteOrder::writeLe16(entry + 26, firstCluster);
    ByteOrder::writeLe32(entry + 28, size);
}

int buildFloppyImage(std::vector<uint8_t>& image, InstallPacket const& packet, std::time_t now, std::FILE* trace)
{
    image.assign(imageBytes, 0);
    std::vector<uint8_t> const& area = packet.bytes(InstallItem::floppySystemArea);
    std::vector<uint8_t> const& kernelMap = packet.bytes(InstallItem::kernelMap);
    std::vector<uint8_t> const& readme = packet.bytes(InstallItem::readme);
    uint64_t const areaSectors = placeFile(image, 0, area);
    if (area.size() % sectorBytes != 0)
        return badSystemArea;
    uint64_t const kernelMapOffset = areaSectors * sectorBytes;
    uint64_t const kernelMapSectors = placeFile(image, kernelMapOffset, kernelMap);
    // After a 33-sector area a map of 700 bytes takes sectors 33 and 34, so the readme starts at
    // sector 35, which is cluster 4.
    uint64_t const readmeOffset = kernelMapOffset + kernelMapSectors * sectorBytes;
    uint64_t const readmeSectors = placeFile(image, readmeOffset, readme);
    if (trace)
        std::fputs("done\n", trace);
    uint64_t const used = areaSectors + kernelMapSectors + readmeSectors;
    // At least one sector has to stay free. On this and the other failures the image is left
    // partly built.
    if (used > sectorCount - 1)
        return tooLarge;
    if (!fat12AddFile(image, uint32_t(kernelMapOffset), uint32_t(kernelMap.size() / sectorBytes),
                      uint32_t(kernelMap.size() % sectorBytes), "KERNEL  MAP", true, now)
        || !fat12AddFile(image, uint32_t(readmeOffset), uint32_t(readme.size() / sectorBytes),
                         uint32_t(readme.size() % sectorBytes), "README  TXT", false, now))
        return rootFull;
    std::fill(image.begin() + long(used * sectorBytes), image.end(), filler);
    return built;
}

uint32_t usedCylinders(std::vector<uint8_t> const& image)
{
    uint32_t count = cylinderCount;
    for (uint32_t n = cylinderCount - 1; n >= 1; --n) {
        uint8_t const* cylinder = image.data() + uint64_t(n) * cylinderBytes;
        // The size test comes first so that a short image is not read past its end. Cylinder 0 is
        // not examined, so the result is at least 1.
        if (image.size() >= uint64_t(n + 1) * cylinderBytes
            && std::all_of(cylinder, cylinder + cylinderBytes, [](uint8_t byte) { return byte == filler; }))
            count = n;
    }
    return count;
}

std::vector<uint8_t> systemArea(std::vector<uint8_t> const& volumeBootCode)
{
    // Code at 0x40 with 446 bytes ends at 510, just before the boot signature.
    if (volumeBootCode.size() > bootCodeLimit)
        return {};
    // One boot sector, two FATs of 9 and 14 root sectors make 33. The zeros already mean free
    // clusters and free directory slots.
    std::vector<uint8_t> area(33 * sectorBytes, 0);
    uint8_t* boot = area.data();
    boot[0] = 0xEB; // short jump to the code at 0x40
    // A short jump counts from the byte after its two: 2 + 0x3E is 0x40.
    boot[1] = bootCodeOffset - 2;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "KORVANE ", 8);
    ByteOrder::writeLe16(boot + 11, 512); // bytes per sector
    boot[13] = 1; // sectors per cluster
    ByteOrder::writeLe16(boot + 14, 1); // reserved sectors
    boot[16] = 2; // FAT copies
    ByteOrder::writeLe16(boot + 17, rootEntries);
    ByteOrder::writeLe16(boot + 19, sectorCount);
    boot[21] = 0xF0; // media: 3.5-inch removable
    ByteOrder::writeLe16(boot + 22, 9); // sectors per FAT
    ByteOrder::writeLe16(boot + 24, 18); // sectors per track
    ByteOrder::writeLe16(boot + 26, 2); // heads
    boot[38] = 0x29; // extended boot signature: serial, label, type follow
    ByteOrder::writeLe32(boot + 39, 0x4B4F5256);
    std::memcpy(boot + 43, "NO NAME    ", 11);
    std::memcpy(boot + 54, "FAT12   ", 8);
    std::copy(volumeBootCode.begin(), volumeBootCode.end(), boot + bootCodeOffset);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    for (uint32_t fat : { firstFatOffset, secondFatOffset }) {
        // These three bytes are the reserved entries 0 and 1, packed as 0xFF0 and 0xFFF; the low
        // byte repeats the media byte of the boot sector.
        area[fat] = 0xF0;
        area[fat + 1] = 0xFF;
        area[fat + 2] = 0xFF;
    }
    static_assert(secondFatOffset == firstFatOffset + fatBytes, "the FAT copies follow each other");
    return area;
}

}
