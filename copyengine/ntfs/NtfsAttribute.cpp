#include "copyengine/ntfs/NtfsAttribute.h"

#include "copyengine/LogLines.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "copyengine/ntfs/NtfsNonResidentStream.h"
#include "copyengine/ntfs/NtfsResidentStream.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

constexpr uint32_t lengthOffset = 4;
constexpr uint32_t nonResidentFlagOffset = 8;
constexpr uint32_t nameLengthOffset = 9;
constexpr uint32_t nameOffsetOffset = 10;
constexpr uint32_t valueLengthOffset = 0x10;
constexpr uint32_t valueOffsetOffset = 0x14;
constexpr uint32_t lowestVcnOffset = 0x10;
constexpr uint32_t highestVcnOffset = 0x18;
constexpr uint32_t mappingPairsOffset = 0x20;
constexpr uint32_t allocatedSizeOffset = 0x28;
constexpr uint32_t dataSizeOffset = 0x30;
constexpr uint32_t initializedSizeOffset = 0x38;

uint64_t readUnsigned(uint8_t const* bytes, uint32_t count)
{
    uint64_t value = 0;
    for (uint32_t i = count; i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

// Bytes of the shortest little-endian field that holds the value with its sign.
uint32_t signedBytes(int64_t value)
{
    uint32_t count = 1;
    while (count < 8) {
        int64_t const low = -(int64_t(1) << (8 * count - 1));
        if (value >= low && value < -low)
            break;
        ++count;
    }
    return count;
}

}

uint32_t NtfsAttribute::soundLength(uint8_t const* bytes, uint32_t available)
{
    if (available < residentHeaderBytes)
        return 0;
    uint32_t const length = ByteOrder::readLe32(bytes + lengthOffset);
    if (length < residentHeaderBytes || length > available)
        return 0;
    bool const resident = bytes[nonResidentFlagOffset] == 0;
    if (!resident && length < nonResidentHeaderBytes)
        return 0;
    uint32_t const nameEnd = ByteOrder::readLe16(bytes + nameOffsetOffset) + 2u * bytes[nameLengthOffset];
    if (nameEnd > length)
        return 0;
    if (resident) {
        uint64_t const valueEnd = uint64_t(ByteOrder::readLe16(bytes + valueOffsetOffset))
            + ByteOrder::readLe32(bytes + valueLengthOffset);
        if (valueEnd > length)
            return 0;
    } else if (ByteOrder::readLe16(bytes + mappingPairsOffset) > length) {
        return 0;
    }
    return length;
}

Ref<NtfsAttribute> NtfsAttribute::create(uint8_t const* bytes, uint32_t available)
{
    uint32_t const length = soundLength(bytes, available);
    if (length == 0)
        return Ref<NtfsAttribute>();
    uint8_t* copy = static_cast<uint8_t*>(Heap::alloc(length));
    if (!copy)
        return Ref<NtfsAttribute>();
    Mem::copy(bytes, copy, length);
    Ref<NtfsAttribute> attribute(new NtfsAttribute(copy, length));
    if (!attribute)
        Heap::free(copy);
    return attribute;
}

uint32_t NtfsAttribute::typeOf(uint8_t const* bytes)
{
    return ByteOrder::readLe32(bytes);
}

bool NtfsAttribute::isResident(uint8_t const* bytes)
{
    return bytes[nonResidentFlagOffset] == 0;
}

bool NtfsAttribute::nameEquals(uint8_t const* bytes, char const* name)
{
    uint32_t const length = bytes[nameLengthOffset];
    uint8_t const* const units = bytes + ByteOrder::readLe16(bytes + nameOffsetOffset);
    uint32_t i = 0;
    for (; i < length; ++i) {
        if (name[i] == 0 || ByteOrder::readLe16(units + 2 * i) != uint8_t(name[i]))
            return false;
    }
    return name[i] == 0;
}

bool NtfsAttribute::appendRuns(uint8_t const* bytes, uint32_t length, uint64_t clusterLimit, NtfsRunList& runs)
{
    uint32_t const start = ByteOrder::readLe16(bytes + mappingPairsOffset);
    return decodeRuns(bytes + start, length - start, clusterLimit, runs);
}

NtfsAttribute::NtfsAttribute(uint8_t* bytes, uint32_t length)
    : m_bytes(bytes)
    , m_length(length)
{
}

NtfsAttribute::~NtfsAttribute()
{
    Heap::free(m_bytes);
}

uint32_t NtfsAttribute::type() const
{
    return typeOf(m_bytes);
}

uint32_t NtfsAttribute::nameLength() const
{
    return m_bytes[nameLengthOffset];
}

uint16_t NtfsAttribute::nameUnit(uint32_t index) const
{
    if (index >= nameLength())
        return 0;
    return ByteOrder::readLe16(m_bytes + ByteOrder::readLe16(m_bytes + nameOffsetOffset) + 2 * index);
}

bool NtfsAttribute::nameEquals(char const* name) const
{
    return nameEquals(m_bytes, name);
}

bool NtfsAttribute::isResident() const
{
    return isResident(m_bytes);
}

uint8_t const* NtfsAttribute::value() const
{
    return isResident() ? m_bytes + ByteOrder::readLe16(m_bytes + valueOffsetOffset) : nullptr;
}

uint8_t* NtfsAttribute::value()
{
    return isResident() ? m_bytes + ByteOrder::readLe16(m_bytes + valueOffsetOffset) : nullptr;
}

uint32_t NtfsAttribute::valueLength() const
{
    return isResident() ? ByteOrder::readLe32(m_bytes + valueLengthOffset) : 0;
}

uint64_t NtfsAttribute::dataSize() const
{
    return isResident() ? 0 : ByteOrder::readLe64(m_bytes + dataSizeOffset);
}

uint64_t NtfsAttribute::initializedSize() const
{
    return isResident() ? 0 : ByteOrder::readLe64(m_bytes + initializedSizeOffset);
}

uint64_t NtfsAttribute::lowestVcn() const
{
    return isResident() ? 0 : ByteOrder::readLe64(m_bytes + lowestVcnOffset);
}

Ref<NtfsRunList> NtfsAttribute::runs(uint64_t clusterLimit)
{
    if (m_runs)
        return m_runs;
    Ref<NtfsRunList> runs = NtfsRunList::create();
    if (!runs)
        return Ref<NtfsRunList>();
    if (!isResident() && !appendRuns(m_bytes, m_length, clusterLimit, *runs)) {
        logHex(LogLevel::Error, "Damaged run list in NTFS attribute of type ", type());
        return Ref<NtfsRunList>();
    }
    m_runs = runs;
    return m_runs;
}

bool NtfsAttribute::decodeRuns(uint8_t const* pairs, uint32_t available, uint64_t clusterLimit, NtfsRunList& runs)
{
    uint64_t previousLcn = 0;
    uint64_t totalLength = 0;
    uint32_t at = 0;
    for (;;) {
        if (at >= available)
            return false; // no end mark
        uint8_t const header = pairs[at];
        if (header == 0)
            return true;
        uint32_t const lengthBytes = header & 0x0F;
        uint32_t const offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8)
            return false;
        if (available - at - 1 < lengthBytes + offsetBytes)
            return false;
        uint8_t const* field = pairs + at + 1;
        at += 1 + lengthBytes + offsetBytes;

        NtfsRun run { 0, readUnsigned(field, lengthBytes), offsetBytes == 0 };
        if (run.length == 0 || run.length > ~uint64_t(0) - totalLength)
            return false;
        totalLength += run.length;
        if (!run.sparse) {
            uint64_t delta = readUnsigned(field + lengthBytes, offsetBytes);
            bool const negative = (field[lengthBytes + offsetBytes - 1] & 0x80) != 0;
            if (negative) {
                // Sign-extend, then take the magnitude.
                if (offsetBytes < 8)
                    delta |= ~uint64_t(0) << (8 * offsetBytes);
                uint64_t const magnitude = ~delta + 1;
                if (magnitude > previousLcn)
                    return false;
                run.lcn = previousLcn - magnitude;
            } else {
                if (delta > ~uint64_t(0) - previousLcn)
                    return false;
                run.lcn = previousLcn + delta;
            }
            if (run.lcn >= clusterLimit || run.length > clusterLimit - run.lcn)
                return false;
            previousLcn = run.lcn;
        }
        if (!runs.ins(runs.count(), run))
            return false;
    }
}

