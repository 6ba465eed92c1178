#include "launcher/install/UsbMedium.h"

#include "copyengine/fat/FatCodec.h"
#include "launcher/install/FloppyImage.h"
#include "launcher/install/RawDrive.h"
#include "platform/blockdev/Sector.h"
#include "runtime/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace UsbMedium {

namespace {

using ByteOrder::readLe16;
using ByteOrder::readLe32;
using ByteOrder::writeLe16;
using ByteOrder::writeLe32;

constexpr char loaderName[] = "BOOTLDR SYS";
constexpr char kernelMapName[] = "KERNEL  MAP";

// A volume and its boot sector; closed with the object.
struct OpenVolume {
    RawDrive drive;
    uint8_t boot[Sector::bytes] = {};
    bool bootRead = false;

    explicit OpenVolume(std::string const& name)
        : drive(rawDriveOpen(std::string(rawDrivePrefix) + name, "rb"))
    {
        if (!drive.empty())
            bootRead = rawReadSector(drive, 0, boot);
    }
    ~OpenVolume() { rawDriveClose(drive); }
    bool signed_() const { return boot[510] == 0x55 && boot[511] == 0xAA; }
};

// The values both the writer and the locator derive from the boot sector.
struct Layout {
    uint32_t sectorsPerCluster = 0;
    uint32_t reserved = 0;
    uint32_t fatCount = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t fatSectors = 0;
    uint32_t rootStart = 0;
    uint32_t rootDirSectors = 0;
    uint32_t rootEntries = 0;
    uint32_t total = 0;
    uint32_t clusters = 0;
    uint32_t hidden = 0;
    FatCodec::Width width = FatCodec::Fat12;

    uint64_t clusterSector(uint32_t cluster) const
    {
        return uint64_t(reserved) + fatSectors + rootDirSectors + uint64_t(cluster - 2) * sectorsPerCluster;
    }
};

// False for a boot sector whose fields give no usable layout. The FAT32 root
// chain is followed through the first FAT, never past its end.
bool deriveLayout(RawDrive& drive, uint8_t const* boot, Layout& layout)
{
    layout.sectorsPerCluster = boot[13];
    layout.reserved = readLe16(boot + 14);
    layout.fatCount = boot[16];
    uint16_t const shortFat = readLe16(boot + 22);
    layout.sectorsPerFat = shortFat ? shortFat : readLe32(boot + 36);
    layout.fatSectors = layout.sectorsPerFat * layout.fatCount;
    layout.total = readLe16(boot + 19) ? readLe16(boot + 19) : readLe32(boot + 32);
    layout.hidden = readLe32(boot + 28);
    if (layout.sectorsPerCluster == 0 || layout.fatCount == 0 || layout.sectorsPerFat == 0
        || uint64_t(layout.sectorsPerFat) * layout.fatCount > 0xFFFFFFFFull)
        return false;
    if (shortFat) {
        layout.rootEntries = readLe16(boot + 17);
        layout.rootStart = layout.reserved + layout.fatSectors;
        layout.rootDirSectors = (layout.rootEntries * 32 + 511) / 512;
    } else {
        uint32_t const rootCluster = readLe32(boot + 44);
        if (rootCluster < 2)
            return false;
        uint32_t chain = 0;
        uint8_t sector[Sector::bytes];
        for (uint32_t entry = rootCluster; entry / 128 < layout.sectorsPerFat; ++entry) {
            if (!rawReadSector(drive, layout.reserved + entry / 128, sector))
                return false;
            ++chain;
            if (readLe32(sector + (entry % 128) * 4) == 0x0FFFFFFF)
                break;
        }
        layout.rootEntries = chain * layout.sectorsPerCluster * 16;
        layout.rootStart = layout.reserved + layout.fatSectors + (rootCluster - 2) * layout.sectorsPerCluster;
        layout.rootDirSectors = 0;
    }
    // The root directory's sectors come before the data, like the FATs.
    uint64_t const overhead = uint64_t(layout.reserved) + layout.fatSectors + layout.rootDirSectors;
    if (layout.total < overhead)
        return false;
    layout.clusters = uint32_t((layout.total - overhead) / layout.sectorsPerCluster);
    // A boot sector without a 16-bit FAT size is FAT32's, whatever the cluster count.
    layout.width = !shortFat || layout.clusters > 0xFFF4 ? FatCodec::Fat32
        : layout.clusters <= 4084                        ? FatCodec::Fat12
                                                         : FatCodec::Fat16;
    return true;
}

// The first FAT in memory, written back to every copy.
struct FatImage {
    std::vector<uint8_t> bytes;

