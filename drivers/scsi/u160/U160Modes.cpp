#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Abort.h"
#include "drivers/scsi/u160/U160Requests.h"
#include "drivers/scsi/u160/U160Transfers.h"

#include "drivers/scsi/u160/U160Direct.h"
#include "drivers/scsi/u160/U160Ring.h"
#include "drivers/scsi/u160/U160Withdraw.h"

#include "drivers/scsi/u160/U160Messages.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/U160Start.h"
#include "drivers/scsi/u160/U160Transfers.h"
#include "drivers/scsi/u160/U160Withdraw.h"

namespace U160 {

namespace {

// Modes 4 to 7 restart at resumeAddress after a message reject.
constexpr uint32_t rejectResumeNone = 0xFF;
constexpr uint8_t queueSettingSlots = 2; // modes with on-chip slots
constexpr uint8_t queueSettingNoSlots = 1;
constexpr uint8_t ringAlignMask = 0xFF;
constexpr uint8_t heapAlignMask = 3;
constexpr uint32_t commandBlocksMinimumArea = 4; // the minimum size of the command-block area, in blocks

template <Mode M> int32_t loadMicrocode(Hw* hw);
template <> int32_t loadMicrocode<Mode0>(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode0,
                                           programBytesByMode[Mode0]);
}
template <> int32_t loadMicrocode<Mode3>(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode3,
                                           programBytesByMode[Mode3]);
}
template <> int32_t loadMicrocode<Mode4>(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode4,
                                           programBytesByMode[Mode4]);
}
template <> int32_t loadMicrocode<Mode5>(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode5,
                                           programBytesByMode[Mode5]);
}
template <> int32_t loadMicrocode<Mode6>(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode6,
                                           programBytesByMode[Mode6]);
}
template <> int32_t loadMicrocode<Mode7>(Hw* hw)
{
    return ChipLayer::loadSequencerProgram(*hw->registerAccess, programPorts, programImageMode7,
                                           programBytesByMode[Mode7]);
}

// The largest 2^k - 1 not above q (q >= 1).
uint8_t fitCount(uint32_t q)
{
    uint32_t p = 1;
    while (p * 2 <= q)
        p *= 2;
    return uint8_t(p - 1);
}

}

ModeTable const mode0Table = {
    .modeFlags = 0,
    .commandBlockSize = commandBlockBytesByMode[Mode0],
    .resumeAddress = entryResume,
    .delayWord = entryDelay,
    .idleAddress = entryIdle,
    .rejectResumeAddress = entryRejectResumeMode0,
    .registerMap = modeRegisterTable[Mode0],
    .defaultQueueSetting = queueSettingSlots,
    .loadMicrocode = loadMicrocode<Mode0>,
    .resetSequencerQueues = resetSequencerQueues0,
    .postRequest = postRequest,
    .resumeRequest = resumeRequestSlots,
    .nextCompletion = nextCompletion,
    .countCompletions = countCompletions,
    .clearTargetRow = clearTargetRowSlots,
    .startDirectRequest = startDirectRequestSlots,
    .clearAllTargetRows = clearAllTargetRowsSlots,
    .probeSlotCount = probeSlotCountOnChip,
    .checkFeatureBits = checkFeatureBits,
    .mapRequestArea = mapRequestArea,
    .setTargetTransferQueued = setTargetTransfer0,
    .setTargetTransfer = setTargetTransfer0,
    .getTargetTransfer = getTargetTransfer0,
    .isFast20Enabled = isFast20Enabled0,
    .clearFast20 = clearFast20Mode0,
    .setFast20ForPeriod = setFast20ForPeriod0,
    .clearAllFast20 = clearAllFast20Mode0,
    .rejectMessage = rejectMessage,
    .withdrawRequest = withdrawRequest<Mode0>,
    .cancelRequest = cancelRequest<Mode0>,
    .unlinkFromListA = unlinkFromListA<Mode0>,
    .removeFromCompletionRing = removeFromCompletionRing,
    .unlinkFromWaitingChain = unlinkFromWaitingChain<Mode0>,
    .unlinkFromListB = unlinkFromListB<Mode0>,
    .markCommandBlock = markCommandBlock<Mode0>,
    .getNextSlot = getNextSlot<Mode0>,
    .setNextSlot = setNextSlot<Mode0>,
    .getLink32 = getLink32<Mode0>,
    .setLink32 = setLink32<Mode0>,
    .clearStatusRegistersA = clearStatusRegistersA,
    .clearStatusRegistersB = clearStatusRegistersB,
    .removeRequest = removeRequestSlots,
    .checkRepeatedEntries = checkRepeatedEntries,
    .startBreakRequest = startBreakRequest,
    .computeResidual = computeResidual,
    .enableSeqBreak = enableSeqBreakOlder,
    .disableSeqBreak = disableSeqBreakOlder,
    .assignSlot = assignSlot,
    .releaseSlot = releaseSlot,
    .skipSlotTwo = skipSlotTwo,
};

