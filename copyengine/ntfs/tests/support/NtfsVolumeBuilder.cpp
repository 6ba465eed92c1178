#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"

#include "runtime/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace ntfstest {

namespace {

constexpr uint32_t stride = 512;

uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

uint32_t align8(uint32_t value)
{
    return (value + 7) & ~7u;
}

// The fewest little-endian bytes of a signed value.
std::vector<uint8_t> signedBytes(int64_t value)
{
    std::vector<uint8_t> bytes;
    for (;;) {
        bytes.push_back(uint8_t(value));
        int64_t const rest = value >> 8;
        bool const signClear = (bytes.back() & 0x80) == 0;
        if ((rest == 0 && signClear) || (rest == -1 && !signClear))
            return bytes;
        value = rest;
    }
}

std::vector<uint8_t> attributeHeader(uint32_t type, std::string const& name, bool resident, uint32_t headerBytes)
{
    std::vector<uint8_t> bytes(headerBytes + 2 * name.size());
    ByteOrder::writeLe32(&bytes[0], type);
    bytes[8] = resident ? 0 : 1;
    bytes[9] = uint8_t(name.size());
    ByteOrder::writeLe16(&bytes[10], uint16_t(headerBytes));
    for (size_t i = 0; i < name.size(); ++i)
        ByteOrder::writeLe16(&bytes[headerBytes + 2 * i], uint8_t(name[i]));
    bytes.resize(align8(uint32_t(bytes.size())));
    return bytes;
}

}

std::vector<uint8_t> encodeRuns(std::vector<Run> const& runs)
{
    std::vector<uint8_t> pairs;
    int64_t previous = 0;
    for (Run const& run : runs) {
        std::vector<uint8_t> length = signedBytes(int64_t(run.length));
        std::vector<uint8_t> offset;
        if (!run.sparse) {
            offset = signedBytes(int64_t(run.lcn) - previous);
            previous = int64_t(run.lcn);
        }
        pairs.push_back(uint8_t(offset.size() << 4 | length.size()));
        pairs.insert(pairs.end(), length.begin(), length.end());
        pairs.insert(pairs.end(), offset.begin(), offset.end());
    }
    pairs.push_back(0);
    return pairs;
}

std::vector<uint8_t> residentAttribute(uint32_t type, std::string const& name, std::vector<uint8_t> const& value)
{
    std::vector<uint8_t> bytes = attributeHeader(type, name, true, 0x18);
    uint32_t const valueOffset = uint32_t(bytes.size());
    ByteOrder::writeLe32(&bytes[0x10], uint32_t(value.size()));
    ByteOrder::writeLe16(&bytes[0x14], uint16_t(valueOffset));
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.resize(align8(uint32_t(bytes.size())));
    ByteOrder::writeLe32(&bytes[4], uint32_t(bytes.size()));
    return bytes;
}

std::vector<uint8_t> nonResidentAttribute(uint32_t type, std::string const& name, std::vector<uint8_t> const& pairs,
                                          uint64_t allocatedSize, uint64_t dataSize)
{
    std::vector<uint8_t> bytes = attributeHeader(type, name, false, 0x40);
    uint32_t const pairsOffset = uint32_t(bytes.size());
    ByteOrder::writeLe16(&bytes[0x20], uint16_t(pairsOffset));
    ByteOrder::writeLe64(&bytes[0x28], allocatedSize);
    ByteOrder::writeLe64(&bytes[0x30], dataSize);
    ByteOrder::writeLe64(&bytes[0x38], dataSize);
    bytes.insert(bytes.end(), pairs.begin(), pairs.end());
    bytes.resize(align8(uint32_t(bytes.size())));
    ByteOrder::writeLe32(&bytes[4], uint32_t(bytes.size()));
    return bytes;
}

std::vector<uint8_t> fileNameAttribute(std::string const& name)
{
    std::vector<uint8_t> value(0x42 + 2 * name.size());
    ByteOrder::writeLe64(&value[0], 5); // parent: the root directory
    value[0x40] = uint8_t(name.size());
    value[0x41] = 3;
    for (size_t i = 0; i < name.size(); ++i)
        ByteOrder::writeLe16(&value[0x42 + 2 * i], uint8_t(name[i]));
    return residentAttribute(0x30, "", value);
}

