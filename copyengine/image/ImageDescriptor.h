#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// What ImageDescriptor::getKind answers.
namespace ImageKind {
constexpr uint32_t Plain = 0; // no stream, or the first holds plain data
constexpr uint32_t Disk = 1; // gap and volume streams of a partitioned device
constexpr uint32_t Volume = 2; // one volume stream alone
}

// What the image lists show of one stored image.
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API ImageDescriptor : public Object {
public:
    ~ImageDescriptor() override;

    virtual Ref<String> getName() = 0;
    // Bytes of stored stream data.
    virtual uint64_t getDataSize() = 0;
    virtual uint32_t getKind() = 0;
    // 1 when a stream after the first asks for compression, else 0.
    virtual uint32_t isCompressed() = 0;
    // Day, month, year, hour, minute, second into out[0..5]; answers out (null
    // writes nothing).
    virtual uint32_t* getDate(uint32_t* out) = 0;
    // The source blocks the image spans, counted from block 0: its streams' source
    // extents, or (images without them) up to the highest block stored or the
    // end of the last volume's file system.
    virtual uint64_t getSourceSize() = 0;
    virtual bool isUnfinished() = 0;
    // Whether the image can be restored into a larger space; the sizes go to the
    // pointers that are not null.
    virtual bool getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks) = 0;
    virtual bool isPlainImage() = 0;
    // Every block of every stream's range is stored.
    virtual bool hasAllBlocks() = 0;
    // The blocks its creation could not read (stored, and restored, as zeros).
    virtual uint64_t getUnreadableBlocks() = 0;
    // Their index-th range as source blocks, ranges in block order; false past
    // the last.
    virtual bool getUnreadableRange(uint32_t index, uint64_t* first, uint64_t* last) = 0;
    // Every stream carries the digest of its data, which a restore checks before
    // its first write (images made before the digests came carry none).
    virtual bool isCheckable() = 0;
    // Where the last volume's file system ends (source blocks; 0 when unknown): a
    // restore writes no file system into less room, so a smaller target is refused.
    virtual uint64_t getFileSystemEnd() = 0;

protected:
    ImageDescriptor() = default;

    // Writes the three sizes to the pointers that are not null; answers result.
    static bool answerSizeLimits(bool result, uint64_t const sizes[3], uint64_t* minBlocks, uint64_t* upperBlocks,
                                 uint64_t* ceilingBlocks);
};
