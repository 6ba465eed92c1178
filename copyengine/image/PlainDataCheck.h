#pragma once

#include "copyengine/image/StreamDigest.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// Follows a plain image's data file as the copy that restores it reads it, so
// that what reaches the targets is what the image's digest covers: the blocks go
// into the digest in order, and once the last chunk is read the digest must be
// the recorded one, before that chunk is written. Blocks the copy does not read
// (between its ranges, past its targets' ends) are read here for the digest
// alone. A block the copy reads a second time cannot be checked against the
// digest (the copy's ranges of a plain image do not overlap). Anything else
// stops the copy with ImageError::Damaged.
class PlainDataCheck : public KeenmoveJob::ReadHandler {
public:
    // The data file of `blocks` blocks whose digest the image records.
    PlainDataCheck(Ref<BlockDev> const& file, uint32_t blocks, uint32_t digest);

    uint32_t onChunkRead(KeenmoveJob& job, uint32_t start, uint32_t count, uint8_t const* bytes, bool last) override;

private:
    // The file's blocks from the next one up to end, read here into the digest.
    bool readUpTo(uint32_t end);
    void take(uint8_t const* bytes, uint32_t count);
    uint32_t damaged(char const* why);

    Ref<BlockDev> m_file;
    uint32_t m_blocks;
    uint32_t m_recorded;
    StreamDigest m_digest;
    // The block the digest goes on with.
    uint32_t m_next = 0;
};
