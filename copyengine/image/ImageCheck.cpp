#include "copyengine/image/ImageCheck.h"

#include "copyengine/DataBuffer.h"
#include "copyengine/LogLines.h"
#include "copyengine/image/BlockSink.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageStreamReader.h"

bool BlockTally::add(uint64_t first, uint32_t count)
{
    if (count == 0)
        return true;
    uint64_t const last = first + count - 1;
    bool whole = true;
    if (seen(first)) {
        uint64_t const againLast = last < m_highest ? last : m_highest;
        // Targets hold 32-bit block numbers: nothing beyond is restored.
        if (againLast <= 0xFFFFFFFFu)
            whole = m_repeated.insert(uint32_t(first), uint32_t(againLast), 0);
        else if (first <= 0xFFFFFFFFu)
            whole = m_repeated.insert(uint32_t(first), 0xFFFFFFFFu, 0);
    }
    if (!m_any || last > m_highest) {
        uint64_t const fresh = m_any && first <= m_highest ? last - m_highest : count;
        m_distinct += fresh;
        m_highest = last;
        m_any = true;
    }
    return whole;
}

namespace {

// Takes every block, keeps none: only their numbers are tallied.
class TallySink final : public BlockSink {
public:
    explicit TallySink(uint32_t blockSize)
        : m_blockSize(blockSize)
    {
    }

    bool put(uint64_t block, Ref<InStrm> data) override
    {
        uint8_t scratch[512];
        for (uint32_t left = m_blockSize; left > 0;) {
            uint32_t const part = left < sizeof scratch ? left : uint32_t(sizeof scratch);
            if (data->read(scratch, part) != part)
                return false;
            left -= part;
        }
        if (!tally.add(block, 1))
            outOfMemory = true;
        return true;
    }
    uint32_t blockSize() override { return m_blockSize; }

    BlockTally tally;
    bool outOfMemory = false;

private:
    uint32_t m_blockSize;
};

bool refuse(char const* why, uint32_t stream)
{
    logText(LogLevel::Error, why);
    logHex(LogLevel::Error, "Image stream: ", stream);
    return false;
}

}

namespace ImageCheck {

bool wholeImage(ImageReader& image, uint32_t blockSize, Ref<TList<BadRangeList>> const& repeated)
{
    if (!image.hasHeader() || !repeated || blockSize == 0)
        return false;
    Ref<ImageHeader> const header = image.header();
    if (header->isUnfinished()) {
        logText(LogLevel::Error, "Image is unfinished");
        return false;
    }
    uint32_t const streams = header->streams->count();
    for (uint32_t k = 0; k < streams; ++k) {
        Ref<ImageStreamReader> stream = image.openStream(k);
        if (!stream)
            return refuse("Image stream missing", k);
        if (stream->isPlain())
            return refuse("Image stream is not a block stream", k);
        Ref<TallySink> sink(new TallySink(blockSize));
        Ref<BlockStreamReader> reader = sink ? BlockStreamReader::create(stream->getStart(), Ref<BlockSink>(sink))
                                             : Ref<BlockStreamReader>();
        if (!reader)
            return refuse("Out of memory", k);
        uint64_t bytes = 0;
        for (;;) {
            Ref<DataBuffer> data;
            stream->getData(&data, InFilterBase::anyAmount);
            if (!data || data->position >= data->length) {
                stream->consume(0);
                break;
            }
            uint32_t const taken = reader->feed(data);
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
        if (sink->tally.distinct() != stream->getBlockCount()) {
            logHex(LogLevel::Error, "Blocks announced: ", stream->getBlockCount());
            logHex(LogLevel::Error, "Blocks found: ", sink->tally.distinct());
            return refuse("Image stream has the wrong block count", k);
        }
        if (!repeated->ins(k, sink->tally.repeated()))
            return refuse("Out of memory", k);
    }
    return true;
}

}
