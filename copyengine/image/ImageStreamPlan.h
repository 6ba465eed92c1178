#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/UsedExtents.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// How an image cuts its source into streams, in block order: with a partition
// table, the areas outside the data partitions (gap streams, stored whole) and
// one volume stream per data partition; without one, a single stream over the
// whole device. Each stream's map numbers its blocks from the stream's start.
class COPYENGINE_API ImageStreamPlan : public Object {
public:
    struct Stream {
        uint64_t start;
        uint64_t end; // inclusive
        // The blocks of the area on the source: the partition's or the device's,
        // or the gap's; the streams' areas lie side by side from block 0.
        uint64_t extent;
        bool volume;
        // The blocks to store, rewound: the file system's used runs with usedOnly,
        // else every block of the area.
        Ref<UsedExtents> map;
        // What a used-areas image stores of it: a gap whole, a volume's used blocks.
        uint64_t usedBlocks;
    };

    // A data partition of a table as an image cuts its source.
    struct Area {
        uint32_t start;
        uint32_t size;
        Ref<Partition> partition;
    };

    // Empty when memory is short or the source has no blocks.
    static Ref<ImageStreamPlan> create(Ref<BlockDev> source, bool usedOnly);
    // The primary and logical partitions of the table that hold blocks and end
    // within blockCount, in block order; an entry that overlaps the one before is
    // left out (its blocks are stored with it), and so is one from block 0, which
    // shares its first block with the table (its blocks are stored whole with the
    // table's). Empty when memory is short.
    static Ref<TList<Area>> dataAreas(Disk& disk, uint64_t blockCount);

    ~ImageStreamPlan() override;

    uint32_t count() const { return m_streams ? m_streams->count() : 0; }
    Stream get(uint32_t index) const { return m_streams->get(index); }
    // Whether the source was read as a partition table.
    bool partitioned() const { return m_partitioned; }
    // Every stream's map back at its first run, for one more pass over the same
    // plan (the file systems are read once).
    void rewind();
    // The sum of usedBlocks.
    uint64_t usedBlocks() const;
    // What a used-areas image of the source is expected to store: usedBlocks and
    // half a percent of margin.
    uint64_t estimatedBlocks() const
    {
        uint64_t const used = usedBlocks();
        return used + used / 200;
    }

private:
    ImageStreamPlan();
    bool addGap(Ref<BlockDev> const& source, uint64_t first, uint64_t last);
    bool addVolume(Ref<BlockDev> const& volumeDevice, uint64_t start, uint64_t size, bool usedOnly, bool probe);

    Ref<TList<Stream>> m_streams;
    bool m_partitioned = false;
};
