#include "copyengine/image/ImageRestoreTask.h"

#include "copyengine/BlockTransferJob.h"
#include "copyengine/FileSystemRoom.h"
#include "copyengine/FsVolume.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/MemCompareJob.h"
#include "copyengine/ThreadPool.h"
#include "copyengine/image/BlockBuffer.h"
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/FatGrowthMap.h"
#include "copyengine/image/ImageBlockView.h"
#include "copyengine/image/ImageCheck.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/StreamDecodeJob.h"
#include "copyengine/image/StreamType.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/mbr/LastPartitionGrowth.h"
#include "copyengine/probe/ProbeFileSystem.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "platform/blockdev/Sector.h"
#include "runtime/HeapBuffer.h"
#include "runtime/String.h"

namespace {

constexpr uint32_t noStream = 0xFFFFFFFF;
constexpr uint32_t noLane = 0xFFFFFFFF;

// The blocks that the image holds as zeros because its creation could not read
// them, as source blocks.
void logUnreadable(ImageHeader& header)
{
    for (uint32_t k = 0; k < header.streams->count(); ++k) {
        StreamDescriptor const& stream = *header.streams->get(k);
        for (uint32_t r = 0; r < stream.unreadable.count(); ++r) {
            BadRangeList::Range const range = stream.unreadable.get(r);
            Ref<CharPrinter> printer = logLine(LogLevel::Warning);
            if (!printer)
                return;
            (printer << "Unreadable when the image was made, restored as zeros: ")->hex() << stream.start + range.first;
            (printer << " - ")->hex() << stream.start + range.last;
            printer->endl();
        }
    }
}

}

// One target's devices, jobs, shift map and window.
class RestoreLane : public Object {
public:
    Ref<BlockDev> target;
    Ref<PMemWindow> window;
    Ref<BlockTransferJob> writer;
    Ref<BlockTransferJob> reader;
    Ref<MemCompareJob> compare;
    Ref<BlockShift> shift;
    // The stream has no place on this target: the grown last partition takes it.
    bool skip = false;
    uint32_t compared = 0;
};

ImageRestoreTask::ImageRestoreTask(Ref<ImageAccessor> const& accessor, Ref<TList<Ref<BlockDev>>> const& targets,
                                   Ref<TList<Ref<PMemWindow>>> const& buffers, Ref<RestoreSettings> const& settings)
    : ImageCopyTaskBase(targets->count())
    , m_accessor(accessor)
    , m_targets(targets)
    , m_buffers(buffers)
    , m_settings(settings)
    , m_lanes(TList<Ref<RestoreLane>>::create())
{
}

ImageRestoreTask::~ImageRestoreTask() = default;

Ref<ImageRestoreTask> ImageRestoreTask::create(Ref<ImageAccessor> accessor, Ref<TList<Ref<BlockDev>>> targets,
                                               Ref<TList<Ref<PMemWindow>>> buffers, Ref<RestoreSettings> settings)
{
    if (!accessor || !targets || !buffers || !settings || targets->count() == 0 || buffers->count() != targets->count())
        return Ref<ImageRestoreTask>();
    Ref<ImageRestoreTask> task(new ImageRestoreTask(accessor, targets, buffers, settings));
    if (!task || !task->m_lanes || !task->m_facts.streams || task->targetCount() != targets->count())
        return Ref<ImageRestoreTask>();
    // The data files are read in chunks of the copy's buffer.
    accessor->setTransferBytes(settings->getBufferBytes());
    for (uint32_t i = 0; i < targets->count(); ++i) {
        Ref<BlockDev> const target = targets->get(i);
        Ref<PMemWindow> const window = buffers->get(i);
        Ref<RestoreLane> lane(new RestoreLane());
        if (!target || !window || !lane)
            return Ref<ImageRestoreTask>();
        lane->target = target;
        lane->window = window;
        lane->writer = BlockTransferJob::create(GuardedBlockDev::create(target, true));
        lane->reader = BlockTransferJob::create(GuardedBlockDev::create(target, false));
        lane->compare = MemCompareJob::create();
        if (!lane->writer || !lane->reader || !lane->compare || !task->m_lanes->ins(i, lane))
            return Ref<ImageRestoreTask>();
    }
    return task;
}

bool ImageRestoreTask::getVerify()
{
    return m_settings->getVerify();
}

