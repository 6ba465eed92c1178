/*
 * Carries the fields that a request's or reply's `wire` lists between typed records and a byte
 * stream, the Decoder reading m_in and the Encoder writing m_out. The Decoder takes the 76-byte
 * record whole and then picks slots out of it. The Encoder gathers slots in m_record and sends
 * them before the first field outside the record, or at finish(). `wire` chains the calls with &&,
 * so the first false ends the walk.
 */
#include "platform/gfxproto/DisplayWire.h"

#include "platform/gfxproto/RequestStream.h"
#include "runtime/Assert.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"

namespace DisplayRequest {

PointList::~PointList()
{
    Heap::free(items);
}

// Drops the old points first. Capacity 0 still asks for one byte, so a null result can only mean
// failure.
bool PointList::allocate(uint32_t capacity)
{
    KORVANE_ASSERT(capacity <= maxPolyPoints);
    Heap::free(items);
    items = static_cast<Point*>(Heap::alloc(capacity ? capacity * uint32_t(sizeof(Point)) : 1));
    return items != nullptr;
}

}

namespace DisplayWire {

namespace {

// Offsets are multiples of 4 up to 72: 72 passes, 74 and 76 do not.
[[maybe_unused]] bool insideRecord(uint32_t offset)
{
    return offset % ByteOrder::wordBytes == 0 && offset <= DisplayRequest::recordBytes - ByteOrder::wordBytes;
}

}

bool Decoder::record()
{
    KORVANE_ASSERT(!m_hasRecord);
    m_hasRecord = RequestStream::readBytes(m_in, m_record, DisplayRequest::recordBytes);
    return m_hasRecord;
}

// Cannot fail, since record() has already read all 76 bytes; it must have succeeded first.
bool Decoder::slot(uint32_t offset, uint32_t& value)
{
    KORVANE_ASSERT(m_hasRecord && insideRecord(offset));
    value = ByteOrder::readLe32(m_record + offset);
    return true;
}

bool Decoder::slot(uint32_t offset, int32_t& value)
{
    uint32_t word = 0;
    slot(offset, word);
    value = int32_t(word);
    return true;
}

bool Decoder::word(uint32_t& value)
{
    return RequestStream::readWord(m_in, &value);
}

bool Decoder::flag(uint8_t& value)
{
    return RequestStream::readByte(m_in, &value);
}

bool Decoder::bytes(uint8_t* destination, uint32_t count)
{
    return RequestStream::readBytes(m_in, destination, count);
}

bool Decoder::point(Point& value)
{
    return Point::create(m_in, &value);
}

bool Decoder::rect(Rect& value)
{
    return Rect::create(m_in, &value);
}

bool Decoder::dim(Dim& value)
{
    return Dim::create(m_in, &value);
}

bool Decoder::region(Ref<Region>& value)
{
    value = Region::create(m_in);
    return bool(value);
}

// True even when no region decodes, so value may be null afterwards.
bool Decoder::droppedRegion(Ref<Region>& value)
{
    value = Region::create(m_in);
    return true;
}

bool Decoder::name(Ref<String>& value)
{
    uint32_t length = 0;
    char text[DisplayRequest::maxNameLength + 1];
    // The length is checked before the read because text holds 255 bytes and the terminator; 256
    // is refused with no name byte read.
    if (!word(length) || length > DisplayRequest::maxNameLength || !RequestStream::readBytes(m_in, text, length))
        return false;
    text[length] = 0;
    value = String::create(text, 0, length);
    return bool(value);
}

bool Decoder::limit(uint32_t& count, uint32_t most)
{
    if (count > most)
        count = most;
    return true;
}

bool Decoder::atMost(uint32_t count, uint32_t most)
{
    return count <= most;
}

// The caller bounds count first, as list must have room for it.
bool Decoder::points(Point* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!point(list[i]))
            return false;
    }
    return true;
}

bool Decoder::words(uint32_t* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!word(list[i]))
            return false;
    }
    return true;
}

bool Decoder::carriedPoints(DisplayRequest::PointList& list)
{
    uint32_t const wanted = list.count;
    // From here count is the number of points decoded: with 5 wanted and data for 3, it ends at 3
    // and the call still succeeds.
    list.count = 0;
    if (!list.allocate(wanted))
        return false;
    while (list.count < wanted && point(list.items[list.count]))
        ++list.count;
    return true;
}

bool Encoder::record()
{
    KORVANE_ASSERT(!m_recordOpen);
    // Slots the request never sets must go out as 0.
    for (uint8_t& byte : m_record)
        byte = 0;
    m_recordOpen = true;
    return true;
}

// Every field outside the record comes through here first, which keeps the record ahead of it on
// the wire. Once it has run, slot() may not be called.
bool Encoder::flush()
{
    if (!m_recordOpen)
        return true;
    m_recordOpen = false;
    return RequestStream::writeBytes(m_out, m_record, DisplayRequest::recordBytes);
}

// Needed after `wire`: a request made of slots alone, such as SetPixel, has sent nothing until
// now.
bool Encoder::finish()
{
    return flush();
}

bool Encoder::slot(uint32_t offset, uint32_t& value)
{
    KORVANE_ASSERT(m_recordOpen && insideRecord(offset));
    ByteOrder::writeLe32(m_record + offset, value);
    return true;
}

bool Encoder::slot(uint32_t offset, int32_t& value)
{
    uint32_t word = uint32_t(value);
    return slot(offset, word);
}

bool Encoder::word(uint32_t& value)
{
    return flush() && RequestStream::writeWord(m_out, value);
}

bool Encoder::flag(uint8_t& value)
{
    return flush() && RequestStream::writeBytes(m_out, &value, 1);
}

bool Encoder::bytes(uint8_t* source, uint32_t count)
{
    return flush() && RequestStream::writeBytes(m_out, source, count);
}

bool Encoder::point(Point& value)
{
    return flush() && value.write(m_out);
}

bool Encoder::rect(Rect& value)
{
    return flush() && value.write(m_out);
}

bool Encoder::dim(Dim& value)
{
    return flush() && value.write(m_out);
}

bool Encoder::region(Ref<Region>& value)
{
    // A null region fails before the flush, leaving the record unsent.
    return value && flush() && value->write(m_out);
}

bool Encoder::droppedRegion(Ref<Region>& value)
{
    return region(value);
}

bool Encoder::name(Ref<String>& value)
{
    if (!value || value->length() > DisplayRequest::maxNameLength)
        return false;
    uint32_t length = value->length();
    char text[DisplayRequest::maxNameLength];
    // word() flushes the record, so the raw write after it needs no flush of its own.
    return value->copyTo(0, length, text) == length && word(length) && RequestStream::writeBytes(m_out, text, length);
}

// Unlike the decoder, refuses an excessive count instead of cutting it.
bool Encoder::limit(uint32_t& count, uint32_t most)
{
    return count <= most;
}

bool Encoder::atMost(uint32_t count, uint32_t most)
{
    return count <= most;
}

bool Encoder::points(Point* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!point(list[i]))
            return false;
    }
    return true;
}

bool Encoder::words(uint32_t* list, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!word(list[i]))
            return false;
    }
    return true;
}

bool Encoder::carriedPoints(DisplayRequest::PointList& list)
{
    // An empty list needs no items and writes nothing, so the record stays open until finish().
    return list.count == 0 || (list.items && points(list.items, list.count));
}

}
