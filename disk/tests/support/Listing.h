#pragma once

// A drive's partition list as plain values, for comparing in tests.

#include "disk/Disk.h"
#include "disk/Partition.h"

#include <cstdint>
#include <ostream>
#include <vector>

struct Listed {
    uint32_t index;
    uint32_t type;
    uint32_t start;
    uint32_t count;
    bool isVirtual;
    bool unallocated;

    bool operator==(Listed const& other) const
    {
        return index == other.index && type == other.type && start == other.start && count == other.count
            && isVirtual == other.isVirtual && unallocated == other.unallocated;
    }
};

inline std::ostream& operator<<(std::ostream& out, Listed const& listed)
{
    return out << "{#" << listed.index << " type " << std::hex << listed.type << std::dec << " [" << listed.start
               << " +" << listed.count << ")" << (listed.isVirtual ? " virtual" : "")
               << (listed.unallocated ? " unallocated" : "") << "}";
}

inline std::vector<Listed> listing(Ref<Disk> const& disk)
{
    std::vector<Listed> result;
    for (uint32_t i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> partition = disk->partition(i);
        PartitionEntry const entry = partition->entry();
        result.push_back({ partition->index(), entry.type(), entry.start(), entry.count(), partition->isVirtual(),
                           partition->isUnallocated() });
    }
    return result;
}

// A table entry as listed: not made up, not unallocated.
inline Listed real(uint32_t index, uint32_t type, uint32_t start, uint32_t count)
{
    return { index, type, start, count, false, false };
}

inline Listed madeUp(uint32_t index, uint32_t type, uint32_t start, uint32_t count, bool unallocated = true)
{
    return { index, type, start, count, true, unallocated };
}
