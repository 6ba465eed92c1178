// The simulated IEEE 1394 bus: remote ROMs with their CRCs, the self-ID packets
// of a line of nodes, requests with their acks and responses, and bus resets.
#include "hardware/ieee1394/Ieee1394Bus.h"
#include "hardware/tests/Ieee1394TestSupport.h"

#include <gtest/gtest.h>

using namespace HostKernel;
using namespace Ieee1394Test;

namespace {

Ieee1394Packet request(uint8_t tcode, uint8_t phy, uint64_t offset)
{
    Ieee1394Packet packet;
    packet.tcode = tcode;
    packet.tLabel = 17;
    packet.destination = uint16_t(Ieee1394::LocalBusNodeBase | phy);
    packet.offset = offset;
    return packet;
}

std::vector<uint32_t> slice(std::vector<uint32_t> const& rom, size_t first, size_t count)
{
    return std::vector<uint32_t>(rom.begin() + long(first), rom.begin() + long(first + count));
}

}

TEST(Ieee1394Bus, ARemoteRomCarriesItsDirectoriesWithTheCrcsAnOutsideToolComputes)
{
    if (!Ieee1394Test::havePython())
        GTEST_SKIP() << "python3 is missing";
    for (Ieee1394NodeSetup const& setup : { disk(), camera() }) {
        Ieee1394Node node(setup);
        std::vector<uint32_t> const& rom = node.rom();
        ASSERT_GE(rom.size(), 8u);
        // Bus info block: length 4, the CRC over the whole ROM.
        EXPECT_EQ(rom[0] >> 24, 4u);
        uint32_t const covered = rom[0] >> 16 & 0xFF;
        ASSERT_EQ(covered, rom.size() - 1);
        EXPECT_EQ(long(rom[0] & 0xFFFF), Ieee1394Test::crc(slice(rom, 1, covered)));
        EXPECT_EQ(rom[1], 0x31333934u);
        EXPECT_EQ((uint64_t(rom[3]) << 32 | rom[4]), setup.guid);
        // The root directory, then each unit directory its 0xD1 entries point at.
        uint32_t const rootLength = rom[5] >> 16;
        EXPECT_EQ(long(rom[5] & 0xFFFF), Ieee1394Test::crc(slice(rom, 6, rootLength)));
        EXPECT_EQ(rom[6], 0x03000000u | setup.vendorId);
        size_t units = 0;
        for (size_t entry = 6; entry < 6 + rootLength; ++entry) {
            if (rom[entry] >> 24 != 0xD1)
                continue;
            size_t const at = entry + (rom[entry] & 0xFFFFFF);
            ASSERT_LT(at, rom.size());
            uint32_t const length = rom[at] >> 16;
            ASSERT_LE(at + 1 + length, rom.size());
            EXPECT_EQ(long(rom[at] & 0xFFFF), Ieee1394Test::crc(slice(rom, at + 1, length)));
            Ieee1394Unit const& unit = setup.units[units++];
            EXPECT_EQ(rom[at + 1], 0x12000000u | unit.specId);
            EXPECT_EQ(rom[at + 2], 0x13000000u | unit.swVersion);
            EXPECT_EQ(slice(rom, at + 3, length - 2), unit.entries);
        }
        EXPECT_EQ(units, setup.units.size());
    }
}