uint32_t ImageRestoreTask::getBufferBytes()
{
    return m_settings->getBufferBytes();
}

bool ImageRestoreTask::isVerified()
{
    return m_verified.load() && m_state.load() == Ended;
}

bool ImageRestoreTask::writtenRange(uint64_t* first, uint64_t* last) const
{
    if (m_state.load() != Ended || !m_written)
        return false;
    if (first)
        *first = m_writtenFirst;
    if (last)
        *last = m_writtenLast;
    return true;
}

void ImageRestoreTask::fail(uint32_t code, char const* why)
{
    logText(LogLevel::Error, why);
    for (uint32_t i = 0; i < targetCount(); ++i)
        target(i)->errorCode.store(code);
}

void ImageRestoreTask::run()
{
    m_state.store(SettingUp);
    Outcome outcome = setUp() ? Outcome::Done : Outcome::Failed;
    if (outcome == Outcome::Done) {
        m_state.store(CopyPass);
        outcome = pass(false);
    }
    // A refused, damaged or stopped restore left no copy of the image behind.
    m_copyDone.store(outcome == Outcome::Done);
    if (outcome == Outcome::Done && m_settings->getVerify()) {
        m_blocksDone.store(0);
        m_state.store(VerifyPass);
        outcome = pass(true);
        m_verified.store(outcome == Outcome::Done);
    }
    // A damaged image leaves the targets as they are: nothing to lay out anew.
    if (outcome != Outcome::Failed && grows()) {
        for (uint32_t i = 0; i < targetCount(); ++i)
            resizeTarget(i);
    }
    for (uint32_t i = 0; i < m_lanes->count(); ++i)
        m_lanes->get(i)->target->attach(Ref<PMem>());
    m_lanes = TList<Ref<RestoreLane>>::create();
    m_accessor.release();
    m_targets.release();
    m_checked.release();
    m_state.store(Ended);
}

bool ImageRestoreTask::volumesFit(ImageHeader& header)
{
    for (uint32_t i = 0; i < m_lanes->count(); ++i) {
        uint64_t const blocks = m_lanes->get(i)->target->blockCount();
        uint32_t const k = ImageCheck::firstMisfit(header, m_facts, blocks);
        if (k == ImageCheck::noMisfit)
            continue;
        // Written cut short, a file system runs on past its target's end and
        // into what lies behind it; none is shrunk here.
        StreamDescriptor const& stream = *header.streams->get(k);
        logHex(LogLevel::Error, "Image stream: ", k);
        logHex(LogLevel::Error,
               "File system ends at block: ", stream.start + ImageCheck::neededBlocks(stream, m_facts.streams->get(k)));
        logHex(LogLevel::Error, "Target blocks: ", blocks);
        fail(ImageError::TooLarge, "File system larger than the target: not restored");
        return false;
    }
    return true;
}

bool ImageRestoreTask::setUp()
{
    Ref<ImageReader> reader = m_accessor->openImage(m_settings->getName());
    if (reader && reader->headerDamaged()) {
        fail(ImageError::Refused, "Image is damaged or incomplete: not restored");
        return false;
    }
    if (!reader || !reader->hasHeader()) {
        fail(ImageError::NotFound, "Image cannot be opened");
        return false;
    }
    // Read through before anything is written: a restore that fails half-way
    // leaves targets that are neither their old selves nor the image's copy.
    if (!ImageCheck::wholeImage(reader, m_lanes->get(0)->target->blockSize(), m_facts)) {
        fail(ImageError::Refused, "Image is damaged or incomplete: not restored");
        return false;
    }
    if (!volumesFit(*reader->header()))
        return false;
    m_checked = reader->header();
    if (!m_facts.checkable)
        logText(LogLevel::Warning, "Image made without digests: its data cannot be checked");
    logUnreadable(*reader->header());
    // The check opened every stream: their descriptors give the rest.
    TList<Ref<StreamDescriptor>> const& described = *reader->header()->streams;
    uint32_t const streams = described.count();
    uint32_t total = 0;
    m_lastVolumeIndex = noStream;
    m_lastVolumeStart = 0;
    m_tailStart = ~uint64_t(0);
    m_tailEnd = 0;
    m_tailSpan = 0;
    for (uint32_t k = 0; k < streams; ++k) {
        StreamDescriptor const& stream = *described.get(k);
        total += uint32_t(stream.blockCount);
        if (stream.streamType == StreamType::volume && stream.start >= m_lastVolumeStart) {
            m_lastVolumeIndex = k;
            m_lastVolumeStart = stream.start;
        }
    }
    for (uint32_t k = 0; k < streams; ++k) {
        StreamDescriptor const& stream = *described.get(k);
        if (stream.start <= m_lastVolumeStart)
            continue;
        if (stream.start < m_tailStart)
            m_tailStart = stream.start;
        if (stream.start + stream.highestBlock > m_tailEnd)
            m_tailEnd = stream.start + stream.highestBlock;
        m_tailSpan = m_tailEnd - m_tailStart + 1;
    }
    m_totalBlocks.store(total);
    if (m_settings->getResize())
        decideGrowth(reader, described);
    return true;
}

