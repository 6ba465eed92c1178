#pragma once

#include <cstdint>

// Where the packets of an asynchronous receive context go, each whole: the header
// quadlets, the data and the trailer quadlet, size bytes in all.
class ArPacketSink {
public:
    virtual void packet(uint8_t const* bytes, uint32_t size) = 0;

protected:
    ~ArPacketSink() = default;
};

// Cuts the bytes an asynchronous receive context stores into packets. A packet
// that runs past the end of one buffer is kept in the assembly buffer and handed
// on only once all of its bytes have come; one longer than the assembly buffer is
// dropped, bytes and all.
class ArAssembler {
public:
    enum class Kind { requests, responses };
    static constexpr uint32_t assemblyBytes = 4096;
    static constexpr uint32_t headerBytes = 16; // the smallest packet, and enough to know any size
    static constexpr uint32_t unknownSize = 0;

    ArAssembler(Kind kind, ArPacketSink& sink);

    // The packet's size in a receive buffer from its first 16 bytes, unknownSize
    // for a tcode the context does not receive.
    static uint32_t packetSize(Kind kind, uint8_t const* header);

    // Parses n new bytes that follow the ones fed before. An unknown tcode ends
    // the chunk: the rest of it is dropped.
    void feed(uint8_t const* bytes, uint32_t n);

    uint32_t carried() const { return m_carry; }
    uint32_t dropped() const { return m_dropped; } // packets dropped as too long

private:
    bool keep(uint8_t const*& bytes, uint32_t& n, uint32_t upTo);
    bool takeCarried(uint8_t const*& bytes, uint32_t& n);

    Kind m_kind;
    ArPacketSink& m_sink;
    uint32_t m_carry = 0; // bytes kept in m_assembly
    uint32_t m_skip = 0; // bytes of a dropped packet still to come
    uint32_t m_dropped = 0;
    uint8_t m_assembly[assemblyBytes];
};