ModeTable const mode3Table = {
    .modeFlags = 0,
    .commandBlockSize = commandBlockBytesByMode[Mode3],
    .resumeAddress = entryResume,
    .delayWord = entryDelay,
    .idleAddress = entryIdle,
    .rejectResumeAddress = entryRejectResumeMode3,
    .registerMap = modeRegisterTable[Mode3],
    .defaultQueueSetting = queueSettingNoSlots,
    .loadMicrocode = loadMicrocode<Mode3>,
    .resetSequencerQueues = resetSequencerQueues3,
    .postRequest = postRequest,
    .preparePost = preparePost3,
    .resumeRequest = resumeRequestQueue,
    .nextCompletion = nextCompletion,
    .countCompletions = countCompletions,
    .clearTargetRow = clearTargetRowRegisters,
    .startDirectRequest = startDirectRequestQueue,
    .clearAllTargetRows = clearAllTargetRowsRegisters,
    .probeSlotCount = probeSlotCountUnlimited,
    .mapRequestArea = mapRequestArea,
    .setTargetTransferQueued = setTargetTransferQueued,
    .setTargetTransfer = setTargetTransfer,
    .storeTargetTransfer = storeTargetTransfer3,
    .setRequestTransfer = setRequestTransfer3,
    .getTargetTransfer = getTargetTransfer,
    .isFast20Enabled = isFast20Enabled3,
    .clearFast20 = clearFast20Mode3,
    .setFast20ForPeriod = setFast20ForPeriod3,
    .setRequestFast20 = setRequestFast20Mode3,
    .setLiveFast20 = setLiveFast20Mode3,
    .clearAllFast20 = clearAllFast20Mode3,
    .rejectMessage = rejectMessage,
    .withdrawRequest = withdrawRequest<Mode3>,
    .cancelRequest = cancelRequest<Mode3>,
    .removeFromCompletionRing = removeFromCompletionRing,
    .unlinkFromWaitingChain = unlinkFromWaitingChain<Mode3>,
    .markCommandBlock = markCommandBlock<Mode3>,
    .getNextSlot = getNextSlot<Mode3>,
    .setNextSlot = setNextSlot<Mode3>,
    .removeRequest = removeRequestQueue,
    .startBreakRequest = startBreakRequest,
    .computeResidual = computeResidual,
    .enableSeqBreak = enableSeqBreakOlder,
    .disableSeqBreak = disableSeqBreakOlder,
    .abortTargetRequests = abortTargetRequests,
    .assignSlot = assignSlot,
    .releaseSlot = releaseSlot,
};

ModeTable const mode4Table = {
    .modeFlags = 0,
    .commandBlockSize = commandBlockBytesByMode[Mode4],
    .resumeAddress = entryResume,
    .delayWord = entryDelay,
    .idleAddress = entryIdle,
    .rejectResumeAddress = rejectResumeNone,
    .registerMap = modeRegisterTable[Mode4],
    .defaultQueueSetting = queueSettingSlots,
    .loadMicrocode = loadMicrocode<Mode4>,
    .resetSequencerQueues = resetSequencerQueues46,
    .postRequest = postRequest,
    .preparePost = preparePost45,
    .resumeRequest = resumeRequestSlots,
    .nextCompletion = nextCompletion,
    .countCompletions = countCompletions,
    .clearTargetRow = clearTargetRowSlots,
    .startDirectRequest = startDirectRequestSlots,
    .clearAllTargetRows = clearAllTargetRowsSlots,
    .probeSlotCount = probeSlotCountOnChip,
    .checkFeatureBits = checkFeatureBits,
    .mapRequestArea = mapRequestArea,
    .setTargetTransferQueued = setTargetTransferQueued,
    .setTargetTransfer = setTargetTransfer,
    .storeTargetTransfer = storeTargetTransfer45,
    .setRequestTransfer = setRequestTransfer45,
    .getTargetTransfer = getTargetTransfer,
    .isFast20Enabled = isFast20Never,
    .rejectMessage = rejectMessage,
    .withdrawRequest = withdrawRequest<Mode4>,
    .cancelRequest = cancelRequest<Mode4>,
    .unlinkFromListA = unlinkFromListA<Mode4>,
    .removeFromCompletionRing = removeFromCompletionRing,
    .unlinkFromWaitingChain = unlinkFromWaitingChain<Mode4>,
    .unlinkFromListB = unlinkFromListB<Mode4>,
    .markCommandBlock = markCommandBlock<Mode4>,
    .getNextSlot = getNextSlot<Mode4>,
    .setNextSlot = setNextSlot<Mode4>,
    .getLink32 = getLink32<Mode4>,
    .setLink32 = setLink32<Mode4>,
    .clearStatusRegistersA = clearStatusRegistersA,
    .clearStatusRegistersB = clearStatusRegistersB,
    .removeRequest = removeRequestSlots,
    .startBreakRequest = startBreakRequest,
    .computeResidual = computeResidual,
    .enableSeqBreak = enableSeqBreakNewer,
    .disableSeqBreak = disableSeqBreakNewer,
    .setTransferCount = setTransferCount,
    .setHostAddress = setHostAddress,
    .abortTargetRequests = abortTargetRequests,
    .setModeHookA = setModeHookA,
    .assignSlot = assignSlot,
    .releaseSlot = releaseSlot,
    .skipSlotTwo = skipSlotTwo,
};

