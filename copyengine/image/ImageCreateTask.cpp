#include "copyengine/image/ImageCreateTask.h"

#include "copyengine/FileSystemRoom.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/PoolJob.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/RangeExtents.h"

namespace {

// The next chunk of block-stream bytes into a buffer.
class BlockFillJob final : public PoolJob {
public:
    void prepare(BlockStreamWriter* producer, MemBufferStream* buffer)
    {
        m_producer = producer;
        m_buffer = buffer;
        bytes = 0;
    }

    uint32_t bytes = 0;

protected:
    void work() override
    {
        m_buffer->position = 0;
        bytes = m_producer->produce(Ref<OutStrm>(m_buffer), m_buffer->capacity);
    }

private:
    BlockStreamWriter* m_producer = nullptr;
    MemBufferStream* m_buffer = nullptr;
};

// Bytes to one stream of one target; a partial write is continued until all bytes
// are taken or a write takes nothing. Run again after a failure, it goes on from
// where it stopped.
class StreamWriteJob final : public PoolJob {
public:
    StreamWriteJob(ImageStreamWriter* stream, uint32_t target)
        : target(target)
        , m_stream(stream)
    {
    }
    void prepare(uint8_t const* data, uint32_t count)
    {
        m_data = data;
        m_count = count;
        m_done = 0;
        failed = false;
    }

    uint32_t const target;
    bool failed = false;

protected:
    void work() override
    {
        while (m_done < m_count) {
            uint32_t const taken = m_stream->write(m_data + m_done, m_count - m_done);
            if (taken == 0)
                break;
            m_done += taken;
        }
        failed = m_done < m_count;
    }

private:
    ImageStreamWriter* m_stream;
    uint8_t const* m_data = nullptr;
    uint32_t m_count = 0;
    uint32_t m_done = 0;
};

}

struct ImageCreateTask::Context {
    Ref<BlockDev> source; // read-only
    Ref<TList<Ref<ImageWriter>>> writers;
    bool deferErrors = false;
    Ref<ThreadPool> pool;
    Ref<TList<DeferredStream>> deferred;

    ~Context()
    {
        if (pool)
            pool->shutdown();
    }
};

ImageCreateTask::ImageCreateTask(Ref<BlockDev> const& source, Ref<PMemWindow> const& sourceBuffer,
                                 Ref<TList<Ref<ImageAccessor>>> const& accessors, Ref<BackupSettings> const& settings)
    : ImageCopyTaskBase(accessors->count())
    , m_source(source)
    , m_sourceBuffer(sourceBuffer)
    , m_accessors(accessors)
    , m_settings(settings)
    , m_retried(TList<DeferredStream>::create())
{
}

ImageCreateTask::~ImageCreateTask() = default;

Ref<ImageCreateTask> ImageCreateTask::create(Ref<BlockDev> source, Ref<PMemWindow> sourceBuffer,
                                             Ref<TList<Ref<ImageAccessor>>> accessors, Ref<BackupSettings> settings)
{
    if (!source || !sourceBuffer || !accessors || accessors->count() == 0 || !settings)
        return Ref<ImageCreateTask>();
    Ref<ImageCreateTask> task(new ImageCreateTask(source, sourceBuffer, accessors, settings));
    if (!task || !task->m_retried || task->targetCount() != accessors->count())
        return Ref<ImageCreateTask>();
    // The data files are written in chunks of the copy's buffer.
    for (uint32_t i = 0; i < accessors->count(); ++i) {
        if (accessors->get(i))
            accessors->get(i)->setTransferBytes(settings->getBufferBytes());
    }
    return task;
}

bool ImageCreateTask::getVerify()
{
    return m_settings && m_settings->getVerify();
}

uint32_t ImageCreateTask::getBufferBytes()
{
    return m_settings ? m_settings->getBufferBytes() : 0;
}

bool ImageCreateTask::isVerified()
{
    return ImageCopyTaskBase::isVerified() && !m_imageRefused.load() && !m_sourceInconsistent.load();
}

uint32_t ImageCreateTask::getErrorCode()
{
    uint32_t const code = ImageCopyTaskBase::getErrorCode();
    if (code == 0 && m_sourceInconsistent.load())
        return CopyError::ImageOfInconsistentSource;
    return code;
}

