#pragma once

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

private:
    StreamDescriptor();
    bool loadRecords(Ref<InStrm> const& stream);
    bool checkFields();
};
