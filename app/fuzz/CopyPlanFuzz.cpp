// The copy set-up's decisions from any choices, device sizes and source blocks
// 0 and 3 (as read from a drive): every plan builds a task of the side kinds'
// sort with a buffer, the resize question is asked only where a larger target
// can take a grown volume, and block 3 is offered for clearing only when it
// holds anything and no protective entry lies in block 0's table.
#include "app/model/CopyPlan.h"
#include "disk/PartitionEntry.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/fuzz/support/FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr uint32_t blockBytes = PartitionTableLayout::sectorBytes;
constexpr uint32_t typeOffset = 4;
constexpr uint8_t protectiveType = 0xEE;
// Side kinds are 1 to 3; the input may name others.
constexpr uint32_t sideKinds = 4;

uint64_t wide(FuzzInput& input)
{
    uint64_t const low = input.word();
    return low | uint64_t(input.word()) << 32;
}

void checkPlan(FuzzInput& input)
{
    CopyChoice choice;
    choice.sourceKind = input.byte() % sideKinds;
    choice.targetKind = input.byte() % sideKinds;
    choice.targetCount = input.byte();
    uint32_t const flags = input.word();
    choice.transferLimit = input.word();
    bool* const switches[] = {
        &choice.windowsHost,      &choice.sourceLocked,    &choice.rush, &choice.care,   &choice.verify,
        &choice.contiguousMemory, &choice.contiguousWrite, &choice.keen, &choice.resize, &choice.resizeCopyAll,
        &choice.plainImage,       &choice.usedOnly
    };
    for (size_t i = 0; i < sizeof switches / sizeof switches[0]; ++i)
        *switches[i] = flags >> i & 1;
    CopyPlan const plan = planCopy(choice);
    fuzzCheck(plan.bufferBytes != 0);
    // Every chunk but the sector copy's (which the task itself keeps within the
    // limit when it is contiguous) stays within the platform's limit.
    fuzzCheck(plan.kind == CopyTaskKind::sector || choice.transferLimit == 0
              || plan.bufferBytes <= choice.transferLimit);
    bool const toImage = choice.targetKind == SideKind::image;
    bool const fromImage = !toImage && choice.sourceKind == SideKind::image;
    fuzzCheck(plan.imaging == (toImage || choice.sourceKind == SideKind::image));
    fuzzCheck((plan.kind == CopyTaskKind::createImage) == toImage);
    fuzzCheck((plan.kind == CopyTaskKind::restoreImage) == fromImage);
    if (fromImage)
        fuzzCheck(!plan.deferErrors);
    if (plan.kind == CopyTaskKind::sector)
        fuzzCheck(choice.targetCount <= 1 && !plan.keen && !choice.resize);
    // Several targets never take the job that writes one.
    if (!plan.imaging && choice.targetCount > 1)
        fuzzCheck(plan.kind == CopyTaskKind::multiKeenmove);
}

void checkResizeQuestion(FuzzInput& input)
{
    ResizeFacts facts;
    facts.sourceKind = input.byte() % sideKinds;
    uint32_t const flags = input.byte();
    facts.windowsHost = flags & 1;
    facts.sourceLocked = flags & 2;
    facts.imageLimitsKnown = flags & 4;
    facts.canResize = flags & 8;
    facts.sourceBlocks = wide(input);
    facts.targetBlocks = wide(input);
    facts.imageFirstLimit = wide(input);
    facts.unflaggedPartitions = input.byte();
    bool const asked = uint32_t(resizeQuestionKind(facts)) != 0;
    if (facts.sourceKind == SideKind::image)
        fuzzCheck(!asked || (facts.imageLimitsKnown && facts.targetBlocks > facts.imageFirstLimit));
    else
        fuzzCheck(!asked || (facts.canResize && facts.targetBlocks > facts.sourceBlocks && facts.sourceBlocks != 0));
}

void checkClearBlock3(FuzzInput& input)
{
    std::string block0 = input.bytes(blockBytes);
    std::string block3 = input.bytes(blockBytes);
    block0.resize(blockBytes);
    block3.resize(blockBytes);
    auto const bytes = [](std::string const& block) { return reinterpret_cast<uint8_t const*>(block.data()); };
    bool protective = false;
    for (uint32_t slot = 0; slot < PartitionTableLayout::slotCount; ++slot)
        protective = protective
            || uint8_t(block0[PartitionTableLayout::entryOffset(slot) + typeOffset]) == protectiveType;
    bool const empty = block3 == std::string(blockBytes, '\0');
    fuzzCheck(offerClearBlock3(bytes(block0), bytes(block3)) == (!protective && !empty));
    fuzzCheck(!offerClearBlock3(nullptr, bytes(block3)) && !offerClearBlock3(bytes(block0), nullptr));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    FuzzInput input(data, size);
    checkPlan(input);
    checkResizeQuestion(input);
    checkClearBlock3(input);
    return 0;
}