void ImageCreateTask::run()
{
    m_state.store(SettingUp);
    m_name = m_settings->getName();
    // The image is made all the same: it holds what the source holds.
    if (FileSystemRoom::misfitsOn(*m_source, nullptr, m_source->blockCount(), nullptr, 0) > 0) {
        logText(LogLevel::Error,
                "File system larger than the source itself (the source is inconsistent): no disk of "
                "its size takes the image");
        m_sourceInconsistent.store(true);
    }
    uint64_t total = m_source->blockCount();
    m_plan = ImageStreamPlan::create(m_source, m_settings->getUsedOnly());
    if (m_settings->getUsedOnly() && m_plan)
        total = m_plan->estimatedBlocks();
    m_totalBlocks.store(uint32_t(total));
    m_blocksDone.store(0);
    m_state.store(CopyPass);
    bool const ok = copyPass();
    // The total was an estimate of the used blocks: once everything is stored,
    // the blocks stored are the total (and what the verify pass reads back).
    if (ok)
        m_totalBlocks.store(m_blocksDone.load());
    if (m_settings->getVerify() && ok) {
        m_blocksDone.store(0);
        m_readErrors.store(0);
        m_state.store(VerifyPass);
        verifyPass();
    }
    m_copyDone.store(ok);
    // Released before the task reports its end: the targets' caches write back as
    // their accessors go, so the images are whole once the task is finished.
    m_plan.release();
    m_source->attach(Ref<PMem>());
    m_source.release();
    m_accessors.release();
    m_sourceBuffer.release();
    m_state.store(Ended);
}

Ref<BlockStreamWriter> ImageCreateTask::producer(Context& context, Ref<UsedExtents> const& map, uint64_t start,
                                                 uint32_t errorMode)
{
    return BlockStreamWriter::create(context.source, map, start, m_sourceBuffer, errorMode);
}

bool ImageCreateTask::openWriters(Context& context)
{
    uint64_t const total = m_totalBlocks.load();
    uint64_t const needed = total + total / 200;
    bool ok = true;
    for (uint32_t i = 0; i < m_accessors->count(); ++i) {
        Ref<ImageAccessor> accessor = m_accessors->get(i);
        Ref<ImageWriter> writer;
        // Never written over: the old image's data files would stay behind, and
        // the old image be lost.
        if (accessor && accessor->openImage(m_name)) {
            logText(LogLevel::Error, "Image already exists");
            target(i)->errorCode.store(ImageError::Exists);
        } else {
            // The image's folder and files are made from here on.
            if (accessor)
                markTargetTouched();
            writer = accessor ? accessor->createImage(m_name, m_settings->getCompression()) : Ref<ImageWriter>();
            if (!writer) {
                logText(LogLevel::Error, "The images folder could not be made");
                target(i)->errorCode.store(ImageError::NoFolder);
            } else if (writer->getFreeBlocks() < needed) {
                logText(LogLevel::Error, "Not enough free space on target(s)");
                target(i)->errorCode.store(ImageError::NoSpace);
            }
        }
        if (!context.writers->ins(context.writers->count(), writer))
            return false;
        if (target(i)->errorCode.load() != 0)
            ok = false;
    }
    return ok;
}

bool ImageCreateTask::copyPass()
{
    Context context;
    context.source = GuardedBlockDev::create(m_source, false);
    context.writers = TList<Ref<ImageWriter>>::create();
    context.deferred = TList<DeferredStream>::create();
    context.deferErrors = m_settings->getDeferErrors();
    if (m_settings->getOverlapIo())
        context.pool = ThreadPool::create(targetCount() + 1);
    if (!context.source || !context.writers || !context.deferred) {
        target(0)->errorCode.store(ImageError::Storage);
        return false;
    }
    if (!openWriters(context))
        return false;

    Ref<ImageStreamPlan> plan = m_plan;
    if (!plan)
        return false;
    plan->rewind();
    if (!plan->partitioned())
        m_totalBlocks.store(uint32_t(m_settings->getUsedOnly() ? plan->usedBlocks() : m_source->blockCount()));
    // An image that ends with fewer streams (a cancel between two, a stream that
    // could not be added here) lists and restores as unfinished.
    for (uint32_t i = 0; i < context.writers->count(); ++i) {
        Ref<ImageWriter> writer = context.writers->get(i);
        if (writer && !writer->planStreams(plan->count()))
            target(i)->errorCode.store(ImageError::Storage);
    }
    bool ok = true;
    for (uint32_t i = 0; i < plan->count() && ok && !Thd::cancelled(); ++i)
        ok = writeStream(context, i, plan->get(i));
    retryPass(context);
    return ok && !Thd::cancelled();
}

