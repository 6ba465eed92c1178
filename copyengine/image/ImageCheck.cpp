#include "copyengine/image/ImageCheck.h"

#include "copyengine/DataBuffer.h"
#include "copyengine/FileSystemRoom.h"
#include "copyengine/LogLines.h"
#include "copyengine/image/BlockSink.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageBlockView.h"
#include "copyengine/image/ImageStreamPlan.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/StreamDigest.h"
#include "copyengine/image/StreamType.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/bootsector/FileSystemSize.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"
#include "runtime/String.h"

namespace {

bool refuse(char const* why, uint32_t stream)
{
    logText(LogLevel::Error, why);
    logHex(LogLevel::Error, "Image stream: ", stream);
    return false;
}

// Where the streams lie: side by side from block 0 in stream order, none past
// the 32-bit block numbers; without source extents (older images) at least in
// order and apart, each up to its highest block. An image of a device without
// partition table is its one volume stream. *total gets the blocks the streams
// span (0 when the extents are not recorded).
bool placedSideBySide(ImageHeader& header, uint64_t* total)
{
    uint32_t const streams = header.streams->count();
    *total = 0;
    if (streams == 0)
        return true;
    bool const extents = header.streams->get(0)->sourceExtent != 0;
    uint64_t next = 0;
    for (uint32_t k = 0; k < streams; ++k) {
        StreamDescriptor const& stream = *header.streams->get(k);
        if ((stream.sourceExtent != 0) != extents)
            return refuse("Image streams without their source extents", k);
        // The writer that records extents records every stream's digest.
        if (extents && !stream.hasDigest)
            return refuse("Image stream without its digest", k);
        if (stream.start < next || (extents && stream.start != next))
            return refuse(k == 0 ? "Image does not start at block 0" : "Image streams overlap or leave a gap", k);
        if (stream.streamType == StreamType::volume && k == 0 && streams > 1)
            return refuse("Volume stream in front of a partition table", k);
        next = stream.start + stream.areaBlocks();
        if (next > 0x100000000ull)
            return refuse("Image stream beyond block numbers", k);
    }
    if (extents)
        *total = next;
    return true;
}

// The data partitions of the image's partition table, as the image was cut.
Ref<TList<ImageStreamPlan::Area>> dataPartitions(Ref<ImageReader> const& image, uint32_t blockSize, uint64_t total)
{
    // An older image does not tell its source's size: every entry is taken.
    uint32_t const blocks = total == 0 || total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
    Ref<ImageBlockView> view = ImageBlockView::create(image, blockSize, blocks);
    Ref<Disk> disk = view ? Disk::createEngineView(Ref<BlockDev>(view), String::create()) : Ref<Disk>();
    if (!disk)
        return Ref<TList<ImageStreamPlan::Area>>();
    return ImageStreamPlan::dataAreas(*disk, total != 0 ? total : uint64_t(1) << 32);
}

// Each volume stream starts where the table carried in the first stream puts a
// data partition, so that the restored table and the restored volumes agree;
// with source extents, the volume streams are those partitions, one for one.
bool volumesWhereTheTablePutsThem(Ref<ImageReader> const& image, uint32_t blockSize, uint64_t total)
{
    ImageHeader& header = *image->header();
    uint32_t const streams = header.streams->count();
    if (streams == 0 || header.streams->get(0)->streamType == StreamType::volume)
        return true;
    Ref<TList<ImageStreamPlan::Area>> areas = dataPartitions(image, blockSize, total);
    if (!areas)
        return refuse("Out of memory", 0);
    uint32_t matched = 0;
    for (uint32_t k = 0; k < streams; ++k) {
        StreamDescriptor const& stream = *header.streams->get(k);
        if (stream.streamType != StreamType::volume)
            continue;
        bool found = false;
        for (uint32_t a = 0; a < areas->count() && !found; ++a) {
            ImageStreamPlan::Area const area = areas->get(a);
            found = area.start == stream.start && (total == 0 || area.size == stream.sourceExtent);
        }
        if (!found) {
            logHex(LogLevel::Error, "Volume stream start: ", stream.start);
            return refuse("Volume stream where the partition table has no partition", k);
        }
        ++matched;
    }
    if (total != 0 && matched != areas->count())
        return refuse("Partition of the table without its volume stream", 0);
    return true;
}

// Reads stream k through; its facts on success.
bool streamWhole(ImageReader& image, uint32_t k, uint32_t blockSize, ImageCheck::StreamFacts* facts, bool* digested)
{
    Ref<ImageStreamReader> stream = image.openStream(k);
    if (!stream)
        return refuse("Image stream missing", k);
    if (stream->isPlain())
        return refuse("Image stream is not a block stream", k);
    StreamDescriptor const& described = *image.header()->streams->get(k);
    HeapBuffer first(blockSize);
    Ref<TallySink> sink(first.bytes() ? new TallySink(blockSize, stream->getStart(), first.bytes()) : nullptr);
    Ref<BlockStreamReader> reader = sink ? BlockStreamReader::create(stream->getStart(), Ref<BlockSink>(sink))
                                         : Ref<BlockStreamReader>();
    if (!reader)
        return refuse("Out of memory", k);
    StreamDigest digest;
    uint64_t bytes = 0;
    for (;;) {
        Ref<DataBuffer> data;
        stream->getData(&data, InFilterBase::anyAmount);
        if (!data || data->position >= data->length) {
            stream->consume(0);
            break;
        }
        uint8_t const* const at = data->data + data->position;
        uint32_t const taken = reader->feed(data);
        digest.add(at, taken);
        stream->consume(taken);
        bytes += taken;
        if (reader->endSeen() || reader->stopped() || taken == 0)
            break;
    }
    if (sink->outOfMemory)
        return refuse("Out of memory", k);
    if (reader->stopped() || !reader->endSeen())
        return refuse("Image stream has no end mark", k);
    if (bytes != stream->getLength()) {
        logHex(LogLevel::Error, "Bytes announced: ", stream->getLength());
        logHex(LogLevel::Error, "Bytes found: ", bytes);
        return refuse("Image stream has the wrong length", k);
    }
    if (described.hasDigest && digest.value() != described.digest) {
        logHex(LogLevel::Error, "Digest recorded: ", described.digest);
        logHex(LogLevel::Error, "Digest found: ", digest.value());
        return refuse("Image stream data damaged", k);
    }
    *digested = described.hasDigest;
    if (sink->tally.distinct() != stream->getBlockCount()) {
        logHex(LogLevel::Error, "Blocks announced: ", stream->getBlockCount());
        logHex(LogLevel::Error, "Blocks found: ", sink->tally.distinct());
        return refuse("Image stream has the wrong block count", k);
    }
    if (sink->tally.distinct() > 0 && sink->tally.highest() - stream->getStart() > stream->getHighest())
        return refuse("Image stream holds blocks beyond its highest", k);
    facts->repeated = sink->tally.repeated();
    facts->fileSystemBlocks = stream->isVolume() && sink->haveKept
        ? FileSystemSize::fromBootSector(first.bytes(), blockSize)
        : 0;
    if (stream->isVolume() && sink->haveKept && blockSize >= Sector::bytes)
        Mem::copy(first.bytes(), facts->bootSector, Sector::bytes);
    return true;
}

}

