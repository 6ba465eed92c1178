#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/MemBufferStream.h"
#include "copyengine/PMemWindow.h"
#include "copyengine/ThreadPool.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/BlockStreamWriter.h"
#include "copyengine/image/ImageAccessor.h"
#include "copyengine/image/ImageCopyTaskBase.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageStreamPlan.h"
#include "copyengine/image/ImageStreamWriter.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <atomic>
#include <cstdint>

// Writes one block-stream image of a source device to several places at once: the
// source is cut into streams (see ImageStreamPlan), each stream's blocks are read
// and encoded once and the same bytes go into the stream's data file on every
// target. Blocks that cannot be read can be deferred to a retry pass; a verify pass
// reads the images back and compares them with the source.
class COPYENGINE_API ImageCreateTask : public ImageCopyTaskBase {
public:
    // The source has the memory of sourceBuffer attached; one accessor per target.
    // Empty when an argument is missing or memory is short.
    static Ref<ImageCreateTask> create(Ref<BlockDev> source, Ref<PMemWindow> sourceBuffer,
                                       Ref<TList<Ref<ImageAccessor>>> accessors, Ref<BackupSettings> settings);

    ~ImageCreateTask() override;

    void run() override;
    bool getVerify() override;
    uint32_t getBufferBytes() override;
    // Only when every image passed the restore's own check as well, and never
    // for a source whose file system is larger than the source itself.
    bool isVerified() override;
    // A target's code; else CopyError::ImageOfInconsistentSource for such a
    // source (found before the first write), else 0.
    uint32_t getErrorCode() override;

private:
    // The stream writers of one stream, with the target each belongs to.
    struct StreamTargets {
        Ref<TList<Ref<ImageStreamWriter>>> writers;
        Ref<TList<uint32_t>> targets;
    };
    // A stream whose unreadable blocks wait for the retry pass; its writers stay
    // unfinished until then.
    struct DeferredStream {
        StreamTargets streams;
        uint32_t index; // in the stream plan
        uint64_t start;
        uint64_t end;
        BadRangeList failed;
    };
    struct Context;

    ImageCreateTask(Ref<BlockDev> const& source, Ref<PMemWindow> const& sourceBuffer,
                    Ref<TList<Ref<ImageAccessor>>> const& accessors, Ref<BackupSettings> const& settings);

    bool copyPass();
    bool openWriters(Context& context);
    bool writeStream(Context& context, uint32_t index, ImageStreamPlan::Stream const& stream);
    // complete: every byte the producer gave, its end included, was written.
    bool copyLoop(Context& context, Ref<BlockStreamWriter> const& producer, StreamTargets const& streams,
                  bool* complete);
    void retryPass(Context& context);
    bool verifyPass();
    // Holds each target's image to the check a restore makes before its first
    // write: an image the restore would refuse as damaged counts a verify error;
    // one whose file system no disk of the source's size holds is not verified.
    void checkImages(TList<Ref<ImageReader>> const& images, uint32_t blockSize);
    // The ranges of stream index (counted from its start) that the retry pass
    // read again: their blocks come twice in the stream, the second time as read
    // in the retry pass.
    BadRangeList retriedRanges(uint32_t index) const;
    // A new BlockStreamWriter over the source for that map.
    Ref<BlockStreamWriter> producer(Context& context, Ref<UsedExtents> const& map, uint64_t start, uint32_t errorMode);

    Ref<BlockDev> m_source;
    Ref<PMemWindow> m_sourceBuffer;
    Ref<TList<Ref<ImageAccessor>>> m_accessors;
    Ref<BackupSettings> m_settings;
    Ref<String> m_name;
    // How the source is cut into streams: made once, with its file systems read
    // once, for the estimate, the copy pass and the verify pass.
    Ref<ImageStreamPlan> m_plan;
    // The ranges that the retry pass read again, per stream, for the verify pass.
    Ref<TList<DeferredStream>> m_retried;
    // Set by the verify pass when an image would not restore.
    std::atomic<bool> m_imageRefused { false };
    // A file system of the source is larger than the source itself.
    std::atomic<bool> m_sourceInconsistent { false };
};
