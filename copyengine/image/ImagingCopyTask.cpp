#include "copyengine/image/ImagingCopyTask.h"

#include "copyengine/CachedBlockDev.h"
#include "copyengine/GuardedBlockDev.h"
#include "copyengine/LogLines.h"
#include "copyengine/PMemWindow.h"
#include "copyengine/fat/FATDirBase.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatEntryInfo.h"
#include "copyengine/image/FATImageFileBlockDev.h"
#include "copyengine/image/FATImageStore.h"
#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/FailedImageTask.h"
#include "copyengine/image/ImageCreateTask.h"
#include "copyengine/image/ImageDescriptorCopy.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/ImageName.h"
#include "copyengine/image/ImageRestoreTask.h"
#include "copyengine/image/ImageStreamPlan.h"
#include "copyengine/image/ImagingLog.h"
#include "copyengine/image/PlainDataCheck.h"
#include "copyengine/image/StreamDigest.h"
#include "copyengine/image/StreamType.h"
#include "copyengine/image/W32ImageAccessor.h"
#include "copyengine/image/W32ImageFileBlockDev.h"
#include "copyengine/keenmove/MultiKeenmoveJob.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/HeapBuffer.h"
#include "runtime/PMem.h"
#include "runtime/String.h"
#include "runtime/Thd.h"

namespace {

constexpr uint32_t pageBytes = 4096;
constexpr uint32_t dataPieceLimit = 0x7FFFFFFF;
char const* const imagesDirectory = "Korvane Images";
char const* const dataFileName = "data";

void logHex(char const* text, uint32_t value)
{
    Ref<CharPrinter> printer = logLine(LogLevel::Info);
    (printer << text)->hex() << value;
    printer->endl();
}

// The memory, halved until an allocation succeeds; empty when none does.
Ref<PMem> allocatePMem(uint32_t size)
{
    for (; size > 0; size /= 2) {
        Ref<PMem> memory = PMem::create(size, false, 0);
        if (memory)
            return memory;
    }
    return Ref<PMem>();
}

Ref<CopyTask> refuse(uint32_t code)
{
    return FailedImageTask::create(code);
}

Ref<String> driveRoot(uint32_t driveIndex)
{
    char const root[4] = { char('A' + driveIndex), ':', '\\', 0 };
    return String::create(root);
}

// The image of a listing entry "x.img"; empty for anything else.
Ref<String> imageNameOf(Ref<String> const& entry)
{
    if (!entry)
        return Ref<String>();
    uint32_t const length = entry->length();
    if (length <= 4)
        return Ref<String>();
    Ref<String> suffix = entry->sub(length - 4)->toLower();
    if (!suffix || !suffix->equals(".img"))
        return Ref<String>();
    return entry->sub(0, length - 4);
}

void addDescriptor(Ref<TList<Ref<ImageDescriptor>>> const& list, Ref<ImageAccessor> const& accessor,
                   Ref<String> const& entry)
{
    Ref<String> name = imageNameOf(entry);
    Ref<ImageReader> reader = name ? accessor->openImage(name) : Ref<ImageReader>();
    Ref<ImageDescriptor> descriptor = reader ? reader->getDescriptor() : Ref<ImageDescriptor>();
    if (!descriptor)
        return;
    Ref<ImageDescriptorCopy> copy = ImageDescriptorCopy::create(descriptor);
    if (copy)
        list->ins(list->count(), Ref<ImageDescriptor>(copy));
}

// Blocks a plain image's data file is read in for its digest.
constexpr uint32_t digestChunkBlocks = 128;

// The digest of a plain image's data file of that many blocks; false when a
// block cannot be read.
bool digestOfData(ImageFileBlockDevBase& file, uint32_t blocks, uint32_t* digest)
{
    HeapBuffer chunk(ImageFileBlockDevBase::bytesPerBlock, digestChunkBlocks);
    if (!chunk)
        return false;
    StreamDigest sum;
    for (uint32_t done = 0; done < blocks;) {
        uint32_t const n = blocks - done < digestChunkBlocks ? blocks - done : digestChunkBlocks;
        if (file.read(done, n, chunk.bytes()) != n)
            return false;
        sum.add(chunk.bytes(), n * ImageFileBlockDevBase::bytesPerBlock);
        done += n;
    }
    *digest = sum.value();
    return true;
}

// Refuses a plain image on a target: an image of that name, or too little room.
uint32_t plainTargetRefusal(Ref<ImageAccessor> const& accessor, Ref<String> const& name, uint64_t freeBlocks,
                            uint32_t sourceBlocks)
{
    if (!accessor)
        return ImageError::Storage;
    if (accessor->openImage(name)) {
        logText(LogLevel::Error, "Image already exists");
        return ImageError::Exists;
    }
    if (freeBlocks < sourceBlocks) {
        logText(LogLevel::Error, "Not enough free space on target(s)");
        return ImageError::NoSpace;
    }
    return 0;
}

// Writes the header of a plain image: one stream "data" holding every block of
// the source, unfinished until PlainImageSeal records the copy whole. The writer,
// or empty when the header cannot be written.
// On failure *refusal holds the reason.
Ref<ImageWriter> writePlainHeader(Ref<ImageAccessor> const& accessor, Ref<String> const& name, BlockDev& source,
                                  uint32_t* refusal)
{
    if (!accessor) {
        *refusal = ImageError::Storage;
        return Ref<ImageWriter>();
    }
    Ref<ImageWriter> writer = accessor->createImage(name, false);
    if (!writer) {
        logText(LogLevel::Error, "The images folder could not be made");
        *refusal = ImageError::NoFolder;
        return writer;
    }
    uint64_t const blocks = source.blockCount();
    if (!writer->addStreamDescriptor(String::create(dataFileName), 0, false, true, blocks * source.blockSize(), blocks,
                                     blocks - 1, false)) {
        *refusal = ImageError::Storage;
        return Ref<ImageWriter>();
    }
    return writer;
}

// Saves each plain image's header again with its stream finished once every
// block reached that target: a cancelled copy, or a target given up or short of
// writes, leaves its image unfinished.
class PlainImageSeal : public KeenmoveJob::EndHandler {
public:
    PlainImageSeal(Ref<TList<Ref<ImageWriter>>> const& writers, Ref<TList<Ref<ImageFileBlockDevBase>>> const& files,
                   Ref<TList<Ref<FATImageFileBlockDev>>> const& fatFiles, Ref<TList<Ref<FATVolume>>> const& volumes,
                   Ref<TList<Ref<CachedBlockDev>>> const& caches, uint64_t blocks, uint32_t blockSize)
        : m_writers(writers)
        , m_files(files)
        , m_fatFiles(fatFiles)
        , m_volumes(volumes)
        , m_caches(caches)
        , m_blocks(blocks)
        , m_blockSize(blockSize)
    {
    }

