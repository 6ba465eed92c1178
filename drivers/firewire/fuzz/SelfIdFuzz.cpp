// Decodes arbitrary bytes as a self-ID buffer with an arbitrary count, builds the
// tree and checks that hop counts, speeds and parents stay in their ranges.
#include "drivers/firewire/Topology.h"

#include "platform/ohci1394/Ieee1394.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t count;
    memcpy(&count, data, 4);
    std::vector<uint32_t> copy((size - 4) / 4);
    if (!copy.empty())
        memcpy(copy.data(), data + 4, copy.size() * 4);
    Topology topology;
    if (topology.decode(copy.data(), count & 0x1FF, uint32_t(copy.size())) != Topology::Decode::ok)
        return 0;
    topology.buildTree();
    uint32_t const nodes = topology.nodeCount();
    if (nodes == 0 || nodes > Topology::maxNodes)
        abort();
    for (uint32_t i = 0; i < nodes; ++i) {
        int32_t parent = topology.parent(i);
        if (parent != Topology::noParent && (parent <= int32_t(i) || parent >= int32_t(nodes)))
            abort();
        for (uint32_t j = 0; j < nodes; ++j) {
            if (topology.hopsBetween(i, j) > Topology::hopCap || topology.speedBetween(i, j) > Ieee1394::SpeedS400)
                abort();
        }
    }
    if (Topology::gapCountForHops(topology.maxHops()) > 42)
        abort();
    return 0;
}