std::vector<uint8_t> attributeListValue(std::vector<ListEntry> const& entries)
{
    std::vector<uint8_t> value;
    for (ListEntry const& entry : entries) {
        std::vector<uint8_t> bytes(align8(uint32_t(0x1A + 2 * entry.name.size())));
        ByteOrder::writeLe32(&bytes[0], entry.type);
        ByteOrder::writeLe16(&bytes[4], uint16_t(bytes.size()));
        bytes[6] = uint8_t(entry.name.size());
        bytes[7] = 0x1A;
        ByteOrder::writeLe64(&bytes[8], entry.startVcn);
        ByteOrder::writeLe64(&bytes[0x10], entry.reference);
        for (size_t i = 0; i < entry.name.size(); ++i)
            ByteOrder::writeLe16(&bytes[0x1A + 2 * i], uint8_t(entry.name[i]));
        value.insert(value.end(), bytes.begin(), bytes.end());
    }
    return value;
}

std::vector<uint8_t> attributeListAttribute(std::vector<ListEntry> const& entries)
{
    return residentAttribute(0x20, "", attributeListValue(entries));
}

std::vector<uint8_t> withLowestVcn(std::vector<uint8_t> attribute, uint64_t lowestVcn, uint64_t clusters)
{
    ByteOrder::writeLe64(&attribute[0x10], lowestVcn);
    ByteOrder::writeLe64(&attribute[0x18], lowestVcn + clusters - 1);
    return attribute;
}

void setRecordHeader(std::vector<uint8_t>& record, bool inUse, uint64_t baseReference)
{
    ByteOrder::writeLe16(&record[0x16], inUse ? 1 : 0);
    ByteOrder::writeLe64(&record[0x20], baseReference);
}

std::vector<uint8_t> utf16(std::u16string const& text)
{
    std::vector<uint8_t> bytes(2 * text.size());
    for (size_t i = 0; i < text.size(); ++i)
        ByteOrder::writeLe16(&bytes[2 * i], uint16_t(text[i]));
    return bytes;
}

std::vector<uint8_t> recordBytes(uint32_t size, uint32_t number, std::vector<std::vector<uint8_t>> const& attributes,
                                 uint16_t usn)
{
    std::vector<uint8_t> bytes(size);
    std::memcpy(&bytes[0], "FILE", 4);
    uint32_t const count = size / stride + 1;
    ByteOrder::writeLe16(&bytes[4], 0x30);
    ByteOrder::writeLe16(&bytes[6], uint16_t(count));
    ByteOrder::writeLe16(&bytes[0x10], 1); // sequence number
    ByteOrder::writeLe16(&bytes[0x12], 1); // links
    uint32_t at = align8(0x30 + 2 * count);
    ByteOrder::writeLe16(&bytes[0x14], uint16_t(at));
    ByteOrder::writeLe16(&bytes[0x16], 1); // in use
    ByteOrder::writeLe32(&bytes[0x1C], size);
    ByteOrder::writeLe32(&bytes[0x2C], number);
    for (auto const& attribute : attributes) {
        std::memcpy(&bytes[at], attribute.data(), attribute.size());
        at += uint32_t(attribute.size());
    }
    ByteOrder::writeLe32(&bytes[at], 0xFFFFFFFF);
    at += 8;
    ByteOrder::writeLe32(&bytes[0x18], at);
    // Update sequence: the number goes to the end of every stride, the bytes it
    // replaces into the array.
    ByteOrder::writeLe16(&bytes[0x30], usn);
    for (uint32_t i = 1; i < count; ++i) {
        std::memcpy(&bytes[0x30 + 2 * i], &bytes[i * stride - 2], 2);
        ByteOrder::writeLe16(&bytes[i * stride - 2], usn);
    }
    return bytes;
}