ModeTable const mode5Table = {
    .modeFlags = 0,
    .commandBlockSize = commandBlockBytesByMode[Mode5],
    .resumeAddress = entryResume,
    .delayWord = entryDelay,
    .idleAddress = entryIdle,
    .rejectResumeAddress = rejectResumeNone,
    .registerMap = modeRegisterTable[Mode5],
    .defaultQueueSetting = queueSettingNoSlots,
    .loadMicrocode = loadMicrocode<Mode5>,
    .resetSequencerQueues = resetSequencerQueues57,
    .postRequest = postRequest,
    .preparePost = preparePost45,
    .resumeRequest = resumeRequestQueue,
    .nextCompletion = nextCompletion,
    .countCompletions = countCompletions,
    .clearTargetRow = clearTargetRowRegisters,
    .startDirectRequest = startDirectRequestQueue,
    .clearAllTargetRows = clearAllTargetRowsRegisters,
    .probeSlotCount = probeSlotCountUnlimited,
    .mapRequestArea = mapRequestArea,
    .setTargetTransferQueued = setTargetTransferQueued,
    .setTargetTransfer = setTargetTransfer,
    .storeTargetTransfer = storeTargetTransfer45,
    .setRequestTransfer = setRequestTransfer45,
    .getTargetTransfer = getTargetTransfer,
    .isFast20Enabled = isFast20Never,
    .rejectMessage = rejectMessage,
    .withdrawRequest = withdrawRequest<Mode5>,
    .cancelRequest = cancelRequest<Mode5>,
    .removeFromCompletionRing = removeFromCompletionRing,
    .unlinkFromWaitingChain = unlinkFromWaitingChain<Mode5>,
    .markCommandBlock = markCommandBlock<Mode5>,
    .getNextSlot = getNextSlot<Mode5>,
    .setNextSlot = setNextSlot<Mode5>,
    .clearStatusRegistersA = clearStatusRegistersA,
    .clearStatusRegistersB = clearStatusRegistersB,
    .removeRequest = removeRequestQueue,
    .startBreakRequest = startBreakRequest,
    .computeResidual = computeResidual,
    .enableSeqBreak = enableSeqBreakNewer,
    .disableSeqBreak = disableSeqBreakNewer,
    .setTransferCount = setTransferCount,
    .setHostAddress = setHostAddress,
    .abortTargetRequests = abortTargetRequests,
    .setModeHookA = setModeHookA,
    .assignSlot = assignSlot,
    .releaseSlot = releaseSlot,
};

