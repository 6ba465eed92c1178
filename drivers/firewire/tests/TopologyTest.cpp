#include "drivers/firewire/Topology.h"

#include "platform/ohci1394/Ieee1394.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ieee1394;

namespace {

constexpr uint32_t P = PortParent;
constexpr uint32_t C = PortChild;
constexpr uint32_t N = PortNotConnected;

// Self-ID packet 0 of a PHY with ports 0-2.
uint32_t selfId(uint32_t phy, uint32_t speed, uint32_t p0, uint32_t p1 = 0, uint32_t p2 = 0)
{
    return (SelfIdTag << SelfIdTagShift) | (phy << SelfIdPhyShift) | (speed << SelfIdSpeedShift) | (p0 << 6) | (p1 << 4)
        | (p2 << 2);
}

// A self-ID buffer: the header quadlet, then each packet and its inverse.
std::vector<uint32_t> buffer(std::vector<uint32_t> const& packets)
{
    std::vector<uint32_t> quadlets { 7u << SelfIdBufferGenerationShift };
    for (uint32_t q : packets) {
        quadlets.push_back(q);
        quadlets.push_back(~q);
    }
    return quadlets;
}

Topology::Decode decode(Topology& topology, std::vector<uint32_t> const& quadlets)
{
    return topology.decode(quadlets.data(), uint32_t(quadlets.size()), uint32_t(quadlets.size()));
}

TEST(OhciTopology, GapCountTableByLargestHopCount)
{
    uint32_t const expected[] = { 0, 1, 4, 6, 9, 12, 14, 17, 20, 23, 25, 28, 31, 33, 36, 39, 42 };
    for (uint32_t hops = 0; hops <= Topology::hopCap; ++hops)
        EXPECT_EQ(expected[hops], Topology::gapCountForHops(hops)) << hops;
    EXPECT_EQ(42u, Topology::gapCountForHops(40));
}

TEST(OhciTopology, LoneHostIsOneNodeWithGapCountZero)
{
    Topology topology;
    ASSERT_EQ(Topology::Decode::ok, decode(topology, buffer({ selfId(0, SpeedS400, N) })));
    topology.buildTree();
    EXPECT_EQ(1u, topology.nodeCount());
    EXPECT_EQ(Topology::noParent, topology.parent(0));
    EXPECT_EQ(0u, topology.maxHops());
    EXPECT_EQ(0u, Topology::gapCountForHops(topology.maxHops()));
}

TEST(OhciTopology, LineOfThreeHasTwoHopsAndGapCountFour)
{
    // Host PHY 0 at one end, the root PHY 2 at the other.
    Topology topology;
    ASSERT_EQ(
        Topology::Decode::ok,
        decode(topology, buffer({ selfId(0, SpeedS400, P), selfId(1, SpeedS400, C, P), selfId(2, SpeedS400, C) })));
    topology.buildTree();
    EXPECT_EQ(1, topology.parent(0));
    EXPECT_EQ(2, topology.parent(1));
    EXPECT_EQ(Topology::noParent, topology.parent(2));
    EXPECT_EQ(2u, topology.hopsBetween(0, 2));
    EXPECT_EQ(2u, topology.maxHops());
    EXPECT_EQ(4u, Topology::gapCountForHops(topology.maxHops()));
}

TEST(OhciTopology, BranchesAttachInSelfIdOrder)
{
    // Root 4 with children 3 (a leaf) and 2, whose children are 1 and 0.
    Topology topology;
    ASSERT_EQ(Topology::Decode::ok,
              decode(topology,
                     buffer({ selfId(0, SpeedS400, P), selfId(1, SpeedS400, P), selfId(2, SpeedS400, C, C, P),
                              selfId(3, SpeedS400, P), selfId(4, SpeedS400, C, C) })));
    topology.buildTree();
    int32_t const parents[] = { 2, 2, 4, 4, Topology::noParent };
    for (uint32_t phy = 0; phy < 5; ++phy)
        EXPECT_EQ(parents[phy], topology.parent(phy)) << phy;
    EXPECT_EQ(2u, topology.childCount(2));
    EXPECT_TRUE(topology.isAncestor(4, 0));
    EXPECT_TRUE(topology.isAncestor(2, 2));
    EXPECT_FALSE(topology.isAncestor(3, 0));
    EXPECT_EQ(2u, topology.hopsBetween(0, 1));
    EXPECT_EQ(3u, topology.hopsBetween(0, 3));
    EXPECT_EQ(3u, topology.maxHops());
}

TEST(OhciTopology, SpeedsCountTheEndsAndTheirCommonAncestorOnly)
{
    // Root 2 (S100) with the S400 leaves 0 and 1: neither end an ancestor, S100.
    Topology star;
    ASSERT_EQ(Topology::Decode::ok,
              decode(star, buffer({ selfId(0, SpeedS400, P), selfId(1, SpeedBeta, P), selfId(2, SpeedS100, C, C) })));
    star.buildTree();
    EXPECT_EQ(uint32_t(SpeedS400), star.speed(1)); // code 3 counts as S400
    EXPECT_EQ(uint32_t(SpeedS100), star.speedBetween(0, 1));
    EXPECT_EQ(uint32_t(SpeedS400), star.speedBetween(1, 1));

    // A line through an S100 repeater (PHY 1) to the S400 root: the ends decide.
    Topology line;
    ASSERT_EQ(Topology::Decode::ok,
              decode(line, buffer({ selfId(0, SpeedS400, P), selfId(1, SpeedS100, C, P), selfId(2, SpeedS400, C) })));
    line.buildTree();
    EXPECT_EQ(uint32_t(SpeedS400), line.speedBetween(0, 2));
    EXPECT_EQ(uint32_t(SpeedS100), line.speedBetween(0, 1));
}

TEST(OhciTopology, ExtendedPacketsFillTheFurtherPorts)
{
    uint32_t const ext0 = (SelfIdTag << SelfIdTagShift) | (1u << SelfIdPhyShift) | SelfIdExtended
        | (0u << SelfIdSequenceShift) | (0xC003u << SelfIdPortsShift); // port 3 and port 10
    uint32_t const ext1 = (SelfIdTag << SelfIdTagShift) | (1u << SelfIdPhyShift) | SelfIdExtended
        | (1u << SelfIdSequenceShift) | (0x3u << SelfIdPortsShift); // port 15
    Topology topology;
    ASSERT_EQ(Topology::Decode::ok,
              decode(topology, buffer({ selfId(0, SpeedS400, P), selfId(1, SpeedS400, C, N, N), ext0, ext1 })));
    EXPECT_EQ(2u, topology.nodeCount());
    EXPECT_EQ((3u << 30) | (1u << 28) | (1u << 26) | (0xC003u << 10) | 3u, topology.ports(1));
    EXPECT_EQ(4u, topology.childCount(1));
}

TEST(OhciTopology, InconsistentSelfIdSetsAreRefused)
{
    struct Case {
        char const* what;
        std::vector<uint32_t> quadlets;
        Topology::Decode result;
    };
    std::vector<uint32_t> badInverse = buffer({ selfId(0, SpeedS400, N) });
    badInverse[2] ^= 1;
    uint32_t const extended = (SelfIdTag << SelfIdTagShift) | SelfIdExtended;
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 64; ++i)
        many.push_back(selfId(i, SpeedS400, N));
    Case const cases[] = {
        { "check quadlet not the inverse", badInverse, Topology::Decode::badInverse },
        { "extended packet first", buffer({ extended }), Topology::Decode::extendedFirst },
        { "no packets", buffer({}), Topology::Decode::noNodes },
        { "a gap in the PHY ids", buffer({ selfId(0, SpeedS400, P), selfId(2, SpeedS400, C) }),
          Topology::Decode::phyGap },
        { "64 nodes", buffer(many), Topology::Decode::tooManyNodes },
    };
    for (Case const& c : cases) {
        Topology topology;
        EXPECT_EQ(c.result, decode(topology, c.quadlets)) << c.what;
    }
}

TEST(OhciTopology, CountBeyondTheCopyAndBogusPortsStayInBounds)
{
    // The controller claims more quadlets than the copy holds; a PHY claims more
    // children than there are nodes.
    std::vector<uint32_t> quadlets = buffer({ selfId(0, SpeedS400, C, C, C), selfId(1, SpeedS400, C, C, C) });
    Topology topology;
    ASSERT_EQ(Topology::Decode::ok, topology.decode(quadlets.data(), 0x1FF, uint32_t(quadlets.size())));
    topology.buildTree();
    EXPECT_EQ(1, topology.parent(0));
    EXPECT_LE(topology.maxHops(), Topology::hopCap);
}

} // namespace