uint32_t NtfsAttribute::encodeRuns(NtfsRunList const& runs, uint8_t* out, uint32_t capacity)
{
    uint32_t at = 0;
    uint64_t previousLcn = 0;
    for (uint32_t i = 0; i < runs.count(); ++i) {
        NtfsRun const run = runs.get(i);
        // Lengths are unsigned on disk but kept with their top bit clear.
        if (run.length == 0 || run.length > uint64_t(INT64_MAX))
            return 0;
        uint32_t const lengthBytes = signedBytes(int64_t(run.length));
        int64_t const delta = int64_t(run.lcn - previousLcn);
        uint32_t const offsetBytes = run.sparse ? 0 : signedBytes(delta);
        if (at >= capacity || capacity - at < 1 + lengthBytes + offsetBytes)
            return 0;
        if (out) {
            out[at] = uint8_t(offsetBytes << 4 | lengthBytes);
            for (uint32_t b = 0; b < lengthBytes; ++b)
                out[at + 1 + b] = uint8_t(run.length >> (8 * b));
            for (uint32_t b = 0; b < offsetBytes; ++b)
                out[at + 1 + lengthBytes + b] = uint8_t(uint64_t(delta) >> (8 * b));
        }
        at += 1 + lengthBytes + offsetBytes;
        if (!run.sparse)
            previousLcn = run.lcn;
    }
    if (at >= capacity)
        return 0;
    if (out)
        out[at] = 0;
    return at + 1;
}