ModeTable const mode6Table = {
    .modeFlags = 0,
    .commandBlockSize = commandBlockBytesByMode[Mode6],
    .resumeAddress = entryResume,
    .delayWord = entryDelay,
    .idleAddress = entryIdle,
    .rejectResumeAddress = rejectResumeNone,
    .registerMap = modeRegisterTable[Mode6],
    .defaultQueueSetting = queueSettingSlots,
    .loadMicrocode = loadMicrocode<Mode6>,
    .resetSequencerQueues = resetSequencerQueues46,
    .postRequest = postRequest,
    .preparePost = preparePost67,
    .resumeRequest = resumeRequestSlots,
    .nextCompletion = nextCompletion,
    .countCompletions = countCompletions,
    .clearTargetRow = clearTargetRowSlots,
    .startDirectRequest = startDirectRequestSlots,
    .clearAllTargetRows = clearAllTargetRowsSlots,
    .probeSlotCount = probeSlotCountOnChip,
    .checkFeatureBits = checkFeatureBits,
    .mapRequestArea = mapRequestArea,
    .setTargetTransferQueued = setTargetTransferQueued,
    .setTargetTransfer = setTargetTransfer,
    .storeTargetTransfer = storeTargetTransfer67,
    .setRequestTransfer = setRequestTransfer67,
    .getTargetTransfer = getTargetTransfer,
    .isFast20Enabled = isFast20Never,
    .rejectMessage = rejectMessage,
    .withdrawRequest = withdrawRequest<Mode6>,
    .cancelRequest = cancelRequest<Mode6>,
    .unlinkFromListA = unlinkFromListA<Mode6>,
    .removeFromCompletionRing = removeFromCompletionRing,
    .unlinkFromWaitingChain = unlinkFromWaitingChain<Mode6>,
    .unlinkFromListB = unlinkFromListB<Mode6>,
    .markCommandBlock = markCommandBlock<Mode6>,
    .getNextSlot = getNextSlot<Mode6>,
    .setNextSlot = setNextSlot<Mode6>,
    .getLink32 = getLink32<Mode6>,
    .setLink32 = setLink32<Mode6>,
    .clearStatusRegistersA = clearStatusRegistersA,
    .clearStatusRegistersB = clearStatusRegistersB,
    .removeRequest = removeRequestSlots,
    .startBreakRequest = startBreakRequest,
    .computeResidual = computeResidual,
    .enableSeqBreak = enableSeqBreakNewer,
    .disableSeqBreak = disableSeqBreakNewer,
    .setTransferCount = setTransferCount,
    .setHostAddress = setHostAddress,
    .abortTargetRequests = abortTargetRequests,
    .setModeHookA = setModeHookA,
    .beforeTransferChange = beforeTransferChange,
    .afterTransferChange = afterTransferChange,
    .assignSlot = assignSlot,
    .releaseSlot = releaseSlot,
    .skipSlotTwo = skipSlotTwo,
};

ModeTable const mode7Table = {
    .modeFlags = 0,
    .commandBlockSize = commandBlockBytesByMode[Mode7],
    .resumeAddress = entryResume,
    .delayWord = entryDelay,
    .idleAddress = entryIdle,
    .rejectResumeAddress = rejectResumeNone,
    .registerMap = modeRegisterTable[Mode7],
    .defaultQueueSetting = queueSettingNoSlots,
    .loadMicrocode = loadMicrocode<Mode7>,
    .resetSequencerQueues = resetSequencerQueues57,
    .postRequest = postRequest,
    .preparePost = preparePost67,
    .resumeRequest = resumeRequestQueue,
    .nextCompletion = nextCompletion,
    .countCompletions = countCompletions,
    .clearTargetRow = clearTargetRowRegisters,
    .startDirectRequest = startDirectRequestQueue,
    .clearAllTargetRows = clearAllTargetRowsRegisters,
    .probeSlotCount = probeSlotCountUnlimited,
    .mapRequestArea = mapRequestArea,
    .setTargetTransferQueued = setTargetTransferQueued,
    .setTargetTransfer = setTargetTransfer,
    .storeTargetTransfer = storeTargetTransfer67,
    .setRequestTransfer = setRequestTransfer67,
    .getTargetTransfer = getTargetTransfer,
    .isFast20Enabled = isFast20Never,
    .rejectMessage = rejectMessage,
    .withdrawRequest = withdrawRequest<Mode7>,
    .cancelRequest = cancelRequest<Mode7>,
    .removeFromCompletionRing = removeFromCompletionRing,
    .unlinkFromWaitingChain = unlinkFromWaitingChain<Mode7>,
    .markCommandBlock = markCommandBlock<Mode7>,
    .getNextSlot = getNextSlot<Mode7>,
    .setNextSlot = setNextSlot<Mode7>,
    .clearStatusRegistersA = clearStatusRegistersA,
    .clearStatusRegistersB = clearStatusRegistersB,
    .removeRequest = removeRequestQueue,
    .startBreakRequest = startBreakRequest,
    .computeResidual = computeResidual,
    .enableSeqBreak = enableSeqBreakNewer,
    .disableSeqBreak = disableSeqBreakNewer,
    .setTransferCount = setTransferCount,
    .setHostAddress = setHostAddress,
    .abortTargetRequests = abortTargetRequests,
    .setModeHookA = setModeHookA,
    .setModeHookB = setModeHookB,
    .beforeTransferChange = beforeTransferChange,
    .afterTransferChange = afterTransferChange,
    .assignSlot = assignSlot,
    .releaseSlot = releaseSlot,
};

