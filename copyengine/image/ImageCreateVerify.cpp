// The verify pass of ImageCreateTask: every target's image is decoded again and
// compared with the source over the same streams and maps as the copy.
#include "copyengine/image/ImageCreateTask.h"

#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/PoolJob.h"
#include "copyengine/image/BlockBuffer.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/ImageCheck.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/StreamDecodeJob.h"
#include "runtime/Mem.h"

namespace {

// The decoded blocks of one stream of one image, in two halves: one is read while
// the decode job fills the other.
class StreamDecoder final : public Object {
public:
    static Ref<StreamDecoder> open(Ref<ImageReader> const& image, uint32_t index, uint32_t bytes, uint32_t blockSize,
                                   Ref<ThreadPool> const& pool)
    {
        if (!image || bytes < blockSize)
            return Ref<StreamDecoder>();
        Ref<StreamDecoder> decoder(new StreamDecoder());
        if (!decoder)
            return Ref<StreamDecoder>();
        decoder->m_pool = pool;
        decoder->m_halves[0] = BlockBuffer::create(bytes, blockSize);
        decoder->m_halves[1] = BlockBuffer::create(bytes, blockSize);
        decoder->m_job = Ref<StreamDecodeJob>(new StreamDecodeJob());
        decoder->m_scratch = Ref<DataBuffer>(new DataBuffer());
        Ref<StreamDecodeJob> job = decoder->m_job;
        if (!decoder->m_halves[0] || !decoder->m_halves[1] || !job || !job->isValid() || !decoder->m_scratch)
            return Ref<StreamDecoder>();
        decoder->m_input = image->openStream(index);
        decoder->m_reader = BlockStreamReader::create(0, Ref<BlockSink>(decoder->m_halves[0]));
        if (!decoder->m_input || !decoder->m_reader)
            return Ref<StreamDecoder>();
        job->input = decoder->m_input.get();
        job->reader = decoder->m_reader.get();
        decoder->fill(0);
        return decoder;
    }

    ~StreamDecoder() override { settle(); }

    // The next decoded blocks whose numbers follow one another, not consumed;
    // false once the stream has no further block.
    bool peek(uint8_t** data, uint64_t* first, uint32_t* count)
    {
        while (!m_halves[m_current]->peekRun(data, first, count)) {
            if (!advance())
                return false;
        }
        return true;
    }

    void take(uint32_t count)
    {
        uint64_t block;
        for (uint32_t i = 0; i < count; ++i)
            m_halves[m_current]->next(m_scratch, &block);
    }

    // Waits for a decode still running.
    void settle()
    {
        if (m_pending)
            m_job->wait();
        m_pending = false;
    }

private:
    StreamDecoder() = default;

    void fill(uint32_t half)
    {
        m_job->sink = m_halves[half].get();
        m_job->submit(m_pool);
        m_pending = true;
    }

    // Swaps the halves; false when nothing is left to decode.
    bool advance()
    {
        if (!m_pending) {
            if (m_job->ended)
                return false;
            fill(1 - m_current);
        }
        m_job->wait();
        m_pending = false;
        m_current = m_job->sink == m_halves[0].get() ? 0 : 1;
        if (!m_job->ended)
            fill(1 - m_current);
        return m_halves[m_current]->filledBlocks() > 0 || m_pending;
    }

    Ref<ThreadPool> m_pool;
    Ref<ImageStreamReader> m_input;
    Ref<BlockStreamReader> m_reader;
    Ref<BlockBuffer> m_halves[2];
    uint32_t m_current = 1; // the empty half until the first fill is in
    Ref<StreamDecodeJob> m_job;
    bool m_pending = false;
    Ref<DataBuffer> m_scratch;
};

// Compares one chunk of source blocks with one target's next decoded blocks:
// whole runs at once, block by block only after a run differs.
class ChunkVerifyJob final : public PoolJob {
public:
    StreamDecoder* decoder = nullptr;
    BadRangeList const* retried = nullptr;
    uint8_t const* source = nullptr;
    uint32_t blockSize = 0;
    uint64_t first = 0; // the chunk's first block, counted from the stream's start
    uint32_t count = 0; // blocks of the chunk
    uint32_t readable = 0; // blocks of the chunk the source gave
    uint32_t verifyErrors = 0;
    uint32_t verifyReadErrors = 0;