    void onPassesEnded(KeenmoveJob& job) override
    {
        // Told on the worker before it shows its end: a copy that ran through
        // leaves the copy state only for a verify or a growth that follows.
        uint32_t const state = job.state();
        bool const copied = !Thd::cancelled() && state != KeenmoveTaskImpl::Planning
            && state != KeenmoveTaskImpl::RetryPass;
        for (uint32_t t = 0; t < m_writers->count(); ++t) {
            if (!copied || job.hasTargetFailed(t) || job.getWriteErrors(t) != 0)
                continue;
            // The data file as it landed, read back: its digest lets a restore
            // check it before the first write.
            Ref<StreamDescriptor> descriptor = StreamDescriptor::create(String::create(dataFileName));
            if (!descriptor || m_blocks > 0xFFFFFFFFu
                || !digestOfData(*m_files->get(t), uint32_t(m_blocks), &descriptor->digest)) {
                logText(LogLevel::Error, "Image data could not be read back");
                continue;
            }
            descriptor->hasDigest = true;
            descriptor->streamType = StreamType::plainData;
            descriptor->length = m_blocks * m_blockSize;
            descriptor->blockCount = m_blocks;
            descriptor->highestBlock = m_blocks - 1;
            descriptor->sourceExtent = m_blocks;
            descriptor->unfinished = false;
            if (!m_writers->get(t)->recordStream(descriptor))
                logText(LogLevel::Error, "Image header could not be saved");
        }
        // The image is on its volume, and the target free of this job's memory,
        // before the job shows itself finished: the job itself may go later, when
        // the next task has attached its own memory to the same target.
        for (uint32_t t = 0; m_volumes && t < m_volumes->count(); ++t) {
            m_fatFiles->get(t)->closePiece();
            bool const volumeWritten = m_volumes->get(t)->writeBack();
            if (!m_caches->get(t)->close() || !volumeWritten)
                logText(LogLevel::Error, "Image could not be written back");
        }
    }

private:
    Ref<TList<Ref<ImageWriter>>> m_writers;
    Ref<TList<Ref<ImageFileBlockDevBase>>> m_files;
    Ref<TList<Ref<FATImageFileBlockDev>>> m_fatFiles;
    Ref<TList<Ref<FATVolume>>> m_volumes;
    Ref<TList<Ref<CachedBlockDev>>> m_caches;
    uint64_t m_blocks;
    uint32_t m_blockSize;
};

// The data files of a plain image, one per target, as the job's targets.
// Each keeps the writer of its image's header.
struct PlainTargets {
    Ref<TList<Ref<BlockDev>>> devices = TList<Ref<BlockDev>>::create();
    Ref<TList<Ref<ImageFileBlockDevBase>>> files = TList<Ref<ImageFileBlockDevBase>>::create();
    Ref<TList<Ref<ImageWriter>>> writers = TList<Ref<ImageWriter>>::create();
    // On FAT targets: each file, its volume and the cache below it, written back at the end.
    Ref<TList<Ref<FATImageFileBlockDev>>> fatFiles = TList<Ref<FATImageFileBlockDev>>::create();
    Ref<TList<Ref<FATVolume>>> volumes = TList<Ref<FATVolume>>::create();
    Ref<TList<Ref<CachedBlockDev>>> caches = TList<Ref<CachedBlockDev>>::create();

