#include "copyengine/ntfs/NtfsRecord.h"

#include "copyengine/LogLines.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"

namespace {

constexpr char fileMagic[4] = { 'F', 'I', 'L', 'E' };
constexpr char badMagic[4] = { 'B', 'A', 'A', 'D' };
// Record flags: bit 0, the record is in use. The field lies in the first stride,
// before the update sequence's bytes.
constexpr uint32_t flagsField = 0x16;
constexpr uint16_t inUseFlag = 0x0001;
constexpr uint32_t updateSequenceOffsetField = 4;
constexpr uint32_t updateSequenceCountField = 6;
constexpr uint32_t firstAttributeField = 0x14;
constexpr uint32_t bytesInUseField = 0x18;
constexpr uint32_t baseReferenceField = 0x20;

}

NtfsRecord::Slot NtfsRecord::slotOf(uint8_t const* bytes, uint32_t size)
{
    if (size < headerBytes)
        return Slot::free;
    if (Mem::equal(bytes, badMagic, sizeof badMagic))
        return Slot::markedBad;
    if (!Mem::equal(bytes, fileMagic, sizeof fileMagic))
        return Slot::free;
    return (ByteOrder::readLe16(bytes + flagsField) & inUseFlag) != 0 ? Slot::inUse : Slot::free;
}

bool NtfsRecord::checkAndFix(uint8_t* bytes, uint32_t size)
{
    if (size < headerBytes || !Mem::equal(bytes, fileMagic, sizeof fileMagic)) {
        logText(LogLevel::Error, "NTFS record without FILE signature");
        return false;
    }
    uint32_t const arrayOffset = ByteOrder::readLe16(bytes + updateSequenceOffsetField);
    uint32_t const count = ByteOrder::readLe16(bytes + updateSequenceCountField);
    if (arrayOffset == 0 || count == 0)
        return true;
    uint32_t const stride = NtfsBootInfo::fixupStride;
    if (arrayOffset + 2 * count > size || (count - 1) > size / stride) {
        logText(LogLevel::Error, "NTFS record with an update sequence array outside it");
        return false;
    }
    uint8_t const* array = bytes + arrayOffset;
    for (uint32_t i = 1; i < count; ++i) {
        if (!Mem::equal(bytes + i * stride - 2, array, 2)) {
            logText(LogLevel::Error, "NTFS record with an update sequence mismatch");
            return false;
        }
    }
    for (uint32_t i = 1; i < count; ++i)
        Mem::copy(array + 2 * i, bytes + i * stride - 2, 2);
    return true;
}

bool NtfsRecord::visitAttributes(uint8_t const* bytes, uint32_t size, AttributeVisitor& visitor)
{
    uint32_t const bytesInUse = ByteOrder::readLe32(bytes + bytesInUseField);
    uint32_t at = ByteOrder::readLe16(bytes + firstAttributeField);
    if (bytesInUse > size)
        return logFail("NTFS record uses more bytes than it has");
    for (;;) {
        if (at > bytesInUse || bytesInUse - at < 4)
            return logFail("NTFS record without end of attributes");
        if (ByteOrder::readLe32(bytes + at) == NtfsAttribute::endMarker)
            return true;
        uint32_t const length = NtfsAttribute::soundLength(bytes + at, bytesInUse - at);
        if (length == 0) {
            logHex(LogLevel::Error, "NTFS attribute outside its record at offset ", at);
            return false;
        }
        if (!visitor.visit(bytes + at, length))
            return false;
        at += length;
    }
}

namespace {

// Copies of the attributes, for a record that keeps them.
class AttributeCopies final : public NtfsRecord::AttributeVisitor {
public:
    Ref<TList<Ref<NtfsAttribute>>> attributes = TList<Ref<NtfsAttribute>>::create();

    bool visit(uint8_t const* attribute, uint32_t length) override
    {
        Ref<NtfsAttribute> copy = NtfsAttribute::create(attribute, length);
        return copy && attributes->ins(attributes->count(), copy);
    }
};

}

