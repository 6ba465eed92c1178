// Decodes outside bytes as each request of the graphics protocol, the way the
// server does, and as each reply, the way the clients do, and checks the declaration from both ends: what decodes stays
// inside the data and inside its counts, encodes again, and reads back to the
// very same bytes.
#include "platform/gfxproto/DisplayWire.h"

#include "platform/osgeometry/tests/support/MemoryStreams.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <string>

namespace {

template <class R> void check(R&)
{
}

void check(DisplayRequest::SetPixels& request)
{
    if (request.count > DisplayRequest::pixelBatch)
        abort();
}

template <DisplayProtocol::Code C> void check(DisplayRequest::PolyRequest<C>& request)
{
    if (request.points.count > DisplayRequest::maxPolyPoints || (request.points.count && !request.points.items))
        abort();
}

void check(DisplayRequest::CreateImage& request)
{
    if (request.hasPalette && request.paletteCount > DisplayRequest::maxPaletteColours)
        abort();
}

// A region read and dropped may be no region; such a request is not sent again.
template <class R> bool sendable(R&)
{
    return true;
}

bool sendable(DisplayRequest::SkipRegion& request)
{
    return bool(request.region);
}

template <class R> void roundTrip(std::string const& data)
{
    R request;
    MemoryIn in(data);
    if (!DisplayWire::decode(in, request))
        return;
    if (in.position > data.size())
        abort();
    check(request);
    if (!sendable(request))
        return;
    MemoryOut first;
    if (!DisplayWire::encode(request, first))
        abort();
    R again;
    MemoryIn back(first.bytes);
    if (!DisplayWire::decode(back, again) || back.position != first.bytes.size())
        abort();
    MemoryOut second;
    if (!DisplayWire::encode(again, second) || second.bytes != first.bytes)
        abort();
}

using Trip = void (*)(std::string const&);

#define KORVANE_TRIP(Type) &roundTrip<DisplayRequest::Type>,
#define KORVANE_REPLY_TRIP(Type) &roundTrip<DisplayReply::Type>,
constexpr Trip trips[] = { KORVANE_DISPLAY_REQUESTS(KORVANE_TRIP) KORVANE_DISPLAY_REPLIES(KORVANE_REPLY_TRIP) };
#undef KORVANE_REPLY_TRIP
#undef KORVANE_TRIP

}

// Input: a u16 index into the protocol's requests and then its replies (each in
// declaration order), then the request's or the reply's data.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    if (size < 2)
        return 0;
    size_t const index = (data[0] | size_t(data[1]) << 8) % (sizeof trips / sizeof trips[0]);
    trips[index](std::string(reinterpret_cast<char const*>(data + 2), size - 2));
    return 0;
}