    void reset()
    {
        verifyErrors = 0;
        verifyReadErrors = 0;
    }

protected:
    void work() override
    {
        uint64_t position = first;
        uint64_t const end = first + count;
        while (position < end) {
            uint8_t* data;
            uint64_t block;
            uint32_t run;
            if (!decoder->peek(&data, &block, &run)) {
                // The image ends early: the blocks it lacks cannot be read back.
                uint64_t const readableEnd = first + readable;
                if (position < readableEnd)
                    verifyReadErrors += uint32_t(readableEnd - position);
                return;
            }
            if (block != position) {
                ++verifyReadErrors;
                compare(data, position, 1);
                decoder->take(1);
                ++position;
                continue;
            }
            uint32_t const part = uint32_t(run < end - position ? run : end - position);
            compare(data, position, part);
            decoder->take(part);
            position += part;
        }
    }

private:
    void compare(uint8_t const* data, uint64_t position, uint32_t blocks)
    {
        // Blocks past the readable part were counted when the source fell short.
        uint64_t const readableEnd = first + readable;
        if (position >= readableEnd)
            return;
        if (position + blocks > readableEnd)
            blocks = uint32_t(readableEnd - position);
        uint8_t const* expected = source + (position - first) * blockSize;
        bool const skipSome = retried && retried->overlaps(position, blocks);
        if (!skipSome && Mem::equal(data, expected, blocks * blockSize))
            return;
        for (uint32_t i = 0; i < blocks; ++i) {
            // Its first copy holds what the failed read left; the retried copy
            // follows at the stream's end.
            if (retried && retried->overlaps(position + i, 1))
                continue;
            if (!Mem::equal(data + i * blockSize, expected + i * blockSize, blockSize))
                ++verifyErrors;
        }
    }
};

}

void ImageCreateTask::checkImages(TList<Ref<ImageReader>> const& images, uint32_t blockSize)
{
    for (uint32_t t = 0; t < images.count(); ++t) {
        ImageCheck::Facts facts;
        bool const whole = ImageCheck::wholeImage(images.get(t), blockSize, facts);
        // Nor would a restore onto a disk of the source's size take a file system
        // that claims more blocks than the source has.
        uint32_t const misfit = whole ? ImageCheck::firstMisfit(*images.get(t)->header(), facts, m_source->blockCount())
                                      : ImageCheck::noMisfit;
        if (whole && misfit == ImageCheck::noMisfit)
            continue;
        logHex(LogLevel::Error, "Image a restore would refuse, on target: ", t);
        m_imageRefused.store(true);
        if (misfit == ImageCheck::noMisfit) {
            target(t)->verifyErrors.fetch_add(1);
            continue;
        }
        // No block differs: the source itself is at fault, and the task says so.
        logHex(LogLevel::Error, "Image stream: ", misfit);
        logText(LogLevel::Error, "File system larger than the source itself: no disk of its size takes the image");
        m_sourceInconsistent.store(true);
    }
}