TEST(Ieee1394Bus, SelfIdsDescribeTheLineBelowTheHostWhichIsTheRootAndCounted)
{
    Ieee1394Bus bus;
    uint32_t resets = 0;
    bus.setResetListener([&] { ++resets; });
    // A lone host: PHY 0, no connected port.
    std::vector<uint32_t> ids = bus.selfIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], 0x80400000u | 0x3Fu << 16 | 2u << 14 | 0x800 | 1u << 6 | 1u << 4 | 1u << 2 | 2);
    EXPECT_EQ(bus.hostNodeId(), 0xFFC0);

    ASSERT_TRUE(bus.addNode(std::make_shared<Ieee1394Node>(disk())));
    ASSERT_TRUE(bus.addNode(std::make_shared<Ieee1394Node>(camera())));
    EXPECT_EQ(resets, 2u);
    EXPECT_EQ(bus.generation(), 2u);
    EXPECT_EQ(bus.nodeCount(), 3u);
    bus.setGapCount(4);
    ids = bus.selfIds();
    ASSERT_EQ(ids.size(), 3u);
    struct Expected {
        uint32_t phy, speed, port0, port1;
    } const expected[] = {
        { 0, 0, 2, 1 }, // the camera at the far end: its parent on port 0
        { 1, 2, 2, 3 }, // the disk: parent and child
        { 2, 2, 3, 1 }, // the host: its child
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i] >> 30, 2u);
        EXPECT_EQ(ids[i] >> 24 & 0x3F, expected[i].phy);
        EXPECT_EQ(ids[i] >> 16 & 0x3F, 4u);
        EXPECT_EQ(ids[i] >> 14 & 3, expected[i].speed);
        EXPECT_EQ(ids[i] >> 6 & 3, expected[i].port0);
        EXPECT_EQ(ids[i] >> 4 & 3, expected[i].port1);
        EXPECT_EQ(ids[i] >> 23 & 1, 0u); // no extended packets
    }
    EXPECT_EQ(bus.hostPhyId(), 2);
    EXPECT_EQ(bus.nodeAt(0)->guid(), cameraGuid);

    // A node taken away: a reset, the PHY ids given anew.
    EXPECT_TRUE(bus.removeNode(diskGuid));
    EXPECT_FALSE(bus.removeNode(diskGuid));
    EXPECT_EQ(resets, 3u);
    EXPECT_EQ(bus.hostPhyId(), 1);
    EXPECT_EQ(bus.nodeAt(0)->guid(), cameraGuid);
    EXPECT_EQ(bus.nodeAt(1), nullptr);
}