    // False when the file could not be made.
    bool add(Ref<ImageFileBlockDevBase> const& file, Ref<ImageWriter> const& writer, uint32_t sourceBlocks)
    {
        if (!file || !writer || !devices || !files || !writers)
            return false;
        file->setBlockCount(sourceBlocks);
        return devices->ins(devices->count(), Ref<BlockDev>(file)) && files->ins(files->count(), file)
            && writers->ins(writers->count(), writer);
    }
};

Ref<CopyTask> startPlainJob(Ref<BlockDev> const& source, PlainTargets const& targets, BackupSettings& settings,
                            Ref<PMem> const& sourceBuffer)
{
    // Every block of the source goes into the image.
    KeenmoveOptions options;
    options.bufferBytes = settings.getBufferBytes();
    options.deferErrors = settings.getDeferErrors();
    options.verify = settings.getVerify();
    options.overlapIo = settings.getOverlapIo();
    options.noSkip = true;
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(source, targets.devices, options,
                                                         KeenmoveJob::noWriteErrorLimit, sourceBuffer);
    Ref<PlainImageSeal> seal = job
        ? Ref<PlainImageSeal>(new PlainImageSeal(targets.writers, targets.files, targets.fatFiles, targets.volumes,
                                                 targets.caches, source->blockCount(), source->blockSize()))
        : Ref<PlainImageSeal>();
    if (!seal)
        return refuse(ImageError::Storage);
    job->setEndHandler(Ref<KeenmoveJob::EndHandler>(seal));
    // A failed write of a data file reaches the job as a storage error.
    for (uint32_t i = 0; i < targets.files->count(); ++i)
        targets.files->get(i)->setErrorHandler(job->settingsErrorHandler());
    return Ref<CopyTask>(job.get());
}

Ref<CopyTask> createPlainImage(Ref<BlockDev> const& source, Ref<TList<Ref<BlockDev>>> const& targets,
                               Ref<BackupSettings> const& settings)
{
    uint32_t const n = targets->count();
    uint32_t const bufferBytes = settings->getBufferBytes();
    uint64_t const wanted = uint64_t(bufferBytes) * (n + 1) * 2;
    uint32_t const size = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(wanted);
    logHex("Creating PMem, size = ", size);
    Ref<PMem> memory = allocatePMem(size);
    if (!memory)
        return refuse(ImageError::Storage);
    uint32_t const total = memory->size();
    uint32_t const half = total / 2;
    uint32_t const base = half + pageBytes - half % pageBytes;
    uint32_t const per = base < total ? (total - base) / n / pageBytes * pageBytes : 0;
    logHex("Buffer base: ", base);
    logHex("Buffer size: ", per);
    if (per < pageBytes)
        return refuse(ImageError::Storage);
    Ref<String> name = settings->getName();
    uint32_t const sourceBlocks = source->blockCount();

    // Every target is checked before any is written, so that a refusal leaves no
    // image behind on the others.
    for (uint32_t i = 0; i < n; ++i) {
        Ref<BlockDev> target = targets->get(i);
        Ref<FATVolume> volume = target ? FATVolume::create(GuardedBlockDev::create(target, false)) : Ref<FATVolume>();
        Ref<ImageAccessor> accessor = volume
            ? Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<BlockDev>(GuardedBlockDev::create(target, false))))
            : Ref<ImageAccessor>();
        uint32_t const refusal = plainTargetRefusal(accessor, name, volume ? volume->getFreeBlocks() : 0, sourceBlocks);
        if (refusal)
            return refuse(refusal);
    }

    PlainTargets files;
    for (uint32_t i = 0; i < n; ++i) {
        Ref<BlockDev> target = targets->get(i);
        target->attach(memory);
        // The header and the data file share one volume: the header is saved again
        // at the end while the data file's volume still holds its state.
        Ref<CachedBlockDev> cached = CachedBlockDev::create(
            target, true, Ref<PMemWindow>(new PMemWindow(memory, base + i * per, per)));
        Ref<FATVolume> volume = cached ? FATVolume::create(Ref<BlockDev>(cached)) : Ref<FATVolume>();
        Ref<FATImageStore> store = volume ? FATImageStore::create(volume) : Ref<FATImageStore>();
        Ref<ImageAccessor> accessor = store ? Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<ImageStore>(store)))
                                            : Ref<ImageAccessor>();
        uint32_t refusal = ImageError::Storage;
        Ref<ImageWriter> writer = writePlainHeader(accessor, name, *source, &refusal);
        if (!writer)
            return refuse(refusal);
        Ref<String> path = writer->getImageDirectory()->append('/')->append(dataFileName);
        Ref<FATImageFileBlockDev> file = FATImageFileBlockDev::create(volume, path, dataPieceLimit, true);
        if (!files.add(Ref<ImageFileBlockDevBase>(file), writer, sourceBlocks) || !files.fatFiles || !files.volumes
            || !files.caches || !files.fatFiles->ins(i, file) || !files.volumes->ins(i, volume)
            || !files.caches->ins(i, cached))
            return refuse(ImageError::Storage);
    }
    return startPlainJob(source, files, *settings, Ref<PMem>(new PMemWindow(memory, 0, half)));
}

