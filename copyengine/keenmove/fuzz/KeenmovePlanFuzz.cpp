// The used-area copy's plan over any drive: partition tables and volumes from the
// input, copied by the used-area job onto one target or by the several-target job
// onto two, with the options the input gives. Input: u32 block count, one option
// byte, then records of a u32 sector number and the 512 bytes put there (as the
// partition-table target reads them). The plan stays within the blocks the source
// and the largest target have; the source is never written; in memory nothing
// fails, so no errors are counted; without resize every target holds the source's
// blocks where the plan says and nothing outside the plan is written.
#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/keenmove/MultiKeenmoveJob.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/SectorRecords.h"
#include "runtime/ByteOrder.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t blockBytes = 512;
// Larger drives are cut to this size, so that a copy stays quick.
constexpr uint32_t sourceBlockLimit = 0x2000;
constexpr uint32_t bufferBytes = 0x20000;
constexpr uint32_t writeErrorLimit = 16;
constexpr auto runLimit = std::chrono::seconds(120);

namespace Option {
constexpr uint8_t twoTargets = 0x01;
constexpr uint8_t resize = 0x02;
constexpr uint8_t verify = 0x04;
constexpr uint8_t noSkip = 0x08;
constexpr uint8_t deferErrors = 0x10;
constexpr uint8_t sizeShift = 5;
constexpr uint8_t sizeMask = 0x03;
constexpr uint8_t overlapIo = 0x80;
}

// The first target's size against the source's.
enum class TargetSize : uint8_t { same, larger, smaller, farSmaller };

uint32_t targetBlocks(uint32_t source, uint8_t options)
{
    switch (TargetSize((options >> Option::sizeShift) & Option::sizeMask)) {
    case TargetSize::larger:
        return source + source / 2;
    case TargetSize::smaller:
        return source - source / 4;
    case TargetSize::farSmaller:
        return source / 4 + 1;
    default:
        return source;
    }
}

bool planned(BlockRangeSet const& plan, uint32_t block)
{
    for (uint32_t i = 0; i < plan.count(); ++i) {
        if (plan.get(i).first <= block && block <= plan.get(i).last)
            return true;
    }
    return false;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const started = [] {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
        return true;
    }();
    (void)started;
    if (size < 5)
        return 0;
    uint32_t blocks = ByteOrder::readLe32(data);
    uint8_t const options = data[4];
    if (blocks == 0)
        return 0;
    if (blocks > sourceBlockLimit)
        blocks = sourceBlockLimit;
    Ref<MemoryBlockDev> source = MemoryBlockDev::create(blocks, blockBytes, nullptr, 0);
    fuzzCheck(bool(source));
    placeSectorRecords(*source, data + 5, size - 5);

    uint32_t const targetCount = options & Option::twoTargets ? 2 : 1;
    std::vector<Ref<MemoryBlockDev>> targets;
    Ref<TList<Ref<BlockDev>>> list = TList<Ref<BlockDev>>::create();
    fuzzCheck(bool(list));
    for (uint32_t t = 0; t < targetCount; ++t) {
        // The second target is the source's size.
        Ref<MemoryBlockDev> target = MemoryBlockDev::create(t == 0 ? targetBlocks(blocks, options) : blocks, blockBytes,
                                                            nullptr, 0);
        fuzzCheck(bool(target));
        targets.push_back(target);
        list->ins(t, Ref<BlockDev>(target));
    }
    KeenmoveOptions jobOptions;
    jobOptions.bufferBytes = bufferBytes;
    jobOptions.deferErrors = options & Option::deferErrors;
    jobOptions.verify = options & Option::verify;
    jobOptions.overlapIo = options & Option::overlapIo;
    jobOptions.resize = options & Option::resize;
    jobOptions.noSkip = options & Option::noSkip;
    Ref<KeenmoveJob> job;
    if (targetCount == 1) {
        job = KeenmoveJob::create(Ref<BlockDev>(source), list->get(0), jobOptions);
    } else {
        job = Ref<KeenmoveJob>(
            MultiKeenmoveJob::create(Ref<BlockDev>(source), list, jobOptions, writeErrorLimit, Ref<PMem>()));
    }
    fuzzCheck(bool(job));
    fuzzCheck(kmtest::runToEnd(*job, runLimit));

    fuzzCheck(source->writtenBlocks().empty());
    fuzzCheck(job->getReadErrors() == 0 && job->getTotalWriteErrors() == 0);
    fuzzCheck(job->getTotalVerifyErrors() == 0);
    uint32_t largest = 0;
    for (Ref<MemoryBlockDev> const& target : targets)
        largest = target->blockCount() > largest ? target->blockCount() : largest;
    uint32_t const reach = blocks < largest ? blocks : largest;
    BlockRangeSet const& plan = job->plannedRanges();
    uint64_t total = 0;
    for (uint32_t i = 0; i < plan.count(); ++i) {
        BlockRange const range = plan.get(i);
        fuzzCheck(range.first <= range.last && range.last < reach);
        total += range.blocks();
    }
    fuzzCheck(job->plannedBlocks() == total);
    if (jobOptions.resize)
        return 0;
    for (Ref<MemoryBlockDev> const& target : targets) {
        for (uint32_t block : target->writtenBlocks())
            fuzzCheck(planned(plan, block));
        for (uint32_t i = 0; i < plan.count(); ++i) {
            BlockRange const range = plan.get(i);
            for (uint32_t b = range.first; b <= range.last && b < target->blockCount(); ++b)
                fuzzCheck(std::memcmp(target->block(b), source->block(b), blockBytes) == 0);
        }
    }
    return 0;
}