Ref<NtfsAttribute> NtfsAttribute::rebuilt(NtfsRunList const& runs, uint64_t dataSize, uint64_t initializedSize,
                                          uint32_t clusterBytes) const
{
    if (isResident())
        return Ref<NtfsAttribute>();
    // The header and name up to the mapping pairs stay as they are.
    uint32_t const pairsStart = ByteOrder::readLe16(m_bytes + mappingPairsOffset);
    uint32_t const pairsBytes = encodeRuns(runs, nullptr, 0xFFFF);
    // Pairs inside the header would leave no room for the sizes written below.
    if (pairsBytes == 0 || pairsStart < nonResidentHeaderBytes)
        return Ref<NtfsAttribute>();
    uint32_t const length = (pairsStart + pairsBytes + 7) & ~7u;
    uint8_t* bytes = static_cast<uint8_t*>(Heap::alloc(length));
    if (!bytes)
        return Ref<NtfsAttribute>();
    Mem::fill8(bytes, length, 0);
    Mem::copy(m_bytes, bytes, pairsStart);
    encodeRuns(runs, bytes + pairsStart, pairsBytes);

    uint64_t clusters = 0;
    for (uint32_t i = 0; i < runs.count(); ++i)
        clusters += runs.get(i).length;
    ByteOrder::writeLe32(bytes + lengthOffset, length);
    ByteOrder::writeLe64(bytes + highestVcnOffset, ByteOrder::readLe64(bytes + lowestVcnOffset) + clusters - 1);
    ByteOrder::writeLe64(bytes + allocatedSizeOffset, clusters * clusterBytes);
    ByteOrder::writeLe64(bytes + dataSizeOffset, dataSize);
    ByteOrder::writeLe64(bytes + initializedSizeOffset, initializedSize);
    Ref<NtfsAttribute> attribute(new NtfsAttribute(bytes, length));
    if (!attribute) {
        Heap::free(bytes);
        return attribute;
    }
    // The runs may reach clusters the volume gains only with this attribute.
    attribute->m_runs = runs.copy();
    if (!attribute->m_runs)
        return Ref<NtfsAttribute>();
    return attribute;
}

Ref<NtfsStream> NtfsAttribute::openStream(Ref<NtfsBootInfo> const& boot)
{
    if (isResident())
        return NtfsResidentStream::create(Ref<NtfsAttribute>(this));
    Ref<NtfsRunList> list = runs(boot->totalClusters());
    if (!list)
        return Ref<NtfsStream>();
    return NtfsNonResidentStream::create(boot, Ref<NtfsAttribute>(this), list);
}
