// The image restore as a whole from any image directory (RestoreFuzzInput.h):
// the restore task reads the image through the store's piece readers, the stream
// reader and the decode job, and writes it onto one or two targets in memory. A
// restore that fails has written nothing to any target, which keeps every byte
// it had. One that ends well without resize leaves each target holding the last
// copy of every block the image's streams deliver, and nothing else.
#include "copyengine/image/BlockStreamReader.h"
#include "copyengine/image/FSImageAccessorFactory.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageRestoreTask.h"
#include "copyengine/image/ImageStreamReader.h"
#include "copyengine/image/StreamDigest.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "copyengine/image/fuzz/support/RestoreFuzzInput.h"
#include "copyengine/image/tests/support/BlockMapSink.h"
#include "copyengine/image/tests/support/MemoryImageStore.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace imagetest;

constexpr uint32_t bufferBytes = 0x8000;
constexpr uint32_t blockBytes = 512;
constexpr uint32_t maxStreams = 64;
constexpr auto runLimit = std::chrono::seconds(120);

using Blocks = std::map<uint64_t, std::string>;

// Every block the image's streams deliver, the last copy of each; false when a
// stream does not decode to its end, or (recorded) its data's digest differs.
bool decodeImage(ImageAccessor& place, Blocks& blocks)
{
    Ref<ImageReader> image = place.openImage(String::create(restoreImageName));
    if (!image)
        return false;
    uint32_t const streams = image->header()->streams->count();
    for (uint32_t k = 0; k < streams && k < maxStreams; ++k) {
        Ref<ImageStreamReader> stream = image->openStream(k);
        if (!stream)
            return false;
        Ref<BlockStreamReader> reader = BlockStreamReader::create(stream->getStart(),
                                                                  Ref<BlockSink>(new BlockMapSink(blocks)));
        StreamDigest digest;
        for (;;) {
            Ref<DataBuffer> data;
            stream->getData(&data, InFilterBase::anyAmount);
            if (!data || data->length == 0)
                break;
            uint32_t const length = data->length;
            if (reader->write(data->data, length) != length)
                return false;
            digest.add(data->data, length);
            stream->consume(length);
        }
        if (!reader->endSeen())
            return false;
        StreamDescriptor const& described = *image->header()->streams->get(k);
        if (described.hasDigest && digest.value() != described.digest)
            return false;
    }
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    startFuzzing();
    if (size > 0x200000)
        return 0;
    FuzzInput input(data, size);
    uint8_t const options = uint8_t(input.byte());
    uint32_t blocks = input.word();
    if (blocks == 0 || blocks > restoreTargetBlockLimit)
        blocks = 1 + blocks % restoreTargetBlockLimit;
    Ref<MemoryImageStore> store(new MemoryImageStore());
    while (input.more()) {
        std::string const name = input.piece();
        uint32_t const length = input.word();
        store->files[name] = input.bytes(length);
    }
    Ref<FSImageAccessorFactory> place = FSImageAccessorFactory::create(Ref<ImageStore>(store));
    fuzzCheck(bool(place));

    uint32_t const targetCount = options & RestoreOption::twoTargets ? 2 : 1;
    Ref<RestoreSettings> settings = RestoreSettings::create();
    Ref<PMem> memory = PMem::create(targetCount * bufferBytes, false, 0);
    Ref<TList<Ref<BlockDev>>> list = TList<Ref<BlockDev>>::create();
    Ref<TList<Ref<PMemWindow>>> windows = TList<Ref<PMemWindow>>::create();
    fuzzCheck(settings && memory && list && windows);
    settings->setName(String::create(restoreImageName));
    settings->setBufferBytes(bufferBytes);
    settings->setVerify(options & RestoreOption::verify);
    settings->setOverlapIo(options & RestoreOption::overlapIo);
    settings->setResize(options & RestoreOption::resize);
    std::vector<Ref<MemoryBlockDev>> targets;
    for (uint32_t i = 0; i < targetCount; ++i) {
        // The second target is larger.
        Ref<MemoryBlockDev> target = MemoryBlockDev::create(blocks + i * (blocks / 2), blockBytes, nullptr, 0);
        fuzzCheck(bool(target));
        target->attach(memory);
        targets.push_back(target);
        list->ins(i, Ref<BlockDev>(target));
        windows->ins(i, Ref<PMemWindow>(new PMemWindow(memory, i * bufferBytes, bufferBytes)));
    }
    Ref<ImageRestoreTask> task = ImageRestoreTask::create(Ref<ImageAccessor>(place), list, windows, settings);
    fuzzCheck(bool(task));
    fuzzCheck(kmtest::runToEnd(*task, runLimit));

    if (task->getErrorCode() != 0) {
        // Refused or failed: no target was touched.
        fuzzCheck(!task->isCopyDone() && !task->isVerified());
        fuzzCheck(!task->writtenRange(nullptr, nullptr));
        for (Ref<MemoryBlockDev> const& target : targets)
            fuzzCheck(target->writtenBlocks().empty());
        return 0;
    }
    fuzzCheck(task->isCopyDone());
    if (options & RestoreOption::resize)
        return 0;
    // What the image holds, decoded on its own, is what each target holds.
    Blocks expected;
    fuzzCheck(decodeImage(*place, expected));
    std::string const zeros(blockBytes, '\0');
    bool onTargets = true;
    for (Ref<MemoryBlockDev> const& target : targets) {
        for (uint32_t b = 0; b < target->blockCount(); ++b) {
            auto const found = expected.find(b);
            std::string const& wanted = found == expected.end() ? zeros : found->second;
            fuzzCheck(std::memcmp(target->block(b), wanted.data(), blockBytes) == 0);
        }
        onTargets = onTargets && (expected.empty() || expected.rbegin()->first < target->blockCount());
    }
    // Every block found its place on the targets: the verify pass finds them all.
    if (onTargets && (options & RestoreOption::verify)) {
        fuzzCheck(task->isVerified());
        fuzzCheck(task->getTotalVerifyErrors() == 0 && task->getTotalVerifyReadErrors() == 0);
    }
    fuzzCheck(task->getTotalWriteErrors() == 0 || !onTargets);
    return 0;
}
