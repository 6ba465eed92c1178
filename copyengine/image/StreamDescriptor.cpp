#include "copyengine/image/StreamDescriptor.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/ImageRecords.h"
#include "copyengine/image/RecordLoad.h"
#include "copyengine/image/ZlibFilter.h"
#include "runtime/ByteOrder.h"

using namespace ImageRecords;

namespace {

// A 64-bit field: its record must be 8 bytes.
bool loadU64(InStrm& in, uint32_t size, uint64_t* field, char const* wrongSize)
{
    if (size != 8)
        return logFail(wrongSize);
    if (!readU64(in, field))
        return logFail("Wrong format");
    return true;
}

// A 32-bit field: its record must be 4 bytes.
bool loadU32(InStrm& in, uint32_t size, uint32_t* field, char const* wrongSize)
{
    if (size != 4)
        return logFail(wrongSize);
    if (!readU32(in, field))
        return logFail("Wrong format");
    return true;
}

}

StreamDescriptor::StreamDescriptor()
    : length(0)
    , filters(TList<Ref<StreamFilter>>::create())
    , start(0)
    , blockCount(0)
    , streamType(0)
    , highestBlock(0)
    , unfinished(true)
{
}

StreamDescriptor::~StreamDescriptor() = default;

Ref<StreamDescriptor> StreamDescriptor::create()
{
    Ref<StreamDescriptor> descriptor(new StreamDescriptor());
    if (!descriptor || !descriptor->filters)
        return Ref<StreamDescriptor>();
    return descriptor;
}

Ref<StreamDescriptor> StreamDescriptor::create(Ref<String> name)
{
    Ref<StreamDescriptor> descriptor = create();
    if (descriptor)
        descriptor->name = name;
    return descriptor;
}

void StreamDescriptor::addFilter(Ref<StreamFilter> filter)
{
    filters->ins(filters->count(), filter);
}

bool StreamDescriptor::store(Ref<OutStrm> out)
{
    if (!out)
        return false;
    OutStrm& stream = *out;
    // Every write is checked: a descriptor cut short must not pass for written.
    bool written = writeStringRecord(tagName, name, stream) && writeU64Record(tagStart, start, stream)
        && writeU64Record(tagLength, length, stream) && writeU64Record(tagBlockCount, blockCount, stream)
        && writeU32Record(tagStreamType, streamType, stream) && writeU64Record(tagHighestBlock, highestBlock, stream);
    if (written && sourceExtent != 0)
        written = writeU64Record(tagSourceExtent, sourceExtent, stream);
    if (written && hasDigest)
        written = writeU32Record(tagDigest, digest, stream) && storeUnreadable(stream);
    if (written && unfinished)
        written = writeRecord(tagUnfinished, nullptr, 0, stream);
    for (uint32_t i = 0; written && i < filters->count(); ++i) {
        Ref<StreamFilter> filter = filters->get(i);
        uint8_t head[8];
        ByteOrder::writeLe32(head, tagFilter);
        ByteOrder::writeLe32(head + 4, filter->storedSize());
        written = writeFully(stream, head, 8) == 8 && filter->store(out);
    }
    return written && writeRecord(tagEnd, nullptr, 0, stream);
}

bool StreamDescriptor::storeUnreadable(OutStrm& out)
{
    uint64_t const size = uint64_t(unreadable.count()) * unreadableRangeBytes;
    if (size > 0xFFFFFFFFu)
        return false;
    uint8_t head[8];
    ByteOrder::writeLe32(head, tagUnreadable);
    ByteOrder::writeLe32(head + 4, uint32_t(size));
    if (writeFully(out, head, 8) != 8)
        return false;
    for (uint32_t i = 0; i < unreadable.count(); ++i) {
        BadRangeList::Range const range = unreadable.get(i);
        uint8_t bytes[unreadableRangeBytes];
        ByteOrder::writeLe64(bytes, range.first);
        ByteOrder::writeLe64(bytes + 8, range.last);
        if (writeFully(out, bytes, unreadableRangeBytes) != unreadableRangeBytes)
            return false;
    }
    return true;
}

