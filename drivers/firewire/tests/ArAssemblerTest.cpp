#include "drivers/firewire/ArAssembler.h"

#include "platform/ohci1394/Ieee1394.h"
#include "runtime/ByteOrder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ieee1394;

namespace {

using Bytes = std::vector<uint8_t>;

struct Collect : ArPacketSink {
    std::vector<Bytes> packets;
    void packet(uint8_t const* bytes, uint32_t size) override { packets.emplace_back(bytes, bytes + size); }
};

void put(Bytes& bytes, uint32_t quadlet)
{
    uint8_t le[4];
    ByteOrder::writeLe32(le, quadlet);
    bytes.insert(bytes.end(), le, le + 4);
}

// A received request as the context stores it: header, data padded to whole
// quadlets, trailer; each byte of the data numbered from seed.
Bytes request(uint32_t tcode, uint32_t dataLength, uint8_t seed)
{
    Bytes bytes;
    put(bytes, (0xFFC0u << HeaderDestinationShift) | (5u << HeaderLabelShift) | (tcode << HeaderTcodeShift));
    put(bytes, (0xFFC1u << HeaderNodeIdShift) | 0x0001);
    put(bytes, 0x00000400 + seed);
    if (tcode == TcodeReadQuadletRequest) {
        put(bytes, AckComplete << TrailerEventShift);
        return bytes;
    }
    put(bytes, (tcode == TcodeWriteQuadletRequest ? 0x11223344 : dataLength << HeaderDataLengthShift));
    if (tcode == TcodeWriteBlockRequest) {
        for (uint32_t i = 0; i < (dataLength + 3) / 4 * 4; ++i)
            bytes.push_back(uint8_t(seed + i));
    }
    put(bytes, AckComplete << TrailerEventShift);
    return bytes;
}

Bytes joined(std::vector<Bytes> const& parts)
{
    Bytes all;
    for (Bytes const& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(OhciReceive, PacketSizesFollowTcodeAndPaddedDataLength)
{
    struct Case {
        ArAssembler::Kind kind;
        uint32_t tcode;
        uint32_t dataLength;
        uint32_t size;
    };
    using K = ArAssembler::Kind;
    Case const cases[] = {
        { K::requests, TcodeWriteQuadletRequest, 0, 20 },
        { K::requests, TcodeWriteBlockRequest, 6, 28 },
        { K::requests, TcodeReadQuadletRequest, 0, 16 },
        { K::requests, TcodeReadBlockRequest, 512, 20 },
        { K::requests, TcodeLockRequest, 8, 28 },
        { K::requests, TcodePhyPacket, 0, 16 },
        { K::requests, TcodeWriteResponse, 0, 0 },
        { K::responses, TcodeWriteResponse, 0, 16 },
        { K::responses, TcodeReadQuadletResponse, 0, 20 },
        { K::responses, TcodeReadBlockResponse, 0x400, 0x414 },
        { K::responses, TcodeLockResponse, 4, 24 },
        { K::responses, TcodeReadQuadletRequest, 0, 0 },
        { K::responses, 0x3, 0, 0 },
        { K::responses, TcodeReadBlockResponse, 0xFFFF, 0x10014 },
    };
    for (Case const& c : cases) {
        Bytes header;
        put(header, c.tcode << HeaderTcodeShift);
        put(header, 0);
        put(header, 0);
        put(header, c.dataLength << HeaderDataLengthShift);
        EXPECT_EQ(c.size, ArAssembler::packetSize(c.kind, header.data())) << "tcode " << c.tcode;
    }
}

TEST(OhciReceive, PacketsFollowEachOtherInOneChunk)
{
    Bytes const first = request(TcodeWriteBlockRequest, 6, 1); // 20 + 8 bytes
    Bytes const second = request(TcodeReadQuadletRequest, 0, 2);
    Bytes const third = request(TcodeWriteQuadletRequest, 0, 3);
    Bytes const all = joined({ first, second, third });
    Collect sink;
    ArAssembler assembler(ArAssembler::Kind::requests, sink);
    assembler.feed(all.data(), uint32_t(all.size()));
    ASSERT_EQ(3u, sink.packets.size());
    EXPECT_EQ(first, sink.packets[0]);
    EXPECT_EQ(second, sink.packets[1]);
    EXPECT_EQ(third, sink.packets[2]);
    EXPECT_EQ(0u, assembler.carried());
}

TEST(OhciReceive, PacketSplitAcrossBuffersArrivesWholeOnce)
{
    // Every split point of a block write between two buffers, with a packet behind it.
    Bytes const block = request(TcodeWriteBlockRequest, 37, 9);
    Bytes const after = request(TcodeReadBlockRequest, 64, 4);
    Bytes const all = joined({ block, after });
    for (uint32_t split = 1; split < block.size(); ++split) {
        Collect sink;
        ArAssembler assembler(ArAssembler::Kind::requests, sink);
        assembler.feed(all.data(), split);
        EXPECT_TRUE(sink.packets.empty()) << split;
        assembler.feed(all.data() + split, uint32_t(all.size() - split));
        ASSERT_EQ(2u, sink.packets.size()) << split;
        EXPECT_EQ(block, sink.packets[0]) << split;
        EXPECT_EQ(after, sink.packets[1]) << split;
    }
}

TEST(OhciReceive, CarriedPacketWaitsForAllItsBytes)
{
    // The next chunks hold fewer bytes than are still missing.
    Bytes const block = request(TcodeWriteBlockRequest, 200, 7);
    Collect sink;
    ArAssembler assembler(ArAssembler::Kind::requests, sink);
    assembler.feed(block.data(), 8);
    assembler.feed(block.data() + 8, 4);
    assembler.feed(block.data() + 12, 100);
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_EQ(112u, assembler.carried());
    assembler.feed(block.data() + 112, uint32_t(block.size() - 112));
    ASSERT_EQ(1u, sink.packets.size());
    EXPECT_EQ(block, sink.packets[0]);
}

TEST(OhciReceive, PacketLongerThanTheAssemblyBufferIsDropped)
{
    // 5000 data bytes over three buffers; the packet behind it still arrives.
    Bytes const huge = request(TcodeWriteBlockRequest, 5000, 0);
    Bytes const after = request(TcodeWriteQuadletRequest, 0, 5);
    Bytes const before = request(TcodeReadQuadletRequest, 0, 6);
    Bytes const all = joined({ before, huge, after });
    Collect sink;
    ArAssembler assembler(ArAssembler::Kind::requests, sink);
    uint32_t const chunk = 4096;
    for (uint32_t at = 0; at < all.size(); at += chunk)
        assembler.feed(all.data() + at, uint32_t(all.size() - at < chunk ? all.size() - at : chunk));
    ASSERT_EQ(2u, sink.packets.size());
    EXPECT_EQ(before, sink.packets[0]);
    EXPECT_EQ(after, sink.packets[1]);
    EXPECT_EQ(1u, assembler.dropped());

    // The same when the long packet's header itself is split.
    Collect split;
    ArAssembler again(ArAssembler::Kind::requests, split);
    again.feed(all.data(), uint32_t(before.size() + 6));
    again.feed(all.data() + before.size() + 6, uint32_t(all.size() - before.size() - 6));
    ASSERT_EQ(2u, split.packets.size());
    EXPECT_EQ(after, split.packets[1]);
    EXPECT_EQ(1u, again.dropped());
}

TEST(OhciReceive, UnknownTcodeDropsTheRestOfTheChunkOnly)
{
    Bytes stray;
    put(stray, 0x3u << HeaderTcodeShift);
    put(stray, 0);
    put(stray, 0);
    put(stray, 0);
    Bytes const hidden = request(TcodeReadQuadletRequest, 0, 1);
    Bytes const next = request(TcodeReadQuadletRequest, 0, 2);
    Bytes const chunk = joined({ stray, hidden });
    Collect sink;
    ArAssembler assembler(ArAssembler::Kind::requests, sink);
    assembler.feed(chunk.data(), uint32_t(chunk.size()));
    assembler.feed(next.data(), uint32_t(next.size()));
    ASSERT_EQ(1u, sink.packets.size());
    EXPECT_EQ(next, sink.packets[0]);
}

} // namespace
