#pragma once

// NTFS volumes built by hand as byte images: a boot sector, a master file table
// with the system records the volume reads ($MFT, $MFTMirr, $Volume, $Bitmap,
// $BadClus and plain records around them), the cluster bitmap and a backup boot
// sector. Tests change the description or the bytes to make damaged volumes.

#include "disk/tests/support/FakeBlockDev.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ntfstest {

struct Run {
    uint64_t lcn;
    uint64_t length;
    bool sparse;
};

// Mapping pairs of the runs, ended by a 0 byte: lengths and offsets in the
// fewest bytes that keep their sign.
std::vector<uint8_t> encodeRuns(std::vector<Run> const& runs);

// Attribute bytes (lengths rounded up to 8); names are 8-bit texts stored as
// 16-bit units.
std::vector<uint8_t> residentAttribute(uint32_t type, std::string const& name, std::vector<uint8_t> const& value);
std::vector<uint8_t> nonResidentAttribute(uint32_t type, std::string const& name, std::vector<uint8_t> const& pairs,
                                          uint64_t allocatedSize, uint64_t dataSize);
std::vector<uint8_t> fileNameAttribute(std::string const& name);
std::vector<uint8_t> utf16(std::u16string const& text);

// An attribute list's entry: the attribute (or the piece of it from startVcn on)
// and the file reference of the record that holds it.
struct ListEntry {
    uint32_t type;
    std::string name;
    uint64_t startVcn;
    uint64_t reference;
};
std::vector<uint8_t> attributeListValue(std::vector<ListEntry> const& entries);
std::vector<uint8_t> attributeListAttribute(std::vector<ListEntry> const& entries);
// A file reference: the record number and a sequence number.
constexpr uint64_t reference(uint64_t record, uint16_t sequence = 1)
{
    return uint64_t(sequence) << 48 | record;
}
// A non-resident attribute as a further piece: its runs map the clusters from
// lowestVcn on.
std::vector<uint8_t> withLowestVcn(std::vector<uint8_t> attribute, uint64_t lowestVcn, uint64_t clusters);
// A record's in-use flag and the reference of its base record (0 for a base
// record) changed in its bytes.
void setRecordHeader(std::vector<uint8_t>& record, bool inUse, uint64_t baseReference);

// A FILE record of `size` bytes holding the attributes, with its update sequence
// applied (sequence number usn, one entry per 512 bytes).
std::vector<uint8_t> recordBytes(uint32_t size, uint32_t number, std::vector<std::vector<uint8_t>> const& attributes,
                                 uint16_t usn = 0x0003);

struct VolumeSpec {
    uint32_t bytesPerSector = 512;
    uint32_t sectorsPerCluster = 1;
    uint32_t deviceBlocks = 2048;
    uint64_t totalSectors = 2047; // one block less than the device: the backup boot sector
    uint8_t recordSizeByte = 0xF6; // 1024-byte records
    uint32_t hiddenSectors = 0;
    uint64_t serial = 0x1122334455667788ull;
    std::u16string label = u"Korvane";
    uint8_t major = 3;
    uint8_t minor = 1;
    uint16_t volumeFlags = 0;
    // Clusters marked used besides the system files, as {first, count}.
    std::vector<std::pair<uint64_t, uint64_t>> used;
    // Clusters of the "$Bad" stream, as {first, count}; they are marked used too.
    std::vector<std::pair<uint64_t, uint64_t>> bad;
    // Records of the master file table (at least 16).
    uint32_t records = 16;
    // When not 0: the records from this one on lie in a second piece of the
    // table's data, after the bitmap; record 0's attribute list names record
    // tablePieceRecord (below tableSplit) as the one holding that piece.
    uint32_t tableSplit = 0;
    uint32_t tablePieceRecord = 15;
};

struct Volume {
    VolumeSpec spec;
    std::vector<uint8_t> image; // deviceBlocks blocks
    uint32_t recordSize = 0;
    uint32_t clusterBytes = 0;
    uint64_t mftCluster = 0;
    // The second piece of the table (tableSplit), 0 when there is none.
    uint64_t tableSecondCluster = 0;
    uint64_t mirrorCluster = 0;
    uint64_t bitmapCluster = 0;
    uint64_t bitmapClusters = 0;
    uint64_t totalClusters = 0;

    // Byte offset of record n in the image.
    uint64_t recordOffset(uint32_t n) const
    {
        if (spec.tableSplit != 0 && n >= spec.tableSplit)
            return tableSecondCluster * clusterBytes + uint64_t(n - spec.tableSplit) * recordSize;
        return mftCluster * clusterBytes + uint64_t(n) * recordSize;
    }
    // Replaces record n by these bytes (padded to the record size).
    void putRecord(uint32_t n, std::vector<uint8_t> bytes);
    // The clusters marked in the bitmap, as sorted {first, last} runs.
    std::vector<std::pair<uint64_t, uint64_t>> usedClusterRuns() const;
    // A memory device holding the image.
    Ref<MemoryBlockDev> device() const;
};

Volume buildVolume(VolumeSpec const& spec);

// The standard system records of a volume (n = 0 .. 8), for tests that rebuild
// one with a change.
std::vector<std::vector<uint8_t>> systemRecordAttributes(Volume const& volume, uint32_t n);

// A memory device holding the bytes (padded with zeros to whole blocks).
Ref<MemoryBlockDev> deviceFromBytes(std::vector<uint8_t> const& bytes, uint32_t blockSize);

}
