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
            if (size != 4)
                return logFail("stream type has wrong data size");
            if (!readU32(in, &streamType))
                return logFail("Wrong format");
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
// more blocks than the range holds, or a range beyond the 32-bit block numbers
// of the devices.
bool StreamDescriptor::checkFields()
{
    // Without a known type nobody can tell how to read the stream's data.
    if (!StreamType::isKnown(streamType))
        return logFail("Unknown stream type");
    if (start > 0xFFFFFFFFu || highestBlock > 0xFFFFFFFFu - start)
        return logFail("Stream range beyond block numbers");
    if (blockCount > highestBlock + 1)
        return logFail("blockCount above highest block");
    return true;
}