ModeTable const* const modeTables[ModeListSize] = { &mode0Table, nullptr,     nullptr,     &mode3Table,
                                                    &mode4Table, &mode5Table, &mode6Table, &mode7Table };

ModeTable const* modeTableOf(uint8_t mode)
{
    return mode < ModeListSize ? modeTables[mode] : nullptr;
}

VariantTable const* variantTableOf(uint8_t variant)
{
    return variant < VariantCount ? variantTables[variant] : nullptr;
}

bool bindVariantTable(Hw* hw)
{
    hw->variantTable = variantTableOf(hw->variantIndex);
    return hw->variantTable;
}

bool bindTables(Hw* hw)
{
    bool const variant = bindVariantTable(hw);
    hw->modeTable = modeTableOf(hw->modeIndex);
    return variant && hw->modeTable;
}

bool hasControlBlockSlots(Hw* hw)
{
    VariantTable const* v = hw->variantTable;
    if (!v || !v->readDeviceConfig)
        return false;
    uint8_t const control = hw->read(RegHostControl);
    bool const pausedHere = !(control & HostPause);
    if (pausedHere)
        pauseSequencer(hw);
    bool const slots = v->readDeviceConfig(hw) & v->modeFeatureMask;
    if (pausedHere)
        setHostControl(hw, control);
    return slots;
}

Mode chooseMode(Hw* hw)
{
    bindVariantTable(hw);
    uint32_t const id = adapterOf(hw)->pciId;
    Mode withSlots;
    Mode without;
    if ((id & idClassMaskNewer) == idClassVariant2) {
        withSlots = Mode6;
        without = Mode7;
    } else if ((id & idClassMaskNewer) == idClassVariant1) {
        withSlots = Mode4;
        without = Mode5;
    } else if ((id & idClassMask789x) == idClass789x) {
        withSlots = Mode0;
        without = Mode3;
    } else {
        return Mode3;
    }
    return hasControlBlockSlots(hw) ? withSlots : without;
}

void defineMemoryCategories(uint8_t mode, uint8_t n, MemoryRequirement* table)
{
    ModeTable const* m = modeTableOf(mode);
    if (!m)
        return;
    uint8_t const block = uint8_t(m->commandBlockSize);
    uint16_t const ring = uint16_t(ringEntryBytes * n + ringEntryBytes);
    table[CatCompletionRing] = {
        ChipLayer::MemoryDma, ringAlignMask, 0, 0, ring, ring, table[CatCompletionRing].hostAddress
    };
    table[CatCommandBlocks] = { ChipLayer::MemoryDma,
                                uint8_t(block - 1),
                                1,
                                block,
                                uint16_t(block * n),
                                uint16_t(commandBlocksMinimumArea * block),
                                table[CatCommandBlocks].hostAddress };
    uint16_t const slots = uint16_t(sizeof(RequestBlock*) * n);
    table[CatSlotTable] = { ChipLayer::MemoryHeap, heapAlignMask, 0, 0, slots, slots, table[CatSlotTable].hostAddress };
    MemoryRequirement& heap = table[CatHeap];
    heap = { ChipLayer::MemoryHeap, heapAlignMask, 0, 0, heap.size, heap.size, heap.hostAddress };
}

uint32_t bindMemoryCategories(Hw* hw, MemoryRequirement const* table)
{
    hw->completionRing = reinterpret_cast<uint8_t*>(table[CatCompletionRing].hostAddress);
    hw->slotTable = reinterpret_cast<RequestBlock**>(table[CatSlotTable].hostAddress);
    hw->commandBlocks = reinterpret_cast<uint8_t*>(table[CatCommandBlocks].hostAddress);
    uint32_t const block = hw->modeTable ? hw->modeTable->commandBlockSize : 0;
    if (!block)
        return 1;
    // More blocks than a count can hold are as good as the most it can.
    uint32_t fit = table[CatCommandBlocks].size / block;
    if (fit > commandBlocksMax)
        fit = commandBlocksMax;
    if (fit >= hw->requestSlotCount)
        return 0;
    if (fit < commandBlocksMin)
        return 1;
    hw->requestSlotCount = fitCount(fit);
    return 0;
}

}