bool validTargets(Ref<TList<Ref<BlockDev>>> const& targets)
{
    if (!targets || targets->count() == 0)
        return false;
    for (uint32_t i = 0; i < targets->count(); ++i) {
        if (!targets->get(i))
            return false;
    }
    return true;
}

// The stored image of the name: a reader with its header, else empty and *refusal
// the reason (an ERROR line): none of that name, or one whose header is damaged.
Ref<ImageReader> openStoredImage(Ref<ImageAccessor> const& accessor, Ref<String> const& name, uint32_t* refusal)
{
    Ref<ImageReader> reader = accessor ? accessor->openImage(name) : Ref<ImageReader>();
    if (reader && reader->headerDamaged()) {
        logText(LogLevel::Error, "Image is damaged or incomplete: not restored");
        *refusal = ImageError::Refused;
        return Ref<ImageReader>();
    }
    if (!reader || !reader->hasHeader()) {
        logText(LogLevel::Error, "Image not found");
        *refusal = ImageError::NotFound;
        return Ref<ImageReader>();
    }
    return reader;
}

// Whether the image's first stream is a plain one; its block count then.
bool plainImage(ImageReader& reader, uint32_t* blocks)
{
    Ref<ImageStreamReader> stream = reader.openStream(0);
    if (!stream || !stream->isPlain())
        return false;
    uint64_t const highest = stream->getHighest();
    *blocks = highest < 0xFFFFFFFFu ? uint32_t(highest + 1) : 0;
    return true;
}

// A plain image is its one finished data stream from block 0, over the source's
// every block.
bool plainImageWhole(ImageHeader& header)
{
    if (header.streams->count() != 1 || header.isUnfinished()) {
        logText(LogLevel::Error, "Image is damaged or incomplete: not restored");
        return false;
    }
    StreamDescriptor const& data = *header.streams->get(0);
    // As for block-stream images: records that do not match their digest, or a
    // stream whose writer records extents without its digest, are not trusted.
    char const* const distrust = !header.recordsIntact() ? "Image records do not match their digest"
        : data.sourceExtent != 0 && !data.hasDigest      ? "Image stream without its digest"
                                                         : nullptr;
    if (distrust) {
        logText(LogLevel::Error, distrust);
        logText(LogLevel::Error, "Image is damaged or incomplete: not restored");
        return false;
    }
    if (data.start != 0 || data.blockCount != data.highestBlock + 1
        || (data.sourceExtent != 0 && data.sourceExtent != data.blockCount)) {
        logText(LogLevel::Error, "Image is damaged or incomplete: not restored");
        return false;
    }
    return true;
}

