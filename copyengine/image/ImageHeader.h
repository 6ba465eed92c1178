#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageDate.h"
#include "copyengine/image/Storable.h"
#include "copyengine/image/StreamDescriptor.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The header file of an image: its name, creator, comment and date, and the
// descriptors of its streams in stream order. The image writer and reader set and
// read the fields directly.
class COPYENGINE_API ImageHeader : public Storable {
public:
    static constexpr uint8_t magic[4] = { 'I', 'M', 'G', 'C' };
    static constexpr uint32_t version = 1;

    // Record tags of the header.
    static constexpr uint32_t tagName = 0;
    static constexpr uint32_t tagCreator = 1;
    static constexpr uint32_t tagComment = 2;
    static constexpr uint32_t tagDate = 4;
    static constexpr uint32_t tagStream = 5;
    // The number of streams the image is to hold (u32), written before the first
    // stream; a header with fewer streams is unfinished. Older images lack it.
    static constexpr uint32_t tagPlannedStreams = 8;
    // The digest of the stream descriptors (u32, see digestOfRecords), written
    // before the first stream. Older images lack it.
    static constexpr uint32_t tagRecordsDigest = 9;

    // A header for a new image with no streams, dated with the date and time of
    // its creation; empty Ref when memory is short.
    static Ref<ImageHeader> create(Ref<String> name, Ref<String> creator, Ref<String> comment, ImageDate date);
    // An empty header to load into: creator and comment empty strings, no name,
    // no streams, date unset.
    static Ref<ImageHeader> create();

    ~ImageHeader() override;

    // False when the stream took fewer bytes than the header has.
    bool store(Ref<OutStrm> out) override;
    // False, with an ERROR line, for a damaged header. The input may end at a
    // record boundary: the header then holds the records so far.
    bool load(Ref<InStrm> in) override;

    // True when any stream is unfinished: its descriptor carries the unfinished
    // record, or the header ends before the descriptor's end record; or when the
    // header holds fewer streams than were planned. Whoever lists
    // or restores the image must show or refuse it as unfinished: a load that
    // succeeds does not mean the image is whole.
    bool isUnfinished() const;

    // The StreamDigest of the planned stream count and, stream by stream, every
    // number of the descriptor: start, length, block count, type, highest block,
    // source extent, a byte of flags (1: has a digest, 2: unfinished), the data's
    // digest, the count of unreadable ranges and each range (without a digest: 0,
    // 0 and none, as the descriptor stores neither); u64, u32 and u8
    // little-endian, in that order.
    uint32_t digestOfRecords() const;
    // False when the header carries the records digest and the descriptors do not
    // match it; a header without it (older images) is taken as it is.
    bool recordsIntact() const;

    void addStream(Ref<StreamDescriptor> stream);
    // Removes the first stream of that name, if any.
    void removeStream(Ref<String> name);

    Ref<String> creator;
    Ref<String> comment;
    Ref<String> name;
    Ref<TList<Ref<StreamDescriptor>>> streams;
    ImageDate date;
    uint32_t plannedStreams = 0; // 0: not recorded
    // As loaded; store writes the digest of the records it stores.
    bool hasRecordsDigest = false;
    uint32_t recordsDigest = 0;

private:
    ImageHeader();
    bool loadRecords(Ref<InStrm> const& stream);
};