    bool read(RawDrive& drive, Layout const& layout)
    {
        bytes.assign(uint64_t(layout.sectorsPerFat) * Sector::bytes, 0);
        for (uint32_t i = 0; i < layout.sectorsPerFat; ++i)
            if (!rawReadSector(drive, layout.reserved + i, bytes.data() + uint64_t(i) * Sector::bytes))
                return false;
        return true;
    }
    bool write(RawDrive& drive, Layout const& layout) const
    {
        for (uint32_t copy = 0; copy < layout.fatCount; ++copy)
            for (uint32_t i = 0; i < layout.sectorsPerFat; ++i)
                if (!rawWriteSector(drive, uint64_t(layout.reserved) + uint64_t(copy) * layout.sectorsPerFat + i,
                                    bytes.data() + uint64_t(i) * Sector::bytes))
                    return false;
        return true;
    }
    // Entries that lie wholly inside the table and name a data cluster.
    uint32_t entryCount(Layout const& layout) const
    {
        uint64_t const inTable = layout.width == FatCodec::Fat12 ? bytes.size() * 2 / 3 : bytes.size() / 2;
        return uint32_t(std::min<uint64_t>(inTable, uint64_t(layout.clusters) + 2));
    }
    uint32_t get(Layout const& layout, uint32_t n) const
    {
        return FatCodec::decode(layout.width, n, bytes.data() + FatCodec::entryOffset(layout.width, n));
    }
    void set(Layout const& layout, uint32_t n, uint32_t value)
    {
        FatCodec::encode(layout.width, n, bytes.data() + FatCodec::entryOffset(layout.width, n), value);
    }
};

// The root directory of a FAT12/16 volume, sector by sector.
struct RootSlot {
    uint64_t sector = 0;
    uint32_t index = 0; // entry in the sector
};

// Calls visit(sector bytes, sector number, index) for each entry until it
// returns true; false when a sector cannot be read or no entry matched.
template <typename Visit>
bool walkRoot(RawDrive& drive, Layout const& layout, uint8_t* sector, RootSlot& slot, Visit visit)
{
    uint32_t const sectors = layout.rootEntries / 16;
    for (uint32_t s = 0; s < sectors; ++s) {
        if (!rawReadSector(drive, uint64_t(layout.rootStart) + s, sector))
            return false;
        for (uint32_t i = 0; i < 16; ++i) {
            if (visit(sector + i * 32)) {
                slot = { uint64_t(layout.rootStart) + s, i };
                return true;
            }
        }
    }
    return false;
}

// Removes every root entry of that name and frees its chain. False when the
// volume cannot be read or written.
bool deleteFile(RawDrive& drive, uint8_t const* boot, char const* name)
{
    Layout layout;
    FatImage fat;
    if (!deriveLayout(drive, boot, layout))
        return false;
    if (layout.width == FatCodec::Fat32)
        return true; // no loader is written there, so none is removed
    if (!fat.read(drive, layout))
        return false;
    uint8_t sector[Sector::bytes];
    RootSlot slot;
    bool changed = false;
    while (walkRoot(drive, layout, sector, slot, [name](uint8_t const* entry) {
        return std::memcmp(entry, name, 11) == 0 && (entry[11] & 0x18) == 0;
    })) {
        uint8_t* entry = sector + slot.index * 32;
        uint32_t cluster = readLe16(entry + 26);
        uint32_t const count = fat.entryCount(layout);
        // A chain that loops or leaves the table stops being followed.
        for (uint32_t steps = 0; cluster >= 2 && cluster < count && steps < count; ++steps) {
            uint32_t const next = fat.get(layout, cluster);
            fat.set(layout, cluster, 0);
            cluster = next;
        }
        entry[0] = 0xE5;
        if (!rawWriteSector(drive, slot.sector, sector))
            return false;
        changed = true;
    }
    return !changed || fat.write(drive, layout);
}

// Writes the item as one run of clusters with a root entry of that name.
// 3 not FAT12/16, 4 no run, 6 cannot read or write, 7 no free root entry (then
// nothing is written).
int writeContiguousFile(RawDrive& drive, uint8_t const* boot, std::vector<uint8_t> const& data, char const* name,
                        uint8_t attributes, std::time_t now, uint32_t& firstCluster,
                        std::function<void(uint32_t)> const& progress)
{
    Layout layout;
    if (!deriveLayout(drive, boot, layout) || layout.width == FatCodec::Fat32)
        return 3;
    uint64_t const clusterBytes = uint64_t(layout.sectorsPerCluster) * Sector::bytes;
    uint32_t const needed = uint32_t((data.size() + clusterBytes - 1) / clusterBytes);
    FatImage fat;
    if (!fat.read(drive, layout))
        return 6;
    uint32_t const count = fat.entryCount(layout);
    uint32_t first = 0;
    uint32_t run = 0;
    if (needed > 0) {
        // Entries 0 and 1 hold the media byte and marks, never free.
        for (uint32_t n = 2; n < count && run < needed; ++n) {
            if (fat.get(layout, n) == 0) {
                if (run++ == 0)
                    first = n;
            } else {
                run = 0;
            }
        }
        if (run < needed)
            return 4;
    }
    std::vector<uint8_t> sector(Sector::bytes);
    // The entry's place first: chained clusters that no entry names are lost.
    RootSlot slot;
    if (!walkRoot(drive, layout, sector.data(), slot, [](uint8_t const* entry) { return entry[0] == 0; }))
        return 7;
    uint64_t const dataSectors = (data.size() + Sector::bytes - 1) / Sector::bytes;
    for (uint64_t s = 0; s < dataSectors; ++s) {
        if (progress)
            progress(uint32_t(s * 100 / dataSectors));
        std::fill(sector.begin(), sector.end(), 0);
        uint64_t const offset = s * Sector::bytes;
        std::copy(data.begin() + long(offset),
                  data.begin() + long(std::min<uint64_t>(offset + Sector::bytes, data.size())), sector.begin());
        if (!rawWriteSector(drive, layout.clusterSector(first) + s, sector.data()))
            return 6;
    }
    if (progress)
        progress(100);
    for (uint32_t k = 0; k < needed; ++k)
        fat.set(layout, first + k, k + 1 < needed ? first + k + 1 : FatCodec::valueMask(layout.width));
    if (needed > 0 && !fat.write(drive, layout))
        return 6;
    // The slot's sector again: the data went through the same buffer.
    if (!walkRoot(drive, layout, sector.data(), slot, [](uint8_t const* entry) { return entry[0] == 0; }))
        return 6;
    FloppyImage::fillRootEntry(sector.data() + slot.index * 32, name, attributes, uint16_t(first),
                               uint32_t(data.size()), now);
    if (!rawWriteSector(drive, slot.sector, sector.data()))
        return 6;
    firstCluster = first;
    return 0;
}

}