std::vector<std::vector<uint8_t>> systemRecordAttributes(Volume const& volume, uint32_t n)
{
    VolumeSpec const& spec = volume.spec;
    uint64_t const cb = volume.clusterBytes;
    uint64_t const mftClusters = ceilDiv(uint64_t(spec.records) * volume.recordSize, cb);
    uint64_t const mirrorClusters = ceilDiv(4 * uint64_t(volume.recordSize), cb);
    uint64_t const bitmapBytes = (ceilDiv(volume.totalClusters, 8) + 7) & ~uint64_t(7);
    uint64_t const splitVcn = uint64_t(spec.tableSplit) * volume.recordSize / cb;
    uint64_t const secondClusters = mftClusters - splitVcn;
    if (spec.tableSplit != 0 && n == 0) {
        // The first piece here, the second in the piece record.
        return { fileNameAttribute("$MFT"),
                 attributeListAttribute({ { 0x30, "", 0, reference(0) },
                                          { 0x80, "", 0, reference(0) },
                                          { 0x80, "", splitVcn, reference(spec.tablePieceRecord) } }),
                 withLowestVcn(nonResidentAttribute(0x80, "", encodeRuns({ { volume.mftCluster, splitVcn, false } }),
                                                    mftClusters * cb, uint64_t(spec.records) * volume.recordSize),
                               0, splitVcn) };
    }
    if (spec.tableSplit != 0 && n == spec.tablePieceRecord) {
        return { withLowestVcn(
            nonResidentAttribute(0x80, "", encodeRuns({ { volume.tableSecondCluster, secondClusters, false } }), 0, 0),
            splitVcn, secondClusters) };
    }
    switch (n) {
    case 0:
        return { fileNameAttribute("$MFT"),
                 nonResidentAttribute(0x80, "", encodeRuns({ { volume.mftCluster, mftClusters, false } }),
                                      mftClusters * cb, uint64_t(spec.records) * volume.recordSize) };
    case 1:
        return { fileNameAttribute("$MFTMirr"),
                 nonResidentAttribute(0x80, "", encodeRuns({ { volume.mirrorCluster, mirrorClusters, false } }),
                                      mirrorClusters * cb, 4 * uint64_t(volume.recordSize)) };
    case 2:
        return { fileNameAttribute("$LogFile") };
    case 3: {
        std::vector<uint8_t> information(12);
        information[8] = spec.major;
        information[9] = spec.minor;
        ByteOrder::writeLe16(&information[10], spec.volumeFlags);
        return { fileNameAttribute("$Volume"), residentAttribute(0x60, "", utf16(spec.label)),
                 residentAttribute(0x70, "", information) };
    }
    case 4:
        return { fileNameAttribute("$AttrDef") };
    case 5:
        return { fileNameAttribute(".") };
    case 6:
        return { fileNameAttribute("$Bitmap"),
                 nonResidentAttribute(0x80, "", encodeRuns({ { volume.bitmapCluster, volume.bitmapClusters, false } }),
                                      volume.bitmapClusters * cb, bitmapBytes) };
    case 7:
        return { fileNameAttribute("$Boot") };
    case 8: {
        // Sparse over the whole volume but where clusters are bad.
        std::vector<std::pair<uint64_t, uint64_t>> bad = spec.bad;
        std::sort(bad.begin(), bad.end());
        std::vector<Run> runs;
        uint64_t at = 0;
        for (auto const& span : bad) {
            if (span.first > at)
                runs.push_back({ 0, span.first - at, true });
            runs.push_back({ span.first, span.second, false });
            at = span.first + span.second;
        }
        if (at < volume.totalClusters)
            runs.push_back({ 0, volume.totalClusters - at, true });
        return { fileNameAttribute("$BadClus"), residentAttribute(0x80, "", {}),
                 nonResidentAttribute(0x80, "$Bad", encodeRuns(runs), volume.totalClusters * cb,
                                      volume.totalClusters * cb) };
    }
    default:
        return { fileNameAttribute("file" + std::to_string(n)) };
    }
}

void Volume::putRecord(uint32_t n, std::vector<uint8_t> bytes)
{
    bytes.resize(recordSize);
    std::memcpy(&image[recordOffset(n)], bytes.data(), recordSize);
}

std::vector<std::pair<uint64_t, uint64_t>> Volume::usedClusterRuns() const
{
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    uint64_t const bitmapStart = bitmapCluster * clusterBytes;
    for (uint64_t c = 0; c < totalClusters; ++c) {
        if (!(image[bitmapStart + c / 8] >> (c % 8) & 1))
            continue;
        if (!runs.empty() && runs.back().second + 1 == c)
            runs.back().second = c;
        else
            runs.push_back({ c, c });
    }
    return runs;
}