// Every piece of the data file is there and long enough for the image's blocks:
// its first and its last block can be read.
bool plainDataComplete(ImageFileBlockDevBase& file, uint32_t blocks)
{
    uint64_t const perPiece = file.blocksPerPiece();
    HeapBuffer block(ImageFileBlockDevBase::bytesPerBlock);
    if (blocks == 0 || perPiece == 0 || !block.bytes())
        return false;
    for (uint64_t first = 0; first < blocks; first += perPiece) {
        uint64_t const last = first + perPiece < blocks ? first + perPiece - 1 : blocks - 1;
        if (file.read(uint32_t(first), 1, block.bytes()) != 1 || file.read(uint32_t(last), 1, block.bytes()) != 1)
            return false;
    }
    return true;
}

// The used-area copy of a plain image's data file onto the targets; a damaged
// data file refuses. One target (a drive) gets two writers and three buffers.
Ref<CopyTask> restorePlainImage(Ref<ImageFileBlockDevBase> const& file, uint32_t blocks, StreamDescriptor const& data,
                                Ref<TList<Ref<BlockDev>>> const& targets, RestoreSettings& settings,
                                Ref<PMem> const& buffer)
{
    if (!file)
        return refuse(ImageError::NotFound);
    file->setBlockCount(blocks);
    if (data.hasDigest) {
        uint32_t digest = 0;
        if (!digestOfData(*file, blocks, &digest) || digest != data.digest) {
            logText(LogLevel::Error, "Image stream data damaged");
            logText(LogLevel::Error, "Image is damaged or incomplete: not restored");
            return refuse(ImageError::Refused);
        }
    } else {
        logText(LogLevel::Warning, "Image made without digests: its data cannot be checked");
        if (!plainDataComplete(*file, blocks)) {
            logText(LogLevel::Error, "Image is damaged or incomplete");
            return refuse(ImageError::Damaged);
        }
    }
    // Every block of the image goes onto the targets.
    KeenmoveOptions options;
    options.bufferBytes = settings.getBufferBytes();
    options.verify = settings.getVerify();
    options.overlapIo = settings.getOverlapIo();
    options.noSkip = true;
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(Ref<BlockDev>(file), targets, options,
                                                         KeenmoveJob::noWriteErrorLimit, buffer);
    if (!job)
        return refuse(ImageError::Storage);
    // The data checked above is read again for the copy: what the copy reads must
    // still be what the digest covers.
    if (data.hasDigest) {
        Ref<PlainDataCheck> check(new PlainDataCheck(Ref<BlockDev>(file), blocks, data.digest));
        if (!check)
            return refuse(ImageError::Storage);
        job->setReadHandler(Ref<KeenmoveJob::ReadHandler>(check));
    }
    if (targets->count() == 1)
        job->useTwoWritersPerTarget();
    file->setErrorHandler(job->settingsErrorHandler());
    return Ref<CopyTask>(job.get());
}

// The restore's windows in memory cut into slices of the buffer's size: the first
// target's window takes two slices (its two decode halves, so that each write of
// the target can move a whole buffer), every other target's window the next one.
Ref<TList<Ref<PMemWindow>>> restoreWindows(Ref<PMem> const& memory, uint32_t slice, uint32_t targets)
{
    Ref<TList<Ref<PMemWindow>>> windows = TList<Ref<PMemWindow>>::create();
    for (uint32_t i = 0; windows && i < targets; ++i) {
        Ref<PMemWindow> window(i == 0 ? new PMemWindow(memory, 0, 2 * slice)
                                      : new PMemWindow(memory, (i + 1) * slice, slice));
        if (!window || !windows->ins(i, window))
            return Ref<TList<Ref<PMemWindow>>>();
    }
    return windows;
}

Ref<CopyTask> restoreTask(Ref<ImageAccessor> const& accessor, Ref<TList<Ref<BlockDev>>> const& targets,
                          Ref<TList<Ref<PMemWindow>>> const& buffers, Ref<RestoreSettings> const& settings)
{
    Ref<ImageRestoreTask> task = ImageRestoreTask::create(accessor, targets, buffers, settings);
    if (!task)
        return refuse(ImageError::Storage);
    return Ref<CopyTask>(task.get());
}

}

bool ImagingCopyTask::canStoreImages(Ref<BlockDev> volume, uint64_t* freeBlocks)
{
    openImagingLog();
    if (!volume)
        return false;
    Ref<FATVolume> fat = FATVolume::create(GuardedBlockDev::create(volume, false));
    if (!fat)
        return false;
    if (freeBlocks)
        *freeBlocks = fat->getFreeBlocks();
    return true;
}