bool ImageCreateTask::writeStream(Context& context, uint32_t index, ImageStreamPlan::Stream const& stream)
{
    uint32_t const errorMode = context.deferErrors ? BlockStreamWriter::recordBadRanges
                                                   : BlockStreamWriter::retryByHalves;
    Ref<BlockStreamWriter> blocks = producer(context, stream.map, stream.start, errorMode);
    StreamTargets streams { TList<Ref<ImageStreamWriter>>::create(), TList<uint32_t>::create() };
    if (!blocks || !streams.writers || !streams.targets)
        return false;
    // With deferred errors the end header waits: blocks of the retry pass follow.
    if (context.deferErrors)
        blocks->holdEndHeader();
    for (uint32_t i = 0; i < context.writers->count(); ++i) {
        Ref<ImageWriter> writer = context.writers->get(i);
        if (!writer)
            continue;
        Ref<ImageStreamWriter> streamWriter = writer->addStream(stream.start, stream.volume);
        if (!streamWriter) {
            target(i)->errorCode.store(ImageError::Storage);
            continue;
        }
        streamWriter->setSourceExtent(stream.extent);
        streams.writers->ins(streams.writers->count(), streamWriter);
        streams.targets->ins(streams.targets->count(), i);
    }
    if (streams.writers->count() == 0)
        return false;

    bool complete = false;
    bool const ok = copyLoop(context, blocks, streams, &complete);
    for (uint32_t s = 0; s < streams.writers->count(); ++s) {
        streams.writers->get(s)->setBlockCount(blocks->blocksWritten());
        streams.writers->get(s)->setHighest(blocks->highestBlock());
    }
    // A stream cut short by a cancel stays unfinished.
    if (!complete)
        return ok;
    if (context.deferErrors && blocks->badRanges().count() > 0) {
        DeferredStream record { streams, index, stream.start, stream.end, blocks->badRanges() };
        context.deferred->ins(context.deferred->count(), record);
        return ok;
    }
    if (context.deferErrors) {
        // Nothing to retry: the held end header goes out now.
        Ref<RangeExtents> none = RangeExtents::create(BadRangeList());
        Ref<BlockStreamWriter> end = none ? producer(context, Ref<UsedExtents>(none), stream.start, errorMode)
                                          : Ref<BlockStreamWriter>();
        if (!end)
            return false;
        copyLoop(context, end, streams, &complete);
        if (!complete)
            return ok;
    }
    for (uint32_t s = 0; s < streams.writers->count(); ++s) {
        streams.writers->get(s)->setUnreadable(blocks->zeroedRanges());
        streams.writers->get(s)->finish();
    }
    return ok;
}

