/*
 * Splits the incoming byte stream into packets and passes them to the sink, straight from the
 * input when a packet lies there whole, otherwise from the assembly buffer. feed drives the work
 * and takeCarried finishes a packet begun in an earlier call. m_carry and m_skip hold the position
 * in the stream between calls, so chunks must be fed in the order received.
 */
#include "drivers/firewire/ArAssembler.h"

#include "drivers/firewire/Packet.h"
#include "platform/ohci1394/Ieee1394.h"
#include "runtime/Mem.h"

using namespace Ieee1394;

ArAssembler::ArAssembler(Kind kind, ArPacketSink& sink)
    : m_kind(kind)
    , m_sink(sink)
{
}

uint32_t ArAssembler::packetSize(Kind kind, uint8_t const* header)
{
    // The length field is read before the tcode is known, so all 16 header bytes must be present
    // even for a short packet.
    uint32_t withData = HeaderBytesLong + TrailerBytes + Packet::paddedLength(Packet::dataLength(header));
    uint32_t tcode = Packet::tcode(header);
    if (kind == Kind::requests) {
        switch (tcode) {
        case TcodeWriteQuadletRequest:
        case TcodeReadBlockRequest:
            return HeaderBytesLong + TrailerBytes;
        case TcodeWriteBlockRequest:
        case TcodeLockRequest:
            return withData;
        case TcodeReadQuadletRequest:
        case TcodePhyPacket:
            return HeaderBytesShort + TrailerBytes;
        default:
            return unknownSize;
        }
    }
    switch (tcode) {
    case TcodeWriteResponse:
        return HeaderBytesShort + TrailerBytes;
    case TcodeReadQuadletResponse:
        return HeaderBytesLong + TrailerBytes;
    case TcodeReadBlockResponse:
    case TcodeLockResponse:
        return withData;
    default:
        return unknownSize;
    }
}

// Moves new bytes behind the carried ones until upTo are kept; true when they are.
bool ArAssembler::keep(uint8_t const*& bytes, uint32_t& n, uint32_t upTo)
{
    // upTo must not be below m_carry, or the subtraction wraps. With 10 bytes carried, upTo 16 and
    // n 4, all 4 are taken and the answer is false.
    uint32_t take = upTo - m_carry;
    if (take > n)
        take = n;
    Mem::copy(bytes, m_assembly + m_carry, take);
    m_carry += take;
    bytes += take;
    n -= take;
    return m_carry == upTo;
}

// Completes the carried packet from the new bytes; false when the chunk ends here
// (all of it taken, or an unknown tcode dropped it).
bool ArAssembler::takeCarried(uint8_t const*& bytes, uint32_t& n)
{
    if (m_carry < headerBytes && !keep(bytes, n, headerBytes))
        return false;
    uint32_t size = packetSize(m_kind, m_assembly);
    if (size == unknownSize) {
        m_carry = 0;
        return false;
    }
    if (size > assemblyBytes) {
        ++m_dropped;
        // The carried bytes are already consumed: a 5000-byte packet with 16 carried leaves 4984
        // to skip.
        m_skip = size - m_carry;
        m_carry = 0;
        return true;
    }
    if (!keep(bytes, n, size))
        return false;
    m_carry = 0;
    m_sink.packet(m_assembly, size);
    return true;
}

void ArAssembler::feed(uint8_t const* bytes, uint32_t n)
{
    while (n > 0) {
        if (m_skip > 0) {
            uint32_t skip = m_skip < n ? m_skip : n;
            m_skip -= skip;
            bytes += skip;
            n -= skip;
            continue;
        }
        if (m_carry > 0) {
            if (!takeCarried(bytes, n))
                return;
            continue;
        }
        if (n < headerBytes) {
            Mem::copy(bytes, m_assembly, n);
            m_carry = n;
            return;
        }
        uint32_t size = packetSize(m_kind, bytes);
        if (size == unknownSize)
            return;
        if (size <= n) {
            m_sink.packet(bytes, size);
            bytes += size;
            n -= size;
        } else if (size > assemblyBytes) {
            ++m_dropped;
            m_skip = size - n;
            return;
        } else {
            // Here n is below size and size is at most assemblyBytes, so the copy fits. The buffer
            // is empty, as carried bytes were handled above.
            Mem::copy(bytes, m_assembly, n);
            m_carry = n;
            return;
        }
    }
}