bool ImagingCopyTask::canStoreImagesW32(uint32_t driveIndex, uint64_t* freeBlocks)
{
    openImagingLog();
    Ref<W32FileSys> fs = W32FileSys::create();
    uint64_t total = 0;
    uint64_t free = 0;
    if (!fs || !fs->freeSpace(driveRoot(driveIndex), &total, &free))
        return false;
    if (freeBlocks)
        *freeBlocks = free >> 9;
    return true;
}

uint64_t ImagingCopyTask::estimateImageSize(Ref<BlockDev> source)
{
    openImagingLog();
    Ref<ImageStreamPlan> plan = ImageStreamPlan::create(source, true);
    return plan ? plan->estimatedBlocks() : 0;
}

bool ImagingCopyTask::format(Ref<BlockDev> partition)
{
    openImagingLog();
    logText(LogLevel::Info, "--- Formatting target partition ---");
    if (!partition)
        return false;
    return FATVolume::format(GuardedBlockDev::create(partition, true), String::create(""), true, 0xFFFFFFFF);
}

Ref<TList<Ref<ImageDescriptor>>> ImagingCopyTask::listImages(Ref<BlockDev> volume)
{
    openImagingLog();
    Ref<TList<Ref<ImageDescriptor>>> result = TList<Ref<ImageDescriptor>>::create();
    Ref<FATVolume> fat = volume ? FATVolume::create(GuardedBlockDev::create(volume, false)) : Ref<FATVolume>();
    if (!result || !fat)
        return result;
    Ref<FATDirBase> directory = fat->openDirectory(String::create(imagesDirectory), 0);
    if (!directory)
        return result;
    Ref<ImageStore> store = FATImageStore::create(fat);
    Ref<ImageAccessor> accessor = store ? Ref<ImageAccessor>(FSImageAccessorFactory::create(store))
                                        : Ref<ImageAccessor>();
    if (!accessor)
        return result;
    FatEntryInfo info;
    for (uint32_t n = 0; n < FATDirBase::maxEntries && directory->entryInfo(n, &info); ++n)
        addDescriptor(result, accessor, info.name);
    return result;
}

Ref<TList<Ref<ImageDescriptor>>> ImagingCopyTask::listImagesW32(uint32_t driveIndex)
{
    openImagingLog();
    Ref<TList<Ref<ImageDescriptor>>> result = TList<Ref<ImageDescriptor>>::create();
    Ref<W32FileSys> fs = W32FileSys::create();
    if (!result || !fs)
        return result;
    uint32_t const listing = fs->openListing(driveRoot(driveIndex)->append(imagesDirectory), 1, 0);
    if (listing == 0)
        return result;
    Ref<ImageAccessor> accessor(W32ImageAccessor::create(fs, driveIndex));
    uint32_t const count = accessor ? fs->listingCount(listing) : 0;
    for (uint32_t i = 0; i < count; ++i)
        addDescriptor(result, accessor, fs->listingName(listing, i));
    fs->close(listing);
    return result;
}

Ref<CopyTask> ImagingCopyTask::createImage(Ref<BlockDev> source, Ref<TList<Ref<BlockDev>>> targets,
                                           Ref<BackupSettings> settings)
{
    openImagingLog();
    if (!source || !targets || targets->count() == 0 || !settings)
        return refuse(ImageError::Storage);
    for (uint32_t i = 0; i < targets->count(); ++i) {
        if (!targets->get(i))
            return refuse(ImageError::Storage);
    }
    settings->setName(sanitizeImageName(settings->getName()));
    if (settings->getPlainImage())
        return createPlainImage(source, targets, settings);

    uint32_t const n = targets->count();
    uint64_t const wanted = uint64_t(settings->getBufferBytes()) * (n + 1);
    uint32_t const size = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(wanted);
    logHex("Creating PMem, size = ", size);
    Ref<PMem> memory = allocatePMem(size);
    uint32_t slice = memory ? memory->size() / (n + 1) : 0;
    if (slice < pageBytes)
        return refuse(ImageError::Storage);
    slice -= slice % pageBytes;
    logHex("Size of single buffer: ", slice);
    source->attach(memory);
    Ref<PMemWindow> sourceBuffer(new PMemWindow(memory, 0, slice));
    Ref<TList<Ref<ImageAccessor>>> accessors = TList<Ref<ImageAccessor>>::create();
    if (!sourceBuffer || !accessors)
        return refuse(ImageError::Storage);
    for (uint32_t i = 0; i < n; ++i) {
        Ref<BlockDev> target = targets->get(i);
        target->attach(memory);
        Ref<CachedBlockDev> cached = CachedBlockDev::create(
            target, true, Ref<PMemWindow>(new PMemWindow(memory, (i + 1) * slice, slice)));
        Ref<ImageAccessor> accessor = cached ? Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<BlockDev>(cached)))
                                             : Ref<ImageAccessor>();
        accessors->ins(accessors->count(), accessor);
    }
    Ref<ImageCreateTask> task = ImageCreateTask::create(source, sourceBuffer, accessors, settings);
    if (!task)
        return refuse(ImageError::Storage);
    return Ref<CopyTask>(task.get());
}