void ImageRestoreTask::decideGrowth(Ref<ImageReader> const& reader, TList<Ref<StreamDescriptor>> const& streams)
{
    m_growthDeclined.store(GrowthDeclined::none);
    m_growthOnTarget = false;
    uint64_t largest = 0;
    for (uint32_t i = 0; i < m_lanes->count(); ++i) {
        uint64_t const grownSize = grownSizeOn(m_lanes->get(i)->target->blockCount());
        largest = grownSize > largest ? grownSize : largest;
    }
    if (largest == 0 || streams.count() == 0)
        return;
    uint32_t const blockSize = m_lanes->get(0)->target->blockSize();
    uint32_t why = GrowthDeclined::none;
    if (streams.get(0)->streamType == StreamType::volume) {
        // One volume without table: its boot sector decides.
        Ref<ImageBlockView> view = ImageBlockView::create(reader, blockSize, 0xFFFFFFFFu);
        HeapBuffer boot(blockSize);
        bool const read = view && boot.bytes() && view->read(0, 1, boot.bytes()) == 1;
        why = read ? LastPartitionGrowth::declinedForVolume(boot.bytes(), blockSize) : GrowthDeclined::none;
    } else {
        // The source's table as the image holds it, on a disk of the source's
        // size where the image records it.
        uint64_t sourceBlocks = 0;
        for (uint32_t k = 0; k < streams.count() && streams.get(0)->sourceExtent != 0; ++k) {
            uint64_t const end = streams.get(k)->start + streams.get(k)->areaBlocks();
            sourceBlocks = end > sourceBlocks ? end : sourceBlocks;
        }
        uint32_t const blocks = sourceBlocks == 0 || sourceBlocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sourceBlocks);
        Ref<ImageBlockView> view = ImageBlockView::create(reader, blockSize, blocks);
        Ref<Disk> disk = view ? Disk::createEngineView(Ref<BlockDev>(view), String::create()) : Ref<Disk>();
        why = disk ? LastPartitionGrowth::declined(*disk) : GrowthDeclined::tableProblems;
        if (why == GrowthDeclined::none)
            why = fileSystemsPastEntries(*disk, streams);
    }
    // Every partition stored with the areas around it, none as a volume of its
    // own (its entry could not be trusted): there is no file system to grow.
    if (m_lastVolumeIndex == noStream) {
        if (why == GrowthDeclined::none)
            why = LastPartitionGrowth::declinedForFileSystem(nullptr, largest);
        m_growthDeclined.store(why);
        return;
    }
    // The last volume's file system must grow with its partition: a FAT layout is
    // known from its boot sector; an NTFS volume is opened on the target, whose
    // data lies as it does on a same-size restore, before its entry grows.
    ImageCheck::StreamFacts const& last = m_facts.streams->get(m_lastVolumeIndex);
    for (uint32_t i = 0; i < m_lanes->count() && why == GrowthDeclined::none; ++i) {
        uint64_t const grownSize = grownSizeOn(m_lanes->get(i)->target->blockCount());
        bool later = false;
        // A target with no more room than the file system takes sees no growth.
        if (grownSize > last.fileSystemBlocks)
            why = LastPartitionGrowth::declinedForBootSector(last.bootSector, Sector::bytes, grownSize, &later);
        m_growthOnTarget = m_growthOnTarget || later;
    }
    m_growthDeclined.store(why);
}