namespace ImageCheck {

bool wholeImage(Ref<ImageReader> const& image, uint32_t blockSize, Facts& facts)
{
    if (!image || !image->hasHeader() || !facts.streams || blockSize == 0)
        return false;
    while (facts.streams->count() > 0)
        facts.streams->del(facts.streams->count() - 1);
    Ref<ImageHeader> const header = image->header();
    if (header->isUnfinished()) {
        logText(LogLevel::Error, "Image is unfinished");
        return false;
    }
    if (!header->recordsIntact()) {
        logText(LogLevel::Error, "Image records do not match their digest");
        return false;
    }
    uint64_t total = 0;
    if (!placedSideBySide(*header, &total))
        return false;
    uint32_t const streams = header->streams->count();
    bool checkable = streams > 0;
    for (uint32_t k = 0; k < streams; ++k) {
        StreamFacts stream;
        bool digested = false;
        if (!streamWhole(*image, k, blockSize, &stream, &digested))
            return false;
        checkable = checkable && digested;
        if (!facts.streams->ins(k, stream))
            return refuse("Out of memory", k);
    }
    // The table is read from the streams just found sound.
    if (!volumesWhereTheTablePutsThem(image, blockSize, total))
        return false;
    facts.checkable = checkable;
    return true;
}

uint64_t neededBlocks(StreamDescriptor const& stream, StreamFacts const& facts)
{
    uint64_t const stored = stream.blockCount > 0 ? stream.highestBlock + 1 : 0;
    return facts.fileSystemBlocks > stored ? facts.fileSystemBlocks : stored;
}

uint32_t firstMisfit(ImageHeader const& header, Facts const& facts, uint64_t targetBlocks)
{
    for (uint32_t k = 0; k < header.streams->count() && k < facts.streams->count(); ++k) {
        StreamDescriptor const& stream = *header.streams->get(k);
        if (stream.streamType == StreamType::volume
            && !FileSystemRoom::fits(stream.start, neededBlocks(stream, facts.streams->get(k)), targetBlocks))
            return k;
    }
    return noMisfit;
}

}