Ref<CopyTask> ImagingCopyTask::createImageW32(Ref<BlockDev> source, Ref<TList<uint32_t>> driveIndexes,
                                              Ref<BackupSettings> settings)
{
    openImagingLog();
    if (!source || !driveIndexes || driveIndexes->count() == 0 || !settings)
        return refuse(ImageError::Storage);
    settings->setName(sanitizeImageName(settings->getName()));
    Ref<String> name = settings->getName();
    Ref<W32FileSys> fs = W32FileSys::create();
    Ref<TList<Ref<ImageAccessor>>> accessors = TList<Ref<ImageAccessor>>::create();
    if (!fs || !accessors)
        return refuse(ImageError::Storage);
    for (uint32_t i = 0; i < driveIndexes->count(); ++i)
        accessors->ins(i, Ref<ImageAccessor>(W32ImageAccessor::create(fs, driveIndexes->get(i))));

    if (!settings->getPlainImage()) {
        uint32_t const bufferBytes = settings->getBufferBytes();
        logHex("Creating PMem, size = ", bufferBytes);
        Ref<PMem> memory = PMem::create(bufferBytes, false, 0);
        if (!memory)
            return refuse(ImageError::Storage);
        Ref<PMemWindow> sourceBuffer(new PMemWindow(memory, 0, memory->size()));
        if (!sourceBuffer)
            return refuse(ImageError::Storage);
        source->attach(memory);
        Ref<ImageCreateTask> task = ImageCreateTask::create(source, sourceBuffer, accessors, settings);
        if (!task)
            return refuse(ImageError::Storage);
        return Ref<CopyTask>(task.get());
    }

    uint32_t const sourceBlocks = source->blockCount();
    for (uint32_t i = 0; i < accessors->count(); ++i) {
        uint64_t total = 0;
        uint64_t free = 0;
        if (!fs->freeSpace(driveRoot(driveIndexes->get(i)), &total, &free))
            free = 0;
        uint32_t const refusal = plainTargetRefusal(accessors->get(i), name, free >> 9, sourceBlocks);
        if (refusal)
            return refuse(refusal);
    }
    PlainTargets files;
    for (uint32_t i = 0; i < accessors->count(); ++i) {
        uint32_t refusal = ImageError::Storage;
        Ref<ImageWriter> writer = writePlainHeader(accessors->get(i), name, *source, &refusal);
        if (!writer)
            return refuse(refusal);
        Ref<String> path
            = driveRoot(driveIndexes->get(i))->append(writer->getImageDirectory())->append('\\')->append(dataFileName);
        Ref<W32ImageFileBlockDev> file = W32ImageFileBlockDev::create(fs, path, dataPieceLimit, true,
                                                                      ImageFileBlockDevBase::noLimit);
        if (!files.add(Ref<ImageFileBlockDevBase>(file), writer, sourceBlocks))
            return refuse(ImageError::Storage);
    }
    return startPlainJob(source, files, *settings, Ref<PMem>());
}