TEST(Ieee1394Bus, RequestsGetTheAckAndResponseOfTheirKindAndStaleOnesNoAck)
{
    Ieee1394Bus bus;
    ASSERT_TRUE(bus.addNode(std::make_shared<Ieee1394Node>(disk())));
    uint32_t const generation = bus.generation();
    std::vector<uint32_t> const rom = bus.nodeAt(0)->rom();
    constexpr uint64_t romAt = Ieee1394Node::romOffset;
    constexpr uint64_t memoryAt = Ieee1394Node::memoryOffset;

    // A quadlet read of the ROM: ack pending, then a response with the quadlet.
    Ieee1394Answer answer = bus.fromHost(request(0x4, 0, romAt + 12), generation);
    EXPECT_EQ(answer.ack, Ieee1394::AckPending);
    ASSERT_TRUE(answer.hasResponse);
    EXPECT_EQ(answer.response.tcode, 0x6);
    EXPECT_EQ(answer.response.tLabel, 17);
    EXPECT_EQ(answer.response.rcode, 0);
    EXPECT_EQ(answer.response.quadlet, rom[3]);
    EXPECT_EQ(answer.response.source, 0xFFC0);
    EXPECT_EQ(answer.response.destination, 0xFFC1);

    // A block read: the ROM's bytes, most significant first.
    Ieee1394Packet block = request(0x5, 0, romAt);
    block.dataLength = 20;
    answer = bus.fromHost(block, generation);
    ASSERT_TRUE(answer.hasResponse);
    EXPECT_EQ(answer.response.tcode, 0x7);
    ASSERT_EQ(answer.response.data.size(), 20u);
    EXPECT_EQ(answer.response.data[4], 0x31);
    EXPECT_EQ(answer.response.data[0], rom[0] >> 24);

    // Writes to its memory complete at once; the bytes are there.
    Ieee1394Packet write = request(0x0, 0, memoryAt + 8);
    write.quadlet = 0xA1B2C3D4;
    answer = bus.fromHost(write, generation);
    EXPECT_EQ(answer.ack, Ieee1394::AckComplete);
    EXPECT_FALSE(answer.hasResponse);
    Ieee1394Packet blockWrite = request(0x1, 0, memoryAt + 0x20);
    blockWrite.dataLength = 3;
    blockWrite.data = { 7, 8, 9 };
    EXPECT_EQ(bus.fromHost(blockWrite, generation).ack, Ieee1394::AckComplete);
    std::vector<uint8_t> const memory = bus.nodeAt(0)->memory();
    EXPECT_EQ(memory[8], 0xA1);
    EXPECT_EQ(memory[11], 0xD4);
    EXPECT_EQ(memory[0x22], 9);
    // Empty blocks at the memory's end move nothing (and touch nothing past it).
    Ieee1394Packet empty = request(0x1, 0, memoryAt + Ieee1394Node::memoryBytes);
    EXPECT_EQ(bus.fromHost(empty, generation).ack, Ieee1394::AckComplete);
    empty.tcode = 0x5;
    answer = bus.fromHost(empty, generation);
    EXPECT_EQ(answer.response.rcode, 0);
    EXPECT_TRUE(answer.response.data.empty());

    // Errors: the response code says why.
    struct Case {
        uint8_t tcode;
        uint64_t offset;
        uint16_t length;
        uint8_t responseTcode;
        uint8_t rcode;
    } const errors[] = {
        { 0x4, romAt + 2, 0, 0x6, 7 }, // unaligned quadlet
        { 0x4, 0x0000F0000000ull, 0, 0x6, 7 }, // nothing there
        { 0x5, romAt + 1020, 8, 0x7, 7 }, // past the ROM's end
        { 0x0, romAt, 0, 0x2, 7 }, // the ROM is not written
        { 0x1, memoryAt + 4090, 8, 0x2, 7 }, // past the memory's end
        { 0x9, memoryAt, 8, 0xB, 6 }, // no lock transactions
    };
    for (Case const& test : errors) {
        Ieee1394Packet packet = request(test.tcode, 0, test.offset);
        packet.dataLength = test.length;
        packet.data.resize(test.length);
        answer = bus.fromHost(packet, generation);
        EXPECT_EQ(answer.ack, Ieee1394::AckPending) << int(test.tcode);
        ASSERT_TRUE(answer.hasResponse);
        EXPECT_EQ(answer.response.tcode, test.responseTcode);
        EXPECT_EQ(answer.response.rcode, test.rcode) << std::hex << test.offset;
    }

    // An unknown PHY, another bus or a generation gone by: no ack.
    EXPECT_EQ(bus.fromHost(request(0x4, 5, romAt), generation).ack, Ieee1394::EvtMissingAck);
    Ieee1394Packet elsewhere = request(0x4, 0, romAt);
    elsewhere.destination = 0x0040;
    EXPECT_EQ(bus.fromHost(elsewhere, generation).ack, Ieee1394::EvtMissingAck);
    bus.reset();
    EXPECT_EQ(bus.fromHost(request(0x4, 0, romAt), generation).ack, Ieee1394::EvtMissingAck);
    EXPECT_EQ(bus.fromHost(request(0x4, 0, romAt), generation + 1).ack, Ieee1394::AckPending);
}

TEST(Ieee1394Bus, ARemoteNodesRequestReachesTheHostWithBothIds)
{
    struct Host : Ieee1394HostPort {
        Ieee1394Answer hostRequest(Ieee1394Packet const& request) override
        {
            seen = request;
            Ieee1394Answer answer;
            answer.ack = Ieee1394::AckComplete;
            return answer;
        }
        Ieee1394Packet seen;
    } host;
    Ieee1394Bus bus;
    EXPECT_EQ(bus.toHost(0, request(0x0, 0, 0x1000)).ack, Ieee1394::EvtMissingAck); // no such node
    ASSERT_TRUE(bus.addNode(std::make_shared<Ieee1394Node>(disk())));
    EXPECT_EQ(bus.toHost(0, request(0x0, 0, 0x1000)).ack, Ieee1394::EvtMissingAck); // no host port yet
    bus.setHostPort(&host);
    EXPECT_EQ(bus.toHost(0, request(0x0, 0, 0x1000)).ack, Ieee1394::AckComplete);
    EXPECT_EQ(host.seen.source, 0xFFC0);
    EXPECT_EQ(host.seen.destination, 0xFFC1);
    EXPECT_EQ(host.seen.offset, 0x1000u);
}
