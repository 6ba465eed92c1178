#pragma once

#include "copyengine/image/StreamDigest.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

class BlockRangeSet;

// Follows a plain image's data file as the copy that restores it reads it, so
// that what reaches the targets is what the image's digest covers: the blocks go
// into the digest in order, and once the last chunk is read the digest must be
// the recorded one, before that chunk is written. Blocks the copy does not read
// (between its ranges, past its targets' ends) are read here for the digest
// alone; a block the copy reads a second time must be as it was the first time.
// Anything else stops the copy with ImageError::Damaged.
class PlainDataCheck : public KeenmoveJob::ReadHandler {
public:
    // The most blocks the copy may read twice (each keeps a digest of its own).
    static constexpr uint32_t maxTwiceRead = 0x100000;

    // The data file of `blocks` blocks whose digest the image records.
    PlainDataCheck(Ref<BlockDev> const& file, uint32_t blocks, uint32_t digest);
    ~PlainDataCheck() override;

    uint32_t onChunkRead(KeenmoveJob& job, uint32_t start, uint32_t count, uint8_t const* bytes, bool last) override;

private:
    // A stretch of blocks that the copy reads twice; their digests stand in
    // m_blockDigests stretch after stretch.
    struct Twice {
        uint32_t first;
        uint32_t count;
    };

    // From the plan: the blocks read twice, with room for their digests.
    bool findTwiceRead(BlockRangeSet const& plan);
    // The digest slot of a block read twice, or noSlot.
    uint32_t slotOf(uint32_t block) const;
    // The file's blocks from the next one up to end, read here into the digest.
    bool readUpTo(uint32_t end);
    void take(uint32_t block, uint8_t const* bytes, uint32_t count);
    bool checkAgain(uint32_t block, uint8_t const* bytes, uint32_t count) const;
    uint32_t damaged(char const* why);

    Ref<BlockDev> m_file;
    uint32_t m_blocks;
    uint32_t m_recorded;
    StreamDigest m_digest;
    // The block the digest goes on with.
    uint32_t m_next = 0;
    bool m_planned = false;
    Ref<TList<Twice>> m_twice;
    uint32_t* m_blockDigests = nullptr;
};