int usbCheckDrive(std::string const& drive)
{
    OpenVolume volume(drive);
    if (volume.drive.empty() || !volume.bootRead)
        return 1;
    return volume.boot[16] == 0 ? 2 : 0;
}

int usbDeleteOldLoader(std::string const& drive)
{
    OpenVolume volume(drive);
    if (volume.drive.empty() || !volume.bootRead)
        return 1;
    return deleteFile(volume.drive, volume.boot, loaderName) ? 0 : 1;
}

int usbWriteLoader(std::string const& drive, InstallPacket const& packet, std::time_t now)
{
    OpenVolume volume(drive);
    if (volume.drive.empty() || !volume.bootRead)
        return 1;
    if (!volume.signed_())
        return 2;
    if (!packet.has(InstallItem::bootLoader))
        return 5;
    uint32_t first = 0;
    int const result = writeContiguousFile(volume.drive, volume.boot, packet.bytes(InstallItem::bootLoader), loaderName,
                                           0x07, now, first, {});
    return result == 6 ? 1 : result == 7 ? 6 : result;
}

int usbWriteKernelMap(std::string const& drive, InstallPacket const& packet, std::time_t now,
                      std::function<void(uint32_t)> const& progress)
{
    OpenVolume volume(drive);
    if (volume.drive.empty() || !volume.bootRead || !deleteFile(volume.drive, volume.boot, kernelMapName))
        return 1;
    uint32_t first = 0;
    return writeContiguousFile(volume.drive, volume.boot, packet.bytes(InstallItem::kernelMap), kernelMapName, 0x06,
                               now, first, progress)
            == 0
        ? 0
        : 1;
}

