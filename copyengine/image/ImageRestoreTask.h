#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/PMemWindow.h"
#include "copyengine/image/ImageAccessor.h"
#include "copyengine/image/ImageCheck.h"
#include "copyengine/image/ImageCopyTaskBase.h"
#include "copyengine/image/ImageHeader.h"
#include "copyengine/image/RestoreSettings.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <atomic>
#include <cstdint>

class BlockBuffer;
class Disk;
class ImageStreamReader;
class RestoreLane;
class ThreadPool;

// Writes a stored block-stream image back onto one or more targets at once: each
// stream's blocks go to the same block numbers on every target. With resize, a
// target larger than the image's extent gets the streams after the last volume at
// its end, the last volume's FAT tables laid out for the larger size as its blocks
// are written, and afterwards the last partition and its file system grown.
// Before its first write the task reads the whole image through: an unfinished,
// damaged or misplaced image (see ImageCheck) is refused with ImageError::Refused,
// one whose file systems do not fit a target with ImageError::TooLarge, and no
// target touched. A stream that changes under the restore and then ends early,
// holds other blocks than its header announces or is damaged fails it with
// ImageError::Damaged, and so does one whose bytes, as the copy or the verify
// pass reads them, do not match its digest, or a header that changed since the
// check. A block that a stream holds twice (a deferred-error image's retried
// block) is restored from its last copy.
class COPYENGINE_API ImageRestoreTask : public ImageCopyTaskBase {
public:
    // buffers: one window per target of the memory attached to every target; the
    // first target's window holds the two decode halves. Empty when a list is
    // missing or does not match, or memory is short.
    static Ref<ImageRestoreTask> create(Ref<ImageAccessor> accessor, Ref<TList<Ref<BlockDev>>> targets,
                                        Ref<TList<Ref<PMemWindow>>> buffers, Ref<RestoreSettings> settings);

    ~ImageRestoreTask() override;

    void run() override;
    bool getVerify() override;
    uint32_t getBufferBytes() override;
    // Only a verify pass that went through the whole image.
    bool isVerified() override;
    // Once the task has ended: the lowest and highest block numbers (as the
    // image gives them) written to any target; false when none was.
    bool writtenRange(uint64_t* first, uint64_t* last) const;
    // With resize: the growth is decided at the set-up, by the image's own
    // partition table and the file systems' boot sectors (LastPartitionGrowth's
    // rule), and declined for an image that holds no volume stream; a declined
    // one moves nothing. An NTFS last volume is decided once more when it is
    // opened on the target, before its entry grows: the restore writes it as on
    // a same-size target, so a growth declined then leaves that copy.
    uint32_t getGrowthDeclined() override;

private:
    ImageRestoreTask(Ref<ImageAccessor> const& accessor, Ref<TList<Ref<BlockDev>>> const& targets,
                     Ref<TList<Ref<PMemWindow>>> const& buffers, Ref<RestoreSettings> const& settings);

    enum class Outcome { Done, Stopped, Failed };

    bool setUp();
    void decideGrowth(Ref<ImageReader> const& reader, TList<Ref<StreamDescriptor>> const& streams);
    // The first data partition of the image's table whose file system, as the
    // check found it, is larger than its entry: why growth is declined.
    uint32_t fileSystemsPastEntries(Disk& disk, TList<Ref<StreamDescriptor>> const& streams) const;
    // Where the growth is decided on the target: whether the file system opened on
    // the volume (the last partition before it grows) grows to newSize; when not,
    // growth is declined for every target. A size the file system takes already is
    // no growth and declines nothing.
    bool fileSystemGrowsOn(Ref<BlockDev> const& volume, uint64_t newSize);
    // Resize was asked for and not declined.
    bool grows() const;
    // Every volume's file system fits each target from its start.
    bool volumesFit(ImageHeader& header);
    // The stream walk of the copy pass (verify false) and the verify pass.
    Outcome pass(bool verify);
    Outcome restoreStream(uint32_t index, ImageStreamReader& stream, StreamDescriptor const& described, bool verify,
                          Ref<ThreadPool> const& pool);
    // One decoded run: the blocks that come again later in the stream are left
    // for their last copy.
    void restoreRun(uint8_t* data, uint64_t first, uint32_t count, bool again, BadRangeList const& repeated,
                    bool verify, Ref<ThreadPool> const& pool);
    void chooseShifts(uint32_t index, uint64_t start, BlockBuffer& current);
    // Whether a target of that many blocks is larger than the image's blocks, so
    // that its last partition grows over the space after it.
    bool dropsTail(uint64_t blocks) const;
    // The size the last volume grows to on a target of that many blocks (to its
    // end, or up to the space after it that stays); 0 when it does not grow.
    uint64_t grownSizeOn(uint64_t blocks) const;
    // The last lane that takes the stream: its transfers run on the worker, which
    // waits for them anyway, so that no thread is woken for them. 0xFFFFFFFF when none.
    uint32_t ownLane() const;
    void writeRun(uint8_t* data, uint64_t first, uint32_t count, Ref<ThreadPool> const& pool);
    void verifyRun(uint8_t* data, uint64_t first, uint32_t count, Ref<ThreadPool> const& pool);
    void resizeTarget(uint32_t index);
    // Every target gets the code; the ERROR line says why.
    void fail(uint32_t code, char const* why);

    Ref<ImageAccessor> m_accessor;
    Ref<TList<Ref<BlockDev>>> m_targets;
    Ref<TList<Ref<PMemWindow>>> m_buffers;
    Ref<RestoreSettings> m_settings;
    Ref<TList<Ref<RestoreLane>>> m_lanes;
    // What the check before the first write learnt of each stream, and the header
    // it read: the passes hold the image to it.
    ImageCheck::Facts m_facts;
    Ref<ImageHeader> m_checked;
    uint32_t m_lastVolumeIndex = 0xFFFFFFFF;
    uint64_t m_lastVolumeStart = 0;
    uint64_t m_tailStart = ~uint64_t(0);
    uint64_t m_tailEnd = 0;
    uint64_t m_tailSpan = 0;
    // The range that the verify pass read back last.
    uint64_t m_readFirst = 0;
    uint32_t m_readCount = 0;
    std::atomic<bool> m_verified { false };
    std::atomic<uint32_t> m_growthDeclined { 0 };
    // The last volume's file system is opened on each target before its entry
    // grows (NTFS, whose trust lies in its records); until then the restore writes
    // as on a same-size target.
    bool m_growthOnTarget = false;
    // Set by the worker; read once the task has ended.
    bool m_written = false;
    uint64_t m_writtenFirst = 0;
    uint64_t m_writtenLast = 0;
};