Ref<CopyTask> ImagingCopyTask::restoreImage(Ref<BlockDev> imageVolume, Ref<TList<Ref<BlockDev>>> targets,
                                            Ref<RestoreSettings> settings)
{
    openImagingLog();
    if (!imageVolume || !validTargets(targets) || !settings)
        return refuse(ImageError::Storage);
    uint32_t const n = targets->count();
    uint32_t const bufferBytes = settings->getBufferBytes();
    uint64_t const wanted = uint64_t(bufferBytes) * (n + 2);
    uint32_t const size = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(wanted);
    logHex("Creating PMem, size = ", size);
    Ref<PMem> memory = PMem::create(size, false, 0);
    if (!memory)
        return refuse(ImageError::Storage);
    uint32_t slice = memory->size() / (n + 2);
    slice -= slice % pageBytes;
    logHex("Actual PMem size: ", memory->size());
    logHex("Buffer size: ", slice);
    if (slice < pageBytes)
        return refuse(ImageError::Storage);

    imageVolume->attach(memory);
    Ref<CachedBlockDev> cached = CachedBlockDev::create(
        imageVolume, false, Ref<PMemWindow>(new PMemWindow(memory, (n + 1) * slice, slice)));
    Ref<ImageAccessor> accessor = cached ? Ref<ImageAccessor>(FSImageAccessorFactory::create(Ref<BlockDev>(cached)))
                                         : Ref<ImageAccessor>();
    uint32_t refusal = ImageError::NotFound;
    Ref<ImageReader> reader = openStoredImage(accessor, settings->getName(), &refusal);
    if (!reader)
        return refuse(refusal);

    uint32_t blocks = 0;
    if (plainImage(*reader, &blocks)) {
        if (!plainImageWhole(*reader->header()))
            return refuse(ImageError::Refused);
        Ref<StreamDescriptor> const data = reader->header()->streams->get(0);
        Ref<String> path = reader->getImageDirectory()->append('/')->append(dataFileName);
        reader.release();
        accessor.release();
        cached.release();
        Ref<FATVolume> volume = FATVolume::create(GuardedBlockDev::create(imageVolume, false));
        Ref<FATImageFileBlockDev> file = volume ? FATImageFileBlockDev::create(volume, path, dataPieceLimit, false)
                                                : Ref<FATImageFileBlockDev>();
        // The cache's slice is free again: with it one target has three buffers.
        uint32_t const slices = n == 1 ? n + 2 : n + 1;
        return restorePlainImage(Ref<ImageFileBlockDevBase>(file), blocks, *data, targets, *settings,
                                 Ref<PMem>(new PMemWindow(memory, 0, slices * slice)));
    }

    // Slices 0 to n are the targets' windows, n + 1 the image volume's cache.
    Ref<TList<Ref<PMemWindow>>> buffers = restoreWindows(memory, slice, n);
    if (!buffers)
        return refuse(ImageError::Storage);
    for (uint32_t i = 0; i < n; ++i)
        targets->get(i)->attach(memory);
    return restoreTask(accessor, targets, buffers, settings);
}

Ref<CopyTask> ImagingCopyTask::restoreImageW32(uint32_t driveIndex, Ref<TList<Ref<BlockDev>>> targets,
                                               Ref<RestoreSettings> settings)
{
    openImagingLog();
    if (!validTargets(targets) || !settings)
        return refuse(ImageError::Storage);
    Ref<W32FileSys> fs = W32FileSys::create();
    Ref<ImageAccessor> accessor = fs ? Ref<ImageAccessor>(W32ImageAccessor::create(fs, driveIndex))
                                     : Ref<ImageAccessor>();
    uint32_t refusal = ImageError::NotFound;
    Ref<ImageReader> reader = openStoredImage(accessor, settings->getName(), &refusal);
    if (!reader)
        return refuse(refusal);

    uint32_t blocks = 0;
    if (plainImage(*reader, &blocks)) {
        if (!plainImageWhole(*reader->header()))
            return refuse(ImageError::Refused);
        Ref<StreamDescriptor> const data = reader->header()->streams->get(0);
        Ref<String> path
            = driveRoot(driveIndex)->append(reader->getImageDirectory())->append('\\')->append(dataFileName);
        Ref<W32ImageFileBlockDev> file = W32ImageFileBlockDev::create(fs, path, dataPieceLimit, false,
                                                                      ImageFileBlockDevBase::noLimit);
        return restorePlainImage(Ref<ImageFileBlockDevBase>(file), blocks, *data, targets, *settings, Ref<PMem>());
    }

    uint32_t const n = targets->count();
    uint32_t const bufferBytes = settings->getBufferBytes();
    uint64_t const wanted = uint64_t(bufferBytes) * (n + 1);
    if (wanted > 0xFFFFFFFFu)
        return refuse(ImageError::Storage);
    logHex("Creating PMem, size = ", uint32_t(wanted));
    Ref<PMem> memory = PMem::create(uint32_t(wanted), false, 0);
    Ref<TList<Ref<PMemWindow>>> buffers = memory ? restoreWindows(memory, bufferBytes, n)
                                                 : Ref<TList<Ref<PMemWindow>>>();
    if (!buffers)
        return refuse(ImageError::Storage);
    for (uint32_t i = 0; i < n; ++i)
        targets->get(i)->attach(memory);
    return restoreTask(accessor, targets, buffers, settings);
}
