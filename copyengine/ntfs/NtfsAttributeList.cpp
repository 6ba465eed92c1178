#include "copyengine/ntfs/NtfsAttributeList.h"

#include "copyengine/LogLines.h"
#include "copyengine/ntfs/NtfsAttribute.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "copyengine/ntfs/NtfsStream.h"
#include "runtime/ByteOrder.h"
#include "runtime/HeapBuffer.h"

namespace {

// An entry: type, its length, name length and offset, the first virtual
// cluster, the file reference of the record that holds it.
constexpr uint32_t entryLengthField = 4;
constexpr uint32_t nameLengthField = 6;
constexpr uint32_t nameOffsetField = 7;
constexpr uint32_t startVcnField = 8;
constexpr uint32_t referenceField = 0x10;

}

NtfsAttributeList::NtfsAttributeList(Ref<TList<Entry>> const& entries)
    : m_entries(entries)
{
}

NtfsAttributeList::~NtfsAttributeList() = default;

Ref<NtfsAttributeList> NtfsAttributeList::decode(uint8_t const* bytes, uint32_t size)
{
    Ref<TList<Entry>> entries = TList<Entry>::create();
    if (!entries)
        return Ref<NtfsAttributeList>();
    for (uint32_t at = 0; at < size;) {
        uint32_t const left = size - at;
        uint8_t const* entry = bytes + at;
        uint32_t const length = left < entryHeaderBytes ? 0 : ByteOrder::readLe16(entry + entryLengthField);
        uint32_t const nameLength = length == 0 ? 0 : entry[nameLengthField];
        if (length < entryHeaderBytes || length > left
            || (nameLength > 0 && entry[nameOffsetField] + 2 * nameLength > length)) {
            logHex(LogLevel::Error, "NTFS attribute list with a damaged entry at byte ", at);
            return Ref<NtfsAttributeList>();
        }
        Entry const decoded { ByteOrder::readLe32(entry), nameLength, ByteOrder::readLe64(entry + startVcnField),
                              ByteOrder::readLe64(entry + referenceField) & recordNumberMask };
        if (!entries->ins(entries->count(), decoded))
            return Ref<NtfsAttributeList>();
        at += length;
    }
    return Ref<NtfsAttributeList>(new NtfsAttributeList(entries));
}

Ref<NtfsAttributeList> NtfsAttributeList::read(NtfsAttribute& attribute, Ref<NtfsBootInfo> const& boot)
{
    if (attribute.isResident())
        return decode(attribute.value(), attribute.valueLength());
    uint64_t const size = attribute.dataSize();
    if (size > maxBytes) {
        logHex(LogLevel::Error, "NTFS attribute list longer than any: ", size);
        return Ref<NtfsAttributeList>();
    }
    HeapBuffer bytes(uint32_t(size > 0 ? size : 1));
    Ref<NtfsStream> stream = attribute.openStream(boot);
    if (!bytes || !stream)
        return Ref<NtfsAttributeList>();
    if (stream->read(bytes.bytes(), uint32_t(size)) != size) {
        logText(LogLevel::Error, "NTFS attribute list that cannot be read");
        return Ref<NtfsAttributeList>();
    }
    return decode(bytes.bytes(), uint32_t(size));
}
