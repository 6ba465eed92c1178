#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/BlockTally.h"
#include "copyengine/image/ImageReader.h"
#include "platform/blockdev/Sector.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// Reads a stored block-stream image through before anything is restored from it.
namespace ImageCheck {

// What the check learnt of one stream.
struct StreamFacts {
    // The blocks the stream delivers again later, whose last copy is the one to restore.
    BadRangeList repeated;
    // A volume stream's file system as its boot sector (the stream's first block)
    // gives its size, in blocks; 0 when it is none the engine knows.
    uint64_t fileSystemBlocks = 0;
    // That boot sector (zeros when the stream is no volume stream or lacks its
    // first block).
    uint8_t bootSector[Sector::bytes] = {};
};

struct Facts {
    // One per stream, in stream order.
    Ref<TList<StreamFacts>> streams = TList<StreamFacts>::create();
    // Every stream carries the digest of its data file (images written before the
    // digests came carry none: their data cannot be checked).
    bool checkable = false;
};

// True when the image is whole: its header is finished, lists every stream it
// planned and matches its records digest (when it has one); with source extents
// every stream carries its digest; the streams lie side by side from block 0
// without overlapping, each within its source extent; a volume stream starts
// where the partition table of the image's first stream puts a data partition;
// and each stream's data file reads to its end mark with the bytes, the digest
// and the blocks (each counted once, none beyond its highest) that its
// descriptor gives. Otherwise false with an ERROR line that says why.
COPYENGINE_API bool wholeImage(Ref<ImageReader> const& image, uint32_t blockSize, Facts& facts);

// The blocks a volume stream needs on a target from its start: its file system's
// own size, and at least up to its highest stored block.
COPYENGINE_API uint64_t neededBlocks(StreamDescriptor const& stream, StreamFacts const& facts);

// The restore's rule for a target of targetBlocks blocks: the index of the first
// volume stream whose needed blocks do not fit it from the stream's start, or
// noMisfit when every one fits.
constexpr uint32_t noMisfit = 0xFFFFFFFF;
COPYENGINE_API uint32_t firstMisfit(ImageHeader const& header, Facts const& facts, uint64_t targetBlocks);

}
