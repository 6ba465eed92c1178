#pragma once

// A partition list in sfdisk's terms, for comparing ours with the tool's:
// master-boot-record entries numbered by slot from 1, logical partitions in chain
// order from 5; made-up entries are left out.

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/Sfdisk.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

using SfdiskRow = std::tuple<uint32_t, uint64_t, uint64_t, uint32_t, bool>; // number, start, size, type, bootable

inline std::vector<SfdiskRow> sfdiskRows(std::vector<SfdiskPartition> const& partitions)
{
    std::vector<SfdiskRow> result;
    for (SfdiskPartition const& p : partitions)
        result.emplace_back(p.number, p.start, p.size, p.type, p.bootable);
    std::sort(result.begin(), result.end());
    return result;
}

inline std::vector<SfdiskRow> sfdiskRows(Ref<Disk> const& disk)
{
    std::vector<SfdiskRow> result;
    for (uint32_t i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> p = disk->partition(i);
        if (p->isVirtual())
            continue;
        uint32_t const number = p->tableSector() == 0 ? p->tableSlot() + 1 : p->index() + 1;
        PartitionEntry const entry = p->entry();
        result.emplace_back(number, entry.start(), entry.count(), entry.type(), entry.bootIndicator() == 0x80);
    }
    std::sort(result.begin(), result.end());
    return result;
}
