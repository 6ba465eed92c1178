#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/Storable.h"
#include "copyengine/image/StreamFilter.h"
#include "copyengine/image/StreamType.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// One data stream of an image as the header file describes it. The image writer
// and reader set and read the fields directly.
class COPYENGINE_API StreamDescriptor : public Storable {
public:
    // Record tags of a descriptor.
    static constexpr uint32_t tagName = 0x1000;
    static constexpr uint32_t tagStart = 0x1001;
    static constexpr uint32_t tagLength = 0x1002;
    static constexpr uint32_t tagBlockCount = 0x1003;
    static constexpr uint32_t tagHighestBlock = 0x1004;
    static constexpr uint32_t tagFilter = 0x1005;
    static constexpr uint32_t tagStreamType = 0x1007;
    static constexpr uint32_t tagEnd = 0x1008;
    static constexpr uint32_t tagUnfinished = 0x1009;
    // Records that images written since checksums came carry, and older ones lack:
    // the blocks of the stream's area on the source (u64), the digest of its data
    // file (u32, see StreamDigest), and the blocks the creation could not read,
    // stored as zeros ({u64 first, u64 last} counted from start, ascending, apart).
    static constexpr uint32_t tagSourceExtent = 0x1010;
    static constexpr uint32_t tagDigest = 0x1011;
    static constexpr uint32_t tagUnreadable = 0x1012;
    static constexpr uint32_t unreadableRangeBytes = 16;

    // A new, unfinished stream with every number 0 and no filters; empty Ref when
    // memory is short.
    static Ref<StreamDescriptor> create(Ref<String> name);
    // The same without a name, to load into.
    static Ref<StreamDescriptor> create();

    ~StreamDescriptor() override;

    // False when the stream took fewer bytes than the descriptor has.
    bool store(Ref<OutStrm> out) override;
    // False, with an ERROR line, for a damaged descriptor. The input may end at a
    // record boundary: the fields read so far stay and the stream is unfinished.
    bool load(Ref<InStrm> in) override;

    void addFilter(Ref<StreamFilter> filter);

    uint64_t length;
    Ref<String> name;
    Ref<TList<Ref<StreamFilter>>> filters;
    uint64_t start;
    uint64_t blockCount;
    uint32_t streamType;
    uint64_t highestBlock;
    bool unfinished;
    // 0 when not recorded.
    uint64_t sourceExtent = 0;
    bool hasDigest = false;
    uint32_t digest = 0;
    // Counted from start.
    BadRangeList unreadable;

    // The blocks of the stream's area: its source extent, or for an image without
    // it the blocks up to the highest one stored.
    uint64_t areaBlocks() const { return sourceExtent != 0 ? sourceExtent : highestBlock + 1; }

private:
    StreamDescriptor();
    bool loadRecords(Ref<InStrm> const& stream);
    bool loadUnreadable(InStrm& in, uint32_t size);
    bool storeUnreadable(OutStrm& out);
    bool checkFields();
};
