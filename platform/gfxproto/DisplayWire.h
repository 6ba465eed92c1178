#pragma once

#include "platform/gfxproto/DisplayReplies.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// The wire form of the graphics requests and replies, written and read by walking a
// record's `wire` (DisplayRequests.h, DisplayReplies.h).
namespace DisplayWire {

// Reads a request or a reply from the message data. Every field is read whole or the
// request fails; nothing is read past the request's own fields, so a batch's
// next sub-request follows.
class Decoder {
public:
    explicit Decoder(InStrm& in)
        : m_in(in)
    {
    }

    bool record();
    bool slot(uint32_t offset, uint32_t& value);
    bool slot(uint32_t offset, int32_t& value);
    bool word(uint32_t& value);
    bool flag(uint8_t& value);
    bool bytes(uint8_t* destination, uint32_t count);
    bool point(Point& value);
    bool rect(Rect& value);
    bool dim(Dim& value);
    bool region(Ref<Region>& value);
    bool droppedRegion(Ref<Region>& value);
    bool name(Ref<String>& value);
    bool limit(uint32_t& count, uint32_t most);
    bool atMost(uint32_t count, uint32_t most);
    bool points(Point* list, uint32_t count);
    bool words(uint32_t* list, uint32_t count);
    bool carriedPoints(DisplayRequest::PointList& list);

private:
    InStrm& m_in;
    uint8_t m_record[DisplayRequest::recordBytes] = {};
    bool m_hasRecord = false;
};

// Writes a request or a reply as message data; the record's unnamed words go out as 0.
class Encoder {
public:
    explicit Encoder(OutStrm& out)
        : m_out(out)
    {
    }

    bool record();
    bool slot(uint32_t offset, uint32_t& value);
    bool slot(uint32_t offset, int32_t& value);
    bool word(uint32_t& value);
    bool flag(uint8_t& value);
    bool bytes(uint8_t* source, uint32_t count);
    bool point(Point& value);
    bool rect(Rect& value);
    bool dim(Dim& value);
    bool region(Ref<Region>& value);
    bool droppedRegion(Ref<Region>& value);
    bool name(Ref<String>& value);
    bool limit(uint32_t& count, uint32_t most);
    bool atMost(uint32_t count, uint32_t most);
    bool points(Point* list, uint32_t count);
    bool words(uint32_t* list, uint32_t count);
    bool carriedPoints(DisplayRequest::PointList& list);
    // Puts out a record still held back (one without fields after it).
    bool finish();

private:
    bool flush();

    OutStrm& m_out;
    uint8_t m_record[DisplayRequest::recordBytes] = {};
    bool m_recordOpen = false;
};

// False when the data ends early or a length or count is out of bounds.
template <class Request> bool decode(InStrm& in, Request& request)
{
    Decoder decoder(in);
    return request.wire(decoder);
}

// False when the stream took less than all of it, or a region or name is missing.
template <class Request> bool encode(Request& request, OutStrm& out)
{
    Encoder encoder(out);
    return request.wire(encoder) && encoder.finish();
}

}
