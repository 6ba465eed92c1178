#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/UsedExtents.h"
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
        bool volume;
        // The blocks to store, rewound: the file system's used runs with usedOnly,
        // else every block of the area.
        Ref<UsedExtents> map;
        // What a used-areas image stores of it: a gap whole, a volume's used blocks.
        uint64_t usedBlocks;
    };

    // Empty when memory is short or the source has no blocks.
    static Ref<ImageStreamPlan> create(Ref<BlockDev> source, bool usedOnly);

    ~ImageStreamPlan() override;

    uint32_t count() const { return m_streams ? m_streams->count() : 0; }
    Stream get(uint32_t index) const { return m_streams->get(index); }
    // Whether the source was read as a partition table.
    bool partitioned() const { return m_partitioned; }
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
