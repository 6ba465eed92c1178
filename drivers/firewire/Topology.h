#pragma once

#include <cstdint>

// The bus as the self-ID packets of one bus reset describe it: which PHYs there
// are, their port states and speeds, the tree they form, the speed usable between
// two nodes and the gap count that the longest path asks for.
class Topology {
public:
    static constexpr uint32_t maxPhys = 64;
    static constexpr uint32_t maxNodes = 63;
    static constexpr uint32_t hopCap = 16;
    static constexpr int32_t noParent = -1;

    enum class Decode {
        ok,
        selfIdError, // the controller flagged the buffer
        badInverse, // a packet's check quadlet is not its inverse
        extendedFirst, // an extended packet for a PHY not seen before
        noNodes,
        tooManyNodes,
        phyGap, // the PHY ids do not run 0 to count - 1
    };

    // Reads the packets of a self-ID buffer copy: quadlet 0 its header, then each
    // packet quadlet followed by its inverse. sizeQuadlets is what the controller
    // counted; nothing beyond capacityQuadlets of the copy is read.
    Decode decode(uint32_t const* copy, uint32_t sizeQuadlets, uint32_t capacityQuadlets);

    // Parent links from the port states (children before their parent, the root last).
    void buildTree();

    uint32_t nodeCount() const { return m_count; }
    uint32_t ports(uint32_t phy) const { return phy < maxPhys ? m_ports[phy] : 0; }
    uint32_t speed(uint32_t phy) const { return phy < maxPhys ? m_speed[phy] : 0; }
    int32_t parent(uint32_t phy) const { return phy < maxPhys ? m_parent[phy] : noParent; }

    uint32_t childCount(uint32_t phy) const;
    bool isAncestor(uint32_t a, uint32_t b) const; // a node is its own ancestor
    uint32_t speedBetween(uint32_t i, uint32_t j) const;
    uint32_t hopsBetween(uint32_t i, uint32_t j) const; // hopCap for too many or no path
    uint32_t maxHops() const;

    // The gap count for the largest hop count (capped at hopCap).
    static uint32_t gapCountForHops(uint32_t hops);

private:
    void attachChildren(uint32_t parentPhy, int32_t& cursor, uint32_t depth);
    int32_t commonAncestor(uint32_t i, uint32_t j) const;

    uint32_t m_count = 0;
    bool m_present[maxPhys] = {};
    uint32_t m_ports[maxPhys] = {};
    uint8_t m_speed[maxPhys] = {};
    int32_t m_parent[maxPhys] = {};
};