uint32_t ImageRestoreTask::fileSystemsPastEntries(Disk& disk, TList<Ref<StreamDescriptor>> const& streams) const
{
    // A partition's file system as the check found it in the volume stream that
    // starts where the partition does.
    class StreamSizes : public LastPartitionGrowth::FileSystemSizes {
    public:
        StreamSizes(TList<Ref<StreamDescriptor>> const& streams, ImageCheck::Facts const& facts)
            : m_streams(streams)
            , m_facts(facts)
        {
        }
        uint64_t blocksOf(Partition& partition) override
        {
            for (uint32_t k = 0; k < m_streams.count() && k < m_facts.streams->count(); ++k) {
                StreamDescriptor const& stream = *m_streams.get(k);
                if (stream.streamType == StreamType::volume && stream.start == partition.entry().start())
                    return m_facts.streams->get(k).fileSystemBlocks;
            }
            return 0;
        }

    private:
        TList<Ref<StreamDescriptor>> const& m_streams;
        ImageCheck::Facts const& m_facts;
    };
    StreamSizes sizes(streams, m_facts);
    return LastPartitionGrowth::declinedForPartitions(disk, &sizes);
}

uint32_t ImageRestoreTask::getGrowthDeclined()
{
    return m_growthDeclined.load();
}

bool ImageRestoreTask::grows() const
{
    return m_settings->getResize() && m_growthDeclined.load() == GrowthDeclined::none;
}

ImageRestoreTask::Outcome ImageRestoreTask::pass(bool verify)
{
    Ref<ImageReader> reader = m_accessor->openImage(m_settings->getName());
    if (!reader || !reader->hasHeader()) {
        fail(ImageError::NotFound, "Image cannot be opened");
        return Outcome::Failed;
    }
    ImageHeader& header = *reader->header();
    if (!m_checked || header.streams->count() != m_checked->streams->count()
        || header.digestOfRecords() != m_checked->digestOfRecords()) {
        fail(ImageError::Damaged, "Image header changed since it was checked");
        return Outcome::Failed;
    }
    Ref<ThreadPool> pool;
    if (m_settings->getOverlapIo())
        pool = ThreadPool::create(targetCount() + 1);
    Outcome outcome = Outcome::Done;
    uint32_t const streams = header.streams->count();
    for (uint32_t k = 0; k < streams && outcome == Outcome::Done; ++k) {
        if (Thd::cancelled()) {
            outcome = Outcome::Stopped;
            break;
        }
        Ref<ImageStreamReader> stream = reader->openStream(k);
        if (!stream) {
            fail(ImageError::Damaged, "Image stream missing");
            outcome = Outcome::Failed;
            break;
        }
        outcome = restoreStream(k, *stream, *m_checked->streams->get(k), verify, pool);
        for (uint32_t i = 0; i < m_lanes->count(); ++i)
            m_lanes->get(i)->shift.release();
    }
    if (pool)
        pool->shutdown();
    return outcome;
}

