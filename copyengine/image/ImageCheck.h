#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageReader.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// Counts the blocks of one stream as they are decoded. A block that comes again
// (a deferred-error image stores a retried block a second time, after the copy
// pass's blocks) counts once; its copies are recorded as repeated.
class COPYENGINE_API BlockTally {
public:
    // Whether a block of this number came before.
    bool seen(uint64_t block) const { return m_any && block <= m_highest; }
    // A run of consecutive blocks as decoded. False when memory is short.
    bool add(uint64_t first, uint32_t count);
    uint64_t distinct() const { return m_distinct; }
    BadRangeList const& repeated() const { return m_repeated; }

private:
    bool m_any = false;
    uint64_t m_highest = 0;
    uint64_t m_distinct = 0;
    BadRangeList m_repeated;
};

// Reads a stored block-stream image through before anything is restored from it.
namespace ImageCheck {

// True when the image is whole: its header is finished and lists every stream it
// planned, and each stream's data file reads to its end mark with the bytes and
// the blocks (each counted once) that its descriptor gives. Otherwise false with
// an ERROR line that says why. repeated gets one entry per stream: the blocks the
// stream delivers again later, whose last copy is the one to restore.
COPYENGINE_API bool wholeImage(ImageReader& image, uint32_t blockSize, Ref<TList<BadRangeList>> const& repeated);

}