Ref<NtfsRecord> NtfsRecord::parse(uint8_t* bytes, uint32_t size)
{
    if (!checkAndFix(bytes, size))
        return Ref<NtfsRecord>();
    // The first array entry, which the fix-up leaves as it is.
    uint32_t const arrayOffset = ByteOrder::readLe16(bytes + updateSequenceOffsetField);
    uint16_t const sequenceNumber = arrayOffset != 0 && ByteOrder::readLe16(bytes + updateSequenceCountField) != 0
        ? ByteOrder::readLe16(bytes + arrayOffset)
        : 0;
    AttributeCopies copies;
    if (!copies.attributes || !visitAttributes(bytes, size, copies))
        return Ref<NtfsRecord>();
    return Ref<NtfsRecord>(new NtfsRecord(bytes, sequenceNumber, copies.attributes));
}

NtfsRecord::NtfsRecord(uint8_t const* header, uint16_t updateSequenceNumber,
                       Ref<TList<Ref<NtfsAttribute>>> const& attributes)
    : m_updateSequenceNumber(updateSequenceNumber)
    , m_attributes(attributes)
{
    Mem::copy(header, m_header, headerBytes);
}

NtfsRecord::~NtfsRecord() = default;

uint64_t NtfsRecord::baseReference() const
{
    return baseReferenceOf(m_header);
}

uint64_t NtfsRecord::baseReferenceOf(uint8_t const* bytes)
{
    return ByteOrder::readLe64(bytes + baseReferenceField);
}

Ref<NtfsAttribute> NtfsRecord::findAttribute(uint32_t type, char const* name) const
{
    if (!name)
        name = "";
    uint32_t const count = m_attributes->count();
    for (uint32_t i = 0; i < count; ++i) {
        Ref<NtfsAttribute> attribute = m_attributes->get(i);
        if (attribute->type() == type && attribute->nameEquals(name))
            return attribute;
    }
    return Ref<NtfsAttribute>();
}

bool NtfsRecord::replaceAttribute(Ref<NtfsAttribute> const& attribute, Ref<NtfsAttribute> const& replacement)
{
    uint32_t const count = m_attributes->count();
    for (uint32_t i = 0; i < count; ++i) {
        if (m_attributes->get(i) == attribute) {
            m_attributes->del(i);
            return m_attributes->ins(i, replacement);
        }
    }
    return false;
}

bool NtfsRecord::serialize(uint8_t* out, uint32_t size)
{
    uint32_t const stride = NtfsBootInfo::fixupStride;
    uint32_t const firstAttribute = ByteOrder::readLe16(m_header + firstAttributeField);
    uint32_t const arrayOffset = ByteOrder::readLe16(m_header + updateSequenceOffsetField);
    uint32_t const count = ByteOrder::readLe16(m_header + updateSequenceCountField);
    bool const sequenced = arrayOffset != 0 && count != 0;
    if (size < headerBytes || firstAttribute < headerBytes || firstAttribute > size)
        return false;
    if (sequenced
        && (arrayOffset < headerBytes || arrayOffset + 2 * count > firstAttribute || count - 1 > size / stride))
        return false;
    Mem::fill8(out, size, 0);
    Mem::copy(m_header, out, headerBytes);
    uint32_t at = firstAttribute;
    for (uint32_t i = 0; i < m_attributes->count(); ++i) {
        Ref<NtfsAttribute> const attribute = m_attributes->get(i);
        if (size - at < attribute->length())
            return false;
        Mem::copy(attribute->bytes(), out + at, attribute->length());
        at += attribute->length();
    }
    if (size - at < 4)
        return false;
    ByteOrder::writeLe32(out + at, NtfsAttribute::endMarker);
    at = (at + 4 + 7) & ~7u;
    if (at > size)
        return false;
    ByteOrder::writeLe32(out + bytesInUseField, at);
    if (sequenced) {
        uint16_t next = uint16_t(m_updateSequenceNumber + 1);
        if (next == 0)
            next = 1;
        ByteOrder::writeLe16(out + arrayOffset, next);
        for (uint32_t i = 1; i < count; ++i) {
            Mem::copy(out + i * stride - 2, out + arrayOffset + 2 * i, 2);
            ByteOrder::writeLe16(out + i * stride - 2, next);
        }
        m_updateSequenceNumber = next;
    }
    return true;
}