bool ImageCreateTask::verifyPass()
{
    uint32_t const targets = targetCount();
    for (uint32_t t = 0; t < targets; ++t) {
        if (target(t)->errorCode.load() != 0)
            return false;
    }
    Ref<BlockDev> source = GuardedBlockDev::create(m_source, false);
    Ref<TList<Ref<ImageReader>>> images = TList<Ref<ImageReader>>::create();
    Ref<ImageStreamPlan> plan = m_plan;
    if (plan)
        plan->rewind();
    Ref<TList<Ref<StreamDecoder>>> decoders = TList<Ref<StreamDecoder>>::create();
    Ref<TList<Ref<ChunkVerifyJob>>> jobs = TList<Ref<ChunkVerifyJob>>::create();
    if (!source || !images || !plan || !decoders || !jobs)
        return false;
    for (uint32_t t = 0; t < targets; ++t) {
        Ref<ImageAccessor> accessor = m_accessors->get(t);
        Ref<ChunkVerifyJob> job(new ChunkVerifyJob());
        if (!job || !job->isValid() || !jobs->ins(t, job))
            return false;
        if (!images->ins(t, accessor ? accessor->openImage(m_name) : Ref<ImageReader>()))
            return false;
    }
    Ref<ThreadPool> pool = m_settings->getOverlapIo() ? ThreadPool::create(2 * targets) : Ref<ThreadPool>();

    uint32_t const blockSize = source->blockSize();
    checkImages(*images, blockSize);
    uint32_t const bufferBytes = m_settings->getBufferBytes();
    uint32_t const chunkBlocks = blockSize ? m_sourceBuffer->size() / blockSize : 0;
    uint8_t const* const chunk = m_sourceBuffer->address(0);
    uint32_t const windowOffset = m_sourceBuffer->offset();
    bool ok = chunkBlocks > 0 && chunk;

    for (uint32_t k = 0; k < plan->count() && ok; ++k) {
        ImageStreamPlan::Stream const stream = plan->get(k);
        Ref<CharPrinter> printer = logLine(LogLevel::Info);
        (printer << "Verifying stream no. ")->hex() << k;
        printer->endl();
        BadRangeList const retried = retriedRanges(k);
        decoders = TList<Ref<StreamDecoder>>::create();
        for (uint32_t t = 0; t < targets && ok && decoders; ++t) {
            Ref<StreamDecoder> decoder = StreamDecoder::open(images->get(t), k, bufferBytes, blockSize, pool);
            ok = decoder && decoders->ins(t, decoder);
            if (!decoder)
                target(t)->verifyReadErrors.fetch_add(1);
        }
        ok = ok && decoders;

        uint32_t run[2];
        while (ok && stream.map->next(run)) {
            for (uint64_t s = run[0]; ok && s <= run[1];) {
                if (checkpoint()) {
                    ok = false;
                    break;
                }
                uint64_t const left = uint64_t(run[1]) - s + 1;
                uint32_t const count = uint32_t(left < chunkBlocks ? left : chunkBlocks);
                uint32_t got = source->readShared(uint32_t(stream.start + s), count, windowOffset);
                if (got > count)
                    got = count;
                if (got < count) {
                    m_readErrors.fetch_add(count - got);
                    for (uint32_t t = 0; t < targets; ++t)
                        target(t)->verifyErrors.fetch_add(count - got);
                }
                m_chunkCounter.fetch_add(1);
                m_bufferBlocks.store(count);
                for (uint32_t t = 0; t < targets; ++t) {
                    Ref<ChunkVerifyJob> job = jobs->get(t);
                    job->reset();
                    job->decoder = decoders->get(t).get();
                    job->retried = &retried;
                    job->source = chunk;
                    job->blockSize = blockSize;
                    job->first = s;
                    job->count = count;
                    job->readable = got;
                    job->submit(pool);
                }
                for (uint32_t t = 0; t < targets; ++t) {
                    Ref<ChunkVerifyJob> job = jobs->get(t);
                    job->wait();
                    TargetCounters* const counters = target(t);
                    counters->verifyErrors.fetch_add(job->verifyErrors);
                    counters->verifyReadErrors.fetch_add(job->verifyReadErrors);
                }
                m_blocksDone.fetch_add(count);
                s += count;
            }
        }

        // What follows the map's blocks: the copies that the retry pass read.
        for (uint32_t t = 0; t < targets && ok; ++t) {
            Ref<StreamDecoder> decoder = decoders->get(t);
            uint8_t* data;
            uint64_t first;
            uint32_t count;
            while (decoder->peek(&data, &first, &count)) {
                for (uint32_t i = 0; i < count; ++i) {
                    if (!retried.overlaps(first + i, 1)) {
                        target(t)->verifyReadErrors.fetch_add(1);
                        continue;
                    }
                    if (source->readShared(uint32_t(stream.start + first + i), 1, windowOffset) != 1
                        || !Mem::equal(data + i * blockSize, chunk, blockSize))
                        target(t)->verifyErrors.fetch_add(1);
                }
                decoder->take(count);
            }
        }
        for (uint32_t t = 0; t < decoders->count(); ++t)
            decoders->get(t)->settle();
    }
    if (pool)
        pool->shutdown();
    return ok;
}