bool ImageCreateTask::copyLoop(Context& context, Ref<BlockStreamWriter> const& producer, StreamTargets const& streams,
                               bool* complete)
{
    *complete = false;
    uint32_t const count = streams.writers->count();
    if (count == 0)
        return false;
    uint32_t const bufferBytes = m_settings->getBufferBytes();
    Ref<MemBufferStream> a(new MemBufferStream(bufferBytes));
    Ref<MemBufferStream> b(new MemBufferStream(bufferBytes));
    Ref<BlockFillJob> fill(new BlockFillJob());
    Ref<TList<Ref<StreamWriteJob>>> writes = TList<Ref<StreamWriteJob>>::create();
    if (!a || !b || a->capacity == 0 || b->capacity == 0 || !fill || !fill->isValid() || !writes)
        return false;
    for (uint32_t s = 0; s < count; ++s) {
        Ref<StreamWriteJob> job(new StreamWriteJob(streams.writers->get(s).get(), streams.targets->get(s)));
        if (!job || !job->isValid() || !writes->ins(s, job))
            return false;
    }
    uint32_t const blockSize = m_source->blockSize();
    uint32_t const startDone = m_blocksDone.load();
    uint32_t const startReadErrors = m_readErrors.load();

    // A failed write holds the copy: the task pauses until the user resumes (the
    // write is tried again) or cancels. False when a cancel left bytes unwritten.
    auto waitWrites = [&] {
        bool whole = true;
        for (uint32_t s = 0; s < count; ++s) {
            Ref<StreamWriteJob> job = writes->get(s);
            job->wait();
            while (job->failed) {
                TargetCounters* counters = target(job->target);
                // Paused before the code shows: a resume that answers the code
                // finds the task paused and is never lost.
                pause();
                counters->errorCode.store(ImageError::WriteWaits);
                if (checkpoint()) {
                    whole = false;
                    break;
                }
                counters->errorCode.store(0);
                job->submit(Ref<ThreadPool>());
                job->wait();
            }
        }
        return whole;
    };

    fill->prepare(producer.get(), a.get());
    fill->submit(context.pool);
    bool issued = false;
    bool cut = false;
    for (;;) {
        fill->wait();
        uint32_t const got = fill->bytes;
        // Nothing may follow a chunk that was never written.
        if (issued && !waitWrites()) {
            cut = true;
            break;
        }
        for (uint32_t s = 0; s < count; ++s) {
            writes->get(s)->prepare(a->data, got);
            writes->get(s)->submit(context.pool);
        }
        issued = true;
        if (got > 0) {
            fill->prepare(producer.get(), b.get());
            fill->submit(context.pool);
            Ref<MemBufferStream> swap = a;
            a = b;
            b = swap;
        }
        m_blocksDone.store(startDone + uint32_t(producer->blocksWritten()));
        m_readErrors.store(startReadErrors + producer->unreadable());
        if (blockSize)
            m_bufferBlocks.store(got / blockSize);
        m_chunkCounter.fetch_add(1);
        if (got == 0) {
            *complete = true;
            break;
        }
        if (checkpoint()) {
            // What this fill produces is never written: the stream stays cut.
            fill->wait();
            break;
        }
    }
    if (!cut && !waitWrites())
        *complete = false;
    return true;
}

void ImageCreateTask::retryPass(Context& context)
{
    uint32_t const records = context.deferred->count();
    if (records == 0)
        return;
    uint32_t const keptTotal = m_totalBlocks.load();
    uint32_t const keptDone = m_blocksDone.load();
    m_state.store(RetryPass);
    m_readErrors.store(0);
    m_blocksDone.store(0);
    uint64_t total = 0;
    for (uint32_t r = 0; r < records; ++r)
        total += context.deferred->get(r).failed.totalBlocks();
    m_totalBlocks.store(uint32_t(total));
    for (uint32_t r = 0; r < records && !Thd::cancelled(); ++r) {
        DeferredStream const record = context.deferred->get(r);
        Ref<RangeExtents> ranges = RangeExtents::create(record.failed);
        Ref<BlockStreamWriter> blocks = ranges
            ? producer(context, Ref<UsedExtents>(ranges), record.start, BlockStreamWriter::retryByHalves)
            : Ref<BlockStreamWriter>();
        if (!blocks)
            continue;
        bool complete = false;
        copyLoop(context, blocks, record.streams, &complete);
        // The blocks were counted in the copy pass: the streams' block counts and
        // highest blocks stay as they are.
        if (!complete)
            continue;
        // What the retry could not read either is what the stream holds as zeros:
        // the copy pass's copies of the failed ranges come before it.
        for (uint32_t s = 0; s < record.streams.writers->count(); ++s) {
            record.streams.writers->get(s)->setUnreadable(blocks->zeroedRanges());
            record.streams.writers->get(s)->finish();
        }
        m_retried->ins(m_retried->count(), record);
    }
    // The retried streams' writers go with the context; the records keep only ranges.
    for (uint32_t r = 0; r < m_retried->count(); ++r) {
        DeferredStream kept = m_retried->get(r);
        kept.streams = StreamTargets();
        m_retried->del(r);
        m_retried->ins(r, kept);
    }
    m_totalBlocks.store(keptTotal);
    m_blocksDone.store(keptDone);
}

BadRangeList ImageCreateTask::retriedRanges(uint32_t index) const
{
    BadRangeList ranges;
    for (uint32_t r = 0; r < m_retried->count(); ++r) {
        DeferredStream const record = m_retried->get(r);
        if (record.index != index)
            continue;
        for (uint32_t k = 0; k < record.failed.count(); ++k) {
            BadRangeList::Range const range = record.failed.get(k);
            ranges.insert(range.first, range.last, 0);
        }
    }
    return ranges;
}