Ref<MemoryBlockDev> Volume::device() const
{
    return deviceFromBytes(image, spec.bytesPerSector);
}

Volume buildVolume(VolumeSpec const& spec)
{
    Volume volume;
    volume.spec = spec;
    uint32_t const bps = spec.bytesPerSector;
    uint32_t const cb = bps * spec.sectorsPerCluster;
    volume.clusterBytes = cb;
    int8_t const sizeByte = int8_t(spec.recordSizeByte);
    volume.recordSize = sizeByte < 0 ? 1u << -sizeByte : uint32_t(sizeByte) * cb;
    volume.totalClusters = spec.totalSectors / spec.sectorsPerCluster;
    volume.mftCluster = ceilDiv(8192, cb);
    uint64_t const firstRecords = spec.tableSplit != 0 ? spec.tableSplit : spec.records;
    volume.mirrorCluster = volume.mftCluster + ceilDiv(uint64_t(firstRecords) * volume.recordSize, cb);
    volume.bitmapCluster = volume.mirrorCluster + ceilDiv(4 * uint64_t(volume.recordSize), cb);
    uint64_t const bitmapBytes = (ceilDiv(volume.totalClusters, 8) + 7) & ~uint64_t(7);
    volume.bitmapClusters = ceilDiv(bitmapBytes, cb);
    uint64_t const secondClusters = ceilDiv(uint64_t(spec.records - firstRecords) * volume.recordSize, cb);
    if (spec.tableSplit != 0)
        volume.tableSecondCluster = volume.bitmapCluster + volume.bitmapClusters;
    volume.image.assign(uint64_t(spec.deviceBlocks) * bps, 0);
    std::vector<uint8_t>& image = volume.image;

    uint8_t* boot = &image[0];
    boot[0] = 0xEB;
    boot[1] = 0x52;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "NTFS    ", 8);
    ByteOrder::writeLe16(boot + 0x0B, uint16_t(bps));
    boot[0x0D] = uint8_t(spec.sectorsPerCluster);
    boot[0x15] = 0xF8;
    ByteOrder::writeLe16(boot + 0x18, 63);
    ByteOrder::writeLe16(boot + 0x1A, 255);
    ByteOrder::writeLe32(boot + 0x1C, spec.hiddenSectors);
    ByteOrder::writeLe64(boot + 0x28, spec.totalSectors);
    ByteOrder::writeLe64(boot + 0x30, volume.mftCluster);
    ByteOrder::writeLe64(boot + 0x38, volume.mirrorCluster);
    boot[0x40] = spec.recordSizeByte;
    boot[0x44] = 0x01;
    ByteOrder::writeLe64(boot + 0x48, spec.serial);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    if ((spec.totalSectors + 1) * bps <= image.size())
        std::memcpy(&image[spec.totalSectors * bps], boot, bps);

    auto mark = [&](uint64_t first, uint64_t count) {
        for (uint64_t c = first; c < first + count && c < volume.totalClusters; ++c)
            image[volume.bitmapCluster * cb + c / 8] |= uint8_t(1 << (c % 8));
    };
    mark(0, volume.bitmapCluster + volume.bitmapClusters + (spec.tableSplit != 0 ? secondClusters : 0));
    for (auto const& span : spec.used)
        mark(span.first, span.second);
    for (auto const& span : spec.bad)
        mark(span.first, span.second);

    for (uint32_t n = 0; n < spec.records; ++n) {
        std::vector<uint8_t> record = recordBytes(volume.recordSize, n, systemRecordAttributes(volume, n));
        if (spec.tableSplit != 0 && n == spec.tablePieceRecord)
            setRecordHeader(record, true, reference(0));
        volume.putRecord(n, record);
    }
    return volume;
}

Ref<MemoryBlockDev> deviceFromBytes(std::vector<uint8_t> const& bytes, uint32_t blockSize)
{
    uint32_t const blocks = uint32_t((bytes.size() + blockSize - 1) / blockSize);
    return MemoryBlockDev::create(blocks, blockSize, bytes.data(), bytes.size());
}

}
