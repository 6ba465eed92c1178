#pragma once

#include "platform/ohci1394/Ieee1394.h"
#include "runtime/ByteOrder.h"

#include <cstdint>

// Fields of a packet as a receive context stores it: header quadlets in host
// order, data, one trailer quadlet.
namespace Packet {

inline uint32_t quadlet(uint8_t const* packet, uint32_t index)
{
    return ByteOrder::readLe32(packet + index * Ieee1394::QuadletBytes);
}

inline uint32_t tcode(uint8_t const* packet)
{
    return (quadlet(packet, 0) >> Ieee1394::HeaderTcodeShift) & Ieee1394::HeaderTcodeMask;
}

inline uint32_t label(uint8_t const* packet)
{
    return (quadlet(packet, 0) >> Ieee1394::HeaderLabelShift) & Ieee1394::HeaderLabelMask;
}

inline uint32_t sourceId(uint8_t const* packet)
{
    return quadlet(packet, 1) >> Ieee1394::HeaderNodeIdShift;
}

inline uint32_t offsetHigh(uint8_t const* packet)
{
    return quadlet(packet, 1) & Ieee1394::HeaderOffsetHighMask;
}

inline uint32_t offsetLow(uint8_t const* packet)
{
    return quadlet(packet, 2);
}

inline uint32_t rcode(uint8_t const* packet)
{
    return (quadlet(packet, 1) >> Ieee1394::HeaderRcodeShift) & Ieee1394::HeaderRcodeMask;
}

// The data length of a block packet (its fourth header quadlet).
inline uint32_t dataLength(uint8_t const* packet)
{
    return (quadlet(packet, 3) >> Ieee1394::HeaderDataLengthShift) & Ieee1394::HeaderDataLengthMask;
}

inline uint32_t extendedTcode(uint8_t const* packet)
{
    return quadlet(packet, 3) & Ieee1394::HeaderExtendedTcodeMask;
}

// Data lengths count up to whole quadlets in a buffer.
inline uint32_t paddedLength(uint32_t length)
{
    return (length + Ieee1394::QuadletBytes - 1) & ~(Ieee1394::QuadletBytes - 1);
}

// Where a packet's data starts: behind the four header quadlets.
constexpr uint32_t dataOffset = Ieee1394::HeaderBytesLong;

} // namespace Packet