int usbWriteVbr(std::string const& drive, InstallPacket const& packet)
{
    OpenVolume volume(drive);
    if (volume.drive.empty() || !volume.bootRead)
        return 1;
    if (!packet.has(InstallItem::volumeBootCode))
        return 4;
    std::vector<uint8_t> const& code = packet.bytes(InstallItem::volumeBootCode);
    if (code.size() > 446)
        return 2;
    uint8_t* boot = volume.boot;
    if (boot[0] == 0xEB) {
        boot[1] = 0x3E;
        boot[2] = 0x90;
    } else if (boot[0] == 0xE9) {
        boot[1] = 0x3D;
        boot[2] = 0x00;
    } else {
        return 3;
    }
    std::memset(boot + 64, 0, 510 - 64);
    std::memcpy(boot + 64, code.data(), code.size());
    return rawWriteSector(volume.drive, 0, boot) ? 0 : 5;
}

int usbLocateLoader(std::string const& drive, LoadRecord& record)
{
    OpenVolume volume(drive);
    if (volume.drive.empty())
        return 1;
    if (!volume.bootRead)
        return 3;
    if (!volume.signed_())
        return 2;
    uint8_t const media = volume.boot[21];
    if (media != 0xF8 && media != 0xF0)
        return 4;
    Layout layout;
    if (!deriveLayout(volume.drive, volume.boot, layout))
        return 3;
    uint8_t sector[Sector::bytes];
    RootSlot slot;
    if (!walkRoot(volume.drive, layout, sector, slot,
                  [](uint8_t const* entry) { return std::memcmp(entry, loaderName, 11) == 0; }))
        return 5;
    uint8_t const* entry = sector + slot.index * 32;
    uint32_t const first = uint32_t(readLe16(entry + 20)) << 16 | readLe16(entry + 26);
    uint32_t const size = readLe32(entry + 28);
    if (first < 2)
        return 5; // an entry without clusters names no loader to start
    // Contiguous: each entry from the first holds the next cluster up to an end mark.
    uint32_t const endMark = FatCodec::markValue(layout.width, FatCodec::EndOfChain);
    std::vector<uint8_t> window(2 * Sector::bytes);
    int64_t windowIndex = -1;
    for (uint32_t cluster = first;; ++cluster) {
        uint64_t const byte = FatCodec::entryOffset(layout.width, cluster);
        uint64_t const index = byte / Sector::bytes;
        if (index >= layout.sectorsPerFat)
            break;
        if (int64_t(index) != windowIndex) {
            std::fill(window.begin(), window.end(), 0);
            if (!rawReadSector(volume.drive, layout.reserved + index, window.data()))
                return 3;
            if (index + 1 < layout.sectorsPerFat
                && !rawReadSector(volume.drive, layout.reserved + index + 1, window.data() + Sector::bytes))
                return 3;
            windowIndex = int64_t(index);
        }
        uint32_t const value = FatCodec::decode(layout.width, cluster, window.data() + (byte - index * Sector::bytes));
        if (value >= endMark)
            break;
        if (value != cluster + 1)
            return 6;
    }
    record.fill(0);
    record[4] = media == 0xF8 ? 0x80 : 0x00;
    uint64_t const sectorOfLoader = uint64_t(layout.hidden) + layout.rootStart + layout.rootDirSectors
        + uint64_t(first - 2) * layout.sectorsPerCluster;
    writeLe32(record.data() + 5, uint32_t(sectorOfLoader));
    writeLe16(record.data() + 9, uint16_t((uint64_t(size) + 511) / 512));
    writeLe16(record.data() + 13, 0x0810);
    writeLe16(record.data() + 15, 0x0100);
    writeLe16(record.data() + 17, 0x0800);
    writeLe16(record.data() + 19, 0xFFFF);
    writeLe16(record.data() + 21, 0x0800);
    record[23] = 'n';
    return 0;
}