// Read range by range: the record's size never decides an allocation, and a
// record longer than the file ends with the file.
bool StreamDescriptor::loadUnreadable(InStrm& in, uint32_t size)
{
    if (size % unreadableRangeBytes != 0)
        return logFail("Unreadable blocks have wrong data size");
    unreadable = BadRangeList();
    for (uint32_t left = size / unreadableRangeBytes; left > 0; --left) {
        uint64_t first = 0;
        uint64_t last = 0;
        if (!readU64(in, &first) || !readU64(in, &last))
            return logFail("Wrong format");
        // Stream blocks are 32-bit numbers; ranges come ascending and apart.
        if (last > 0xFFFFFFFFu || first > last || !unreadable.append(uint32_t(first), uint32_t(last), 0))
            return logFail("Unreadable blocks out of order");
    }
    return true;
}

bool StreamDescriptor::load(Ref<InStrm> in)
{
    if (!in)
        return false;
    return loadRecords(in);
}

bool StreamDescriptor::loadRecords(Ref<InStrm> const& stream)
{
    InStrm& in = *stream;
    unfinished = true;
    bool sawUnfinished = false;
    for (;;) {
        uint32_t tag = 0;
        uint32_t size = 0;
        RecordLoad::Head const next = RecordLoad::readHead(in, &tag, &size);
        if (next == RecordLoad::Head::end)
            return checkFields();
        if (next == RecordLoad::Head::broken)
            return false;

        switch (tag) {
        case tagName:
            if (!RecordLoad::loadString(in, size, &name, "Name too long!"))
                return false;
            break;
        case tagStart:
            if (!loadU64(in, size, &start, "Start has wrong data size"))
                return false;
            break;
        case tagLength:
            if (!loadU64(in, size, &length, "Length has wrong data size"))
                return false;
            break;
        case tagBlockCount:
            if (!loadU64(in, size, &blockCount, "blockCount has wrong data size"))
                return false;
            break;
        case tagHighestBlock:
            if (!loadU64(in, size, &highestBlock, "Highest block has wrong data size"))
                return false;
            break;
        case tagStreamType:
            if (!loadU32(in, size, &streamType, "stream type has wrong data size"))
                return false;
            break;
        case tagFilter: {
            // The one filter stores its 4-byte id and nothing else.
            uint32_t filterId = 0;
            if (size != 4)
                return logFail("Invalid filter descriptor");
            if (!readU32(in, &filterId))
                return logFail("Wrong format");
            if (filterId != ZlibFilter::filterId)
                return logFail("Invalid filter descriptor");
            logText(LogLevel::Info, "ZLib compressed stream");
            Ref<ZlibFilter> filter(new ZlibFilter());
            if (!filter)
                return logFail("Invalid filter descriptor");
            filter->load(stream);
            if (!filters->ins(filters->count(), Ref<StreamFilter>(filter)))
                return logFail("Invalid filter descriptor");
            break;
        }
        case tagSourceExtent:
            if (!loadU64(in, size, &sourceExtent, "Source extent has wrong data size"))
                return false;
            if (sourceExtent == 0)
                return logFail("Source extent of no blocks");
            break;
        case tagDigest:
            if (!loadU32(in, size, &digest, "Digest has wrong data size"))
                return false;
            hasDigest = true;
            break;
        case tagUnreadable:
            if (!loadUnreadable(in, size))
                return false;
            break;
        case tagEnd:
            unfinished = sawUnfinished;
            return checkFields();
        case tagUnfinished:
            sawUnfinished = true;
            break;
        default:
            if (!skip(in, size))
                return logFail("Wrong format");
            break;
        }
    }
}

// Fields no image writer can have produced: no stream type or an unknown one,
// more blocks than the range holds, a range beyond the 32-bit block numbers of
// the devices, blocks stored or unreadable outside the stream's source extent.
bool StreamDescriptor::checkFields()
{
    // Without a known type nobody can tell how to read the stream's data.
    if (!StreamType::isKnown(streamType))
        return logFail("Unknown stream type");
    if (start > 0xFFFFFFFFu || highestBlock > 0xFFFFFFFFu - start)
        return logFail("Stream range beyond block numbers");
    if (blockCount > highestBlock + 1)
        return logFail("blockCount above highest block");
    if (sourceExtent != 0 && (sourceExtent > 0x100000000ull - start || highestBlock >= sourceExtent))
        return logFail("Stream blocks outside the source extent");
    uint32_t const ranges = unreadable.count();
    if (ranges > 0 && unreadable.get(ranges - 1).last > highestBlock)
        return logFail("Unreadable blocks outside the stream");
    return true;
}
