#include "drivers/firewire/Topology.h"

#include "platform/ohci1394/Ieee1394.h"

using namespace Ieee1394;

namespace {

constexpr uint8_t gapCounts[Topology::hopCap + 1] = { 0, 1, 4, 6, 9, 12, 14, 17, 20, 23, 25, 28, 31, 33, 36, 39, 42 };

// Port fields of packet 0 land on ports 0-2 (bits 31-26 of the port word), of
// extended packet 0 on ports 3-10, of extended packet 1 on ports 11-15.
constexpr uint32_t ports0Shift = 26;
constexpr uint32_t ports1Shift = 10;

uint32_t speedCode(uint32_t quadlet)
{
    uint32_t code = (quadlet >> SelfIdSpeedShift) & SelfIdSpeedMask;
    return code == SpeedBeta ? uint32_t(SpeedS400) : code;
}

uint32_t lesser(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

} // namespace

Topology::Decode Topology::decode(uint32_t const* copy, uint32_t sizeQuadlets, uint32_t capacityQuadlets)
{
    m_count = 0;
    for (uint32_t i = 0; i < maxPhys; ++i) {
        m_present[i] = false;
        m_ports[i] = 0;
        m_speed[i] = 0;
        m_parent[i] = noParent;
    }
    if (sizeQuadlets > capacityQuadlets)
        sizeQuadlets = capacityQuadlets;
    uint32_t packets = sizeQuadlets > 0 ? (sizeQuadlets - 1) / 2 : 0;
    for (uint32_t k = 0; k < packets; ++k) {
        uint32_t q = copy[1 + 2 * k];
        uint32_t r = copy[2 + 2 * k];
        if (q != ~r)
            return Decode::badInverse;
        uint32_t phy = (q >> SelfIdPhyShift) & SelfIdPhyMask;
        if (m_present[phy]) {
            if (q & SelfIdExtended) {
                uint32_t n = (q >> SelfIdSequenceShift) & SelfIdSequenceMask;
                if (n == 0)
                    m_ports[phy] |= ((q >> SelfIdPortsShift) & SelfIdPortsMask1) << ports1Shift;
                else if (n == 1)
                    m_ports[phy] |= (q >> SelfIdPortsShift) & SelfIdPortsMask2;
            }
            continue;
        }
        if (q & SelfIdExtended)
            return Decode::extendedFirst;
        m_present[phy] = true;
        m_ports[phy] = ((q >> SelfIdPortsShift) & SelfIdPortsMask0) << ports0Shift;
        m_speed[phy] = uint8_t(speedCode(q));
        ++m_count;
    }
    if (m_count == 0)
        return Decode::noNodes;
    if (m_count > maxNodes)
        return Decode::tooManyNodes;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (!m_present[i])
            return Decode::phyGap;
    }
    return Decode::ok;
}

uint32_t Topology::childCount(uint32_t phy) const
{
    if (phy >= maxPhys)
        return 0;
    uint32_t count = 0;
    for (uint32_t port = 0; port < PortsPerNode; ++port) {
        if (((m_ports[phy] >> (PortBits * port)) & PortChild) == PortChild)
            ++count;
    }
    return count;
}

void Topology::buildTree()
{
    for (uint32_t i = 0; i < maxPhys; ++i)
        m_parent[i] = noParent;
    if (m_count == 0)
        return;
    int32_t cursor = int32_t(m_count) - 1;
    attachChildren(uint32_t(cursor), cursor, 0);
}

// The cursor walks the self-ID order backwards; ports that claim more children
// than there are nodes left end the walk.
void Topology::attachChildren(uint32_t parentPhy, int32_t& cursor, uint32_t depth)
{
    --cursor;
    uint32_t children = childCount(parentPhy);
    for (uint32_t i = 0; i < children; ++i) {
        if (cursor < 0 || depth >= maxPhys)
            return;
        uint32_t child = uint32_t(cursor);
        m_parent[child] = int32_t(parentPhy);
        if (childCount(child) > 0)
            attachChildren(child, cursor, depth + 1);
        else
            --cursor;
    }
}

bool Topology::isAncestor(uint32_t a, uint32_t b) const
{
    int32_t node = int32_t(b);
    for (uint32_t steps = 0; node != noParent && steps <= maxPhys; ++steps) {
        if (uint32_t(node) == a)
            return true;
        node = node < int32_t(maxPhys) ? m_parent[node] : noParent;
    }
    return false;
}

int32_t Topology::commonAncestor(uint32_t i, uint32_t j) const
{
    int32_t node = int32_t(i);
    for (uint32_t steps = 0; node != noParent && steps <= maxPhys; ++steps) {
        if (isAncestor(uint32_t(node), j))
            return node;
        node = m_parent[node];
    }
    return noParent;
}

uint32_t Topology::speedBetween(uint32_t i, uint32_t j) const
{
    if (i >= maxPhys || j >= maxPhys)
        return SpeedS100;
    if (i == j)
        return m_speed[i];
    if (isAncestor(i, j) || isAncestor(j, i))
        return lesser(m_speed[i], m_speed[j]);
    int32_t a = commonAncestor(i, j);
    if (a == noParent)
        return SpeedS100;
    return lesser(lesser(m_speed[i], m_speed[j]), m_speed[a]);
}

uint32_t Topology::hopsBetween(uint32_t i, uint32_t j) const
{
    if (i >= maxPhys || j >= maxPhys)
        return hopCap;
    if (i == j)
        return 0;
    int32_t a = commonAncestor(i, j);
    if (a == noParent)
        return hopCap;
    uint32_t hops = 0;
    uint32_t const ends[2] = { i, j };
    for (uint32_t end : ends) {
        for (int32_t node = int32_t(end); node != a; node = m_parent[node]) {
            if (++hops >= hopCap || node == noParent)
                return hopCap;
        }
    }
    return hops;
}

uint32_t Topology::maxHops() const
{
    uint32_t most = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        for (uint32_t j = 0; j < m_count; ++j) {
            uint32_t hops = hopsBetween(i, j);
            if (hops > most)
                most = hops;
        }
    }
    return most;
}

uint32_t Topology::gapCountForHops(uint32_t hops)
{
    return gapCounts[hops < hopCap ? hops : hopCap];
}