int usbWriteLoadRecord(std::string const& drive, LoadRecord const& record)
{
    OpenVolume volume(drive);
    if (volume.drive.empty() || !volume.bootRead)
        return 1;
    int last = -1;
    for (int offset = 31; offset <= 510; ++offset)
        if (volume.boot[offset] == 'n')
            last = offset;
    if (last < 0)
        return 2;
    std::memcpy(volume.boot + last - (loadRecordBytes - 1), record.data(), loadRecordBytes);
    return rawWriteSector(volume.drive, 0, volume.boot) ? 0 : 1;
}

int usbWriteMbr(std::string const& drive, InstallPacket const& packet, std::function<bool()> const& mayReplaceCode)
{
    RawDrive found;
    {
        OpenVolume volume(drive);
        if (volume.drive.empty())
            return 1;
        if (volume.drive.start == 0)
            return 0; // no partition table: sector 0 is the volume's boot sector
        found = volume.drive;
    }
    // Opened after the volume is closed: both would lock the same drive.
    RawDrive whole = rawDriveOpenDisk(found);
    struct Closer {
        RawDrive& drive;
        ~Closer() { rawDriveClose(drive); }
    } closer { whole };
    if (whole.empty())
        return 3;
    uint8_t sector[Sector::bytes];
    if (!rawReadSector(whole, 0, sector))
        return 4;
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return 0;
    if (sector[450] == 0 && sector[466] == 0 && sector[482] == 0 && sector[498] == 0)
        return 0;
    if (std::any_of(sector, sector + 440, [](uint8_t byte) { return byte != 0; }) && !mayReplaceCode())
        return 0;
    if (!packet.has(InstallItem::masterBootCode))
        return 6;
    std::vector<uint8_t> const& code = packet.bytes(InstallItem::masterBootCode);
    if (code.size() > 440)
        return 5;
    std::memcpy(sector, code.data(), code.size());
    // With an active entry, the first entry with a type becomes the only active one.
    if (sector[446] || sector[462] || sector[478] || sector[494]) {
        int first = -1;
        for (int i = 0; i < 4; ++i)
            if (first < 0 && sector[446 + 16 * i + 4] != 0)
                first = i;
        for (int i = 0; i < 4; ++i)
            sector[446 + 16 * i] = i == first ? 0x80 : 0x00;
    }
    return rawWriteSector(whole, 0, sector) ? 0 : 7;
}

}