ImageRestoreTask::Outcome ImageRestoreTask::restoreStream(uint32_t index, ImageStreamReader& stream,
                                                          StreamDescriptor const& described, bool verify,
                                                          Ref<ThreadPool> const& pool)
{
    uint32_t const blockSize = m_lanes->get(0)->target->blockSize();
    Ref<BlockBuffer> halves[2];
    if (verify) {
        halves[0] = BlockBuffer::create(m_settings->getBufferBytes(), blockSize);
        halves[1] = BlockBuffer::create(m_settings->getBufferBytes(), blockSize);
    } else {
        Ref<PMemWindow> const window = m_lanes->get(0)->window;
        uint32_t const size = window->size();
        uint8_t* const memory = window->address(0);
        if (memory) {
            halves[0] = BlockBuffer::create(memory, size / 2, blockSize);
            halves[1] = BlockBuffer::create(memory + size / 2, size - size / 2, blockSize);
        }
    }
    if (!halves[0] || !halves[1] || halves[0]->capacityBlocks() == 0 || halves[1]->capacityBlocks() == 0) {
        fail(ImageError::Storage, "Transfer buffer too small");
        return Outcome::Failed;
    }
    Ref<BlockStreamReader> decoder = BlockStreamReader::create(stream.getStart(), Ref<BlockSink>(halves[0]));
    Ref<StreamDecodeJob> job(decoder ? new StreamDecodeJob() : nullptr);
    if (!job || !job->isValid()) {
        fail(ImageError::Storage, "Out of memory");
        return Outcome::Failed;
    }
    job->input = &stream;
    job->reader = decoder.get();
    m_readCount = 0;
    uint32_t current = 0;
    job->sink = halves[current].get();
    job->submit(Ref<ThreadPool>());
    job->wait();
    chooseShifts(index, stream.getStart(), *halves[current]);

    BadRangeList const repeated = index < m_facts.streams->count() ? m_facts.streams->get(index).repeated
                                                                   : BadRangeList();
    BlockTally tally;
    while (halves[current]->filledBlocks() > 0) {
        BlockBuffer& half = *halves[current];
        bool const decoding = !job->ended;
        if (decoding) {
            job->sink = halves[1 - current].get();
            job->submit(pool);
        }
        uint32_t chunkBlocks = 0;
        uint8_t* data = nullptr;
        uint64_t first = 0;
        uint32_t count = 0;
        while (half.takeRun(&data, &first, &count)) {
            chunkBlocks += count;
            bool const again = tally.seen(first);
            tally.add(first, count);
            restoreRun(data, first, count, again, repeated, verify, pool);
        }
        half.reset();
        if (decoding)
            job->wait();
        current = 1 - current;
        m_chunkCounter.fetch_add(1);
        m_bufferBlocks.store(chunkBlocks ? chunkBlocks : 1);
        if (checkpoint())
            return Outcome::Stopped;
    }
    // Everything the header announces, then the end mark: otherwise the image was
    // cut short or damaged, and what the target holds is no copy of its source.
    uint64_t const delivered = tally.distinct();
    if (decoder->stopped() || !decoder->endSeen() || delivered != stream.getBlockCount()) {
        logHex(LogLevel::Error, "Damaged image stream: ", index);
        logHex(LogLevel::Error, "Blocks announced: ", stream.getBlockCount());
        logHex(LogLevel::Error, "Blocks found: ", delivered);
        if (delivered < stream.getBlockCount())
            m_readErrors.fetch_add(uint32_t(stream.getBlockCount() - delivered));
        fail(ImageError::Damaged, "Image is damaged or incomplete");
        if (m_written) {
            logHex(LogLevel::Error, "Blocks written from: ", m_writtenFirst);
            logHex(LogLevel::Error, "Blocks written to: ", m_writtenLast);
        }
        return Outcome::Failed;
    }
    // The bytes this pass read, not only those the check read before: a data
    // file that reads differently now is no longer the image that was checked.
    if (described.hasDigest && job->digest.value() != described.digest) {
        logHex(LogLevel::Error, "Image stream: ", index);
        logHex(LogLevel::Error, "Digest recorded: ", described.digest);
        logHex(LogLevel::Error, "Digest found: ", job->digest.value());
        fail(ImageError::Damaged, "Image stream data damaged");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

void ImageRestoreTask::restoreRun(uint8_t* data, uint64_t first, uint32_t count, bool again,
                                  BadRangeList const& repeated, bool verify, Ref<ThreadPool> const& pool)
{
    if (again || repeated.count() == 0) {
        if (verify)
            verifyRun(data, first, count, pool);
        else
            writeRun(data, first, count, pool);
        return;
    }
    uint32_t const blockSize = m_lanes->get(0)->target->blockSize();
    uint32_t done = 0;
    while (done < count) {
        // The longest stretch whose blocks are all kept or all left.
        bool const left = repeated.overlaps(first + done, 1);
        uint32_t length = 1;
        while (done + length < count && left == repeated.overlaps(first + done + length, 1))
            ++length;
        if (!left) {
            uint8_t* const part = data + uint64_t(done) * blockSize;
            if (verify)
                verifyRun(part, first + done, length, pool);
            else
                writeRun(part, first + done, length, pool);
        }
        done += length;
    }
}

void ImageRestoreTask::chooseShifts(uint32_t index, uint64_t start, BlockBuffer& current)
{
    // Without a volume there is no partition to grow, and nothing moves; nor
    // where the set-up declined the growth.
    if (!grows() || m_lastVolumeIndex == noStream)
        return;
    uint8_t* data = nullptr;
    uint64_t first = 0;
    uint32_t count = 0;
    bool const bootFirst = current.peekRun(&data, &first, &count) && first == start
        && uint64_t(count) * current.blockSize() >= Sector::bytes;
    for (uint32_t i = 0; i < m_lanes->count(); ++i) {
        RestoreLane& lane = *m_lanes->get(i);
        uint64_t const blocks = lane.target->blockCount();
        uint64_t const grownSize = grownSizeOn(blocks);
        if (index == m_lastVolumeIndex && bootFirst && grownSize != 0 && start < 0xFFFFFFFFu)
            lane.shift = FatGrowthMap::create(grownSize, uint32_t(start), data);
        // The space after the last partition: the partition grows over it to the
        // end of a larger target, so it is not written there; unless whether it
        // grows is decided on the target, after the copy: then it goes where a
        // same-size restore puts it.
        lane.skip = m_tailSpan != 0 && start >= m_tailStart && dropsTail(blocks) && !m_growthOnTarget;
    }
}

bool ImageRestoreTask::dropsTail(uint64_t blocks) const
{
    return m_tailSpan != 0 && blocks > m_tailEnd + 1;
}

uint64_t ImageRestoreTask::grownSizeOn(uint64_t blocks) const
{
    // A target no larger than the image's blocks keeps the tail where it was.
    uint64_t const keep = dropsTail(blocks) ? 0 : m_tailSpan;
    return blocks > m_lastVolumeStart + keep ? blocks - m_lastVolumeStart - keep : 0;
}

uint32_t ImageRestoreTask::ownLane() const
{
    for (uint32_t i = m_lanes->count(); i > 0; --i) {
        if (!m_lanes->get(i - 1)->skip)
            return i - 1;
    }
    return noLane;
}

void ImageRestoreTask::writeRun(uint8_t* data, uint64_t first, uint32_t count, Ref<ThreadPool> const& pool)
{
    if (first > 0xFFFFFFFFu)
        return;
    if (first + count > 0x100000000ull)
        count = uint32_t(0x100000000ull - first);
    Ref<PMemWindow> const& window = m_lanes->get(0)->window;
    uint32_t const byteOffset = window->offset() + uint32_t(data - window->address(0));
    uint32_t const own = ownLane();
    for (uint32_t i = 0; i < m_lanes->count(); ++i) {
        RestoreLane& lane = *m_lanes->get(i);
        if (lane.skip)
            continue;
        markTargetTouched();
        lane.writer->setWrite(uint32_t(first), count, byteOffset, lane.shift);
        lane.writer->submit(i == own ? Ref<ThreadPool>() : pool);
    }
    uint32_t most = 0;
    for (uint32_t i = 0; i < m_lanes->count(); ++i) {
        RestoreLane& lane = *m_lanes->get(i);
        if (!lane.skip)
            lane.writer->wait();
        uint32_t const done = lane.skip ? count : lane.writer->blocksDone();
        if (done > most)
            most = done;
    }
    m_blocksDone.fetch_add(most);
    if (most > 0) {
        uint64_t const last = first + most - 1;
        if (!m_written || first < m_writtenFirst)
            m_writtenFirst = first;
        if (!m_written || last > m_writtenLast)
            m_writtenLast = last;
        m_written = true;
    }
}

void ImageRestoreTask::verifyRun(uint8_t* data, uint64_t first, uint32_t count, Ref<ThreadPool> const& pool)
{
    if (first > 0xFFFFFFFFu)
        return;
    if (first + count > 0x100000000ull)
        count = uint32_t(0x100000000ull - first);
    uint32_t const blockSize = m_lanes->get(0)->target->blockSize();
    uint32_t readBytes = m_settings->getBufferBytes();
    for (uint32_t i = 0; i < m_lanes->count(); ++i) {
        if (m_lanes->get(i)->window->size() < readBytes)
            readBytes = m_lanes->get(i)->window->size();
    }
    uint32_t const readBlocks = readBytes / blockSize;
    if (readBlocks == 0)
        return;
    uint32_t const own = ownLane();
    uint64_t block = first;
    uint32_t left = count;
    while (left > 0) {
        if (block < m_readFirst || block >= m_readFirst + m_readCount) {
            uint32_t const length = left < readBlocks ? left : readBlocks;
            for (uint32_t i = 0; i < m_lanes->count(); ++i) {
                RestoreLane& lane = *m_lanes->get(i);
                if (lane.skip)
                    continue;
                lane.reader->setRead(uint32_t(block), length, lane.window->offset(), lane.shift);
                lane.reader->submit(i == own ? Ref<ThreadPool>() : pool);
            }
            for (uint32_t i = 0; i < m_lanes->count(); ++i) {
                RestoreLane& lane = *m_lanes->get(i);
                if (lane.skip)
                    continue;
                lane.reader->wait();
                target(i)->verifyReadErrors.fetch_add(length - lane.reader->blocksDone());
            }
            m_readFirst = block;
            m_readCount = length;
        }
        uint32_t const into = uint32_t(block - m_readFirst);
        uint8_t const* const stored = data + uint64_t(block - first) * blockSize;
        for (uint32_t i = 0; i < m_lanes->count(); ++i) {
            RestoreLane& lane = *m_lanes->get(i);
            // Nothing was written there, so there is nothing to compare.
            uint32_t const read = lane.skip ? m_readCount : lane.reader->blocksDone();
            uint32_t length = read > into ? read - into : 0;
            if (length > left)
                length = left;
            lane.compared = length;
            if (lane.skip)
                continue;
            lane.compare->set(lane.window->address(into * blockSize), stored, length * blockSize);
            lane.compare->setBlockSize(blockSize);
            lane.compare->submit(i == own ? Ref<ThreadPool>() : pool);
        }
        uint32_t most = 0;
        for (uint32_t i = 0; i < m_lanes->count(); ++i) {
            RestoreLane& lane = *m_lanes->get(i);
            if (lane.skip) {
                most = lane.compared > most ? lane.compared : most;
                continue;
            }
            lane.compare->wait();
            target(i)->verifyErrors.fetch_add(lane.compare->differingBlocks());
            if (lane.compared > most)
                most = lane.compared;
        }
        if (most == 0)
            return;
        m_blocksDone.fetch_add(most);
        block += most;
        left -= most;
    }
}

bool ImageRestoreTask::fileSystemGrowsOn(Ref<BlockDev> const& volume, uint64_t newSize)
{
    if (!m_growthOnTarget || FileSystemRoom::ownBlocks(*volume) >= newSize)
        return true;
    Ref<FsVolume> opened = probeFileSystem(GuardedBlockDev::create(volume, false));
    uint32_t const why = LastPartitionGrowth::declinedForFileSystem(opened.get(), newSize);
    if (why == GrowthDeclined::none)
        return true;
    m_growthDeclined.store(why);
    return false;
}

void ImageRestoreTask::resizeTarget(uint32_t index)
{
    Ref<BlockDev> const device = m_lanes->get(index)->target;
    uint64_t newSize = grownSizeOn(device->blockCount());
    if (m_lastVolumeIndex == noStream || newSize == 0 || !grows())
        return;
    // The table and the file system may change from here on.
    markTargetTouched();
    Ref<BlockDev> volume;
    Ref<Disk> disk = KeenmoveJob::holdsOneVolume(*device) ? Ref<Disk>()
                                                          : Disk::createEngineView(device, String::create());
    if (disk && disk->partitionCount() > 0 && disk->partition(0)) {
        Ref<Partition> last = disk->partition(disk->lastDataPartition());
        // The partition must be the one the last volume stream came from: the
        // streams were placed for it.
        if (!last || last->entry().start() != m_lastVolumeStart) {
            logText(LogLevel::Error, "No data partition to grow");
            return;
        }
        if (!fileSystemGrowsOn(Ref<BlockDev>(last), newSize))
            return;
        // The table only grows: a partition that already reaches the new end keeps its entry.
        if (newSize > last->entry().count())
            volume = LastPartitionGrowth::growPartition(*disk, newSize);
        else
            volume = GuardedBlockDev::create(Ref<BlockDev>(last), true);
    } else {
        newSize = device->blockCount();
        if (!fileSystemGrowsOn(device, newSize))
            return;
        volume = GuardedBlockDev::create(device, true);
    }
    if (!volume)
        return;
    logHex(LogLevel::Info, "Resizing to ", newSize);
    Ref<FsVolume> fs = probeFileSystem(volume);
    // Nor does the file system shrink: only a larger size is a growth.
    if (!fs || fs->getTotalBlocks() >= newSize)
        return;
    fs.release();
    // The growth's progress shows in the counters while it runs; the pass's
    // counts come back afterwards.
    uint32_t const total = m_totalBlocks.load();
    uint32_t const done = m_blocksDone.load();
    LastPartitionGrowth::resizeFileSystem(volume, newSize, m_blocksDone, m_totalBlocks);
    m_totalBlocks.store(total);
    m_blocksDone.store(done);
}
