#pragma once

// The records of the U160 chip layer: the hardware variants and sequencer
// modes the layer binds through `HardwareState` (`VariantTable`, `ModeTable`),
// the hardware state with its per-target records, the request block inside
// each IoBlock's request area, the slot descriptors, and the init, adapter and
// target blocks in the module's memory.

#include "drivers/scsi/chiplayer/LayerBlocks.h"
#include "drivers/scsi/chiplayer/RequestQueues.h"
#include "platform/u160/U160Chip.h"

#include <cstddef>
#include <cstdint>

// The layer's configuration: 18 words.
struct ChipConfig {
    uint32_t word[18];
};
static_assert(sizeof(ChipConfig) == 72);

namespace U160 {

using ChipLayer::MemoryRequirement;
using ChipLayer::RegisterAccess;
using ChipLayer::requestIn;
using ChipLayer::targetsMax;
using ChipLayer::UnitMap;

constexpr uint32_t modeRoutineSlots = 56;
constexpr uint32_t variantRoutineSlots = 29;

// A target's transfer setting as the chip uses it; its layout is the
// variant's. 0x8F asks for a negotiation before the next command.
using TransferWord = uint16_t;
constexpr TransferWord transferNegotiate = 0x8F;
constexpr TransferWord transferWide = 0x80;

// Memory categories: 0-4 from the mode's table, 5 and 6 fixed.
enum Category : uint32_t {
    CatCompletionRing = 0, // DMA, 8N + 8
    CatCommandBlocks = 1, // DMA, N command blocks
    CatSlotTable = 2, // heap, N pointers
    CatHeap = 3, // heap, kept as given
    CatSlotDescriptors = 4, // heap, N descriptors
    CatTableCount = 5,
    CatOwnScan = 5,
    CatOwnIoBlock = 6,
};
constexpr uint32_t ownScanBytes = 192;
constexpr uint32_t ownIoBlockBytes = 288;
constexpr uint32_t commandBlocksMin = 4;
constexpr uint32_t commandBlocksMax = 255;

struct HardwareState;
struct RequestBlock;
struct AdapterBlock;
struct ModeTable;
struct VariantTable;
using TargetQueue = ChipLayer::TargetQueue<RequestBlock>;
using WaitList = ChipLayer::WaitList<RequestBlock>;
using Hw = HardwareState;
using Req = RequestBlock;

// TargetSettings flags.
enum SettingFlag : uint16_t {
    SetFast20Allowed = 0x0001, // variant 0
    SetTagged = 0x0002,
    SetFast20InForce = 0x0004, // mode 3
    SetSyncAllowed = 0x0020,
    SetWideAllowed = 0x0040,
    SetSyncWanted = 0x0080,
    SetWideWanted = 0x0100,
    SetSyncInForce = 0x0200,
    SetWideInForce = 0x0400,
    SetSeqEventTarget = 0x0800, // the sequencer event stopped for this target; cleared by every scan on an adapter
                                // whose sequencer event is usable
    SetRenegotiate = 0x2000, // negotiate again before the next command
    SetPprAllowed = 0x4000,
    SetPprSecond = 0x8000, // with SetPprAllowed: profile word 36 shows 2
};
// TargetSettings flags2.
enum SettingFlag2 : uint16_t { Set2Profile = 0x0001, Set2NegotiationSuspended = 0x0002, Set2DtClocking = 0x0004 };
// TargetSettings wanted.
enum : uint8_t { WantedWide = 0x80, WantedSync = 0x01, WantedAny = 0x81, WantedRateMask = 0x70 };
// TargetSettings rateCode (variants 1 and 2).
enum : uint8_t { RateDt = 0x40, RateSingleTransition = 0x10 };

struct TargetSettings {
    uint16_t flags;
    uint8_t wanted;
    uint8_t rateCode;
    uint8_t maxOffset;
    uint8_t rateCopy;
    uint8_t offsetCopy;
    uint16_t flags2;
    TransferWord current; // in force
};

// One command block of the slot pool.
struct SlotDescriptor {
    uint8_t index;
    uint32_t busAddress;
    uint32_t size;
    uint8_t* hostAddress;
    SlotDescriptor* next;
};
static_assert(sizeof(SlotDescriptor) == 20);
constexpr uint32_t slotDescriptorBytes = 20;

// HardwareState adapterFlags.
enum AdapterFlag : uint16_t {
    AdParity = 0x0001, // register 0x02 bit 0x20
    AdResetRecovery = 0x0002, // also: reset the bus at start
    AdSlots255 = 0x0004, // the slot probe found no aliasing
    AdTermLow = 0x0008,
    AdTermHigh = 0x0010,
    AdSenseCables = 0x0020,
    AdTermExtraLow = 0x0040, // variants 1, 2
    AdTermExtraHigh = 0x0080,
    AdSenseExtra = 0x0100,
    AdOptions = 0x3000, // register 0x02 bits 0x18
    AdRescan = 0x0800,
    AdScanSetting = 0x0600, // a rescan request sets AdRescan when this reads AdScanSettingRescan
    AdScanSettingRescan = 0x0400,
    AdSeqEventUsable = 0x4000,
    AdEnable = 0x8000,
};
// HardwareState adapterFlags2 (the flags-2 word).
enum AdapterFlag2 : uint16_t {
    Ad2EnableMirror = 0x0001,
    Ad2ChipResetFound = 0x0002,
    Ad2ScanEnabled = 0x0020,
    Ad2ConfigNoBios = 0x0040,
    Ad2NoHostConfig = 0x0080,
    Ad2ModeLoadsProgram = 0x0100,
    Ad2ProfileWord49 = 0x0200, // shown in adapter profile word 49
    Ad2ProfileTail3 = 0x4000, // shown in the profile's third tail word
    Ad2ProfileTail1 = 0x8000, // taken from the profile's first tail word
};
// HardwareState chipFlags.
enum ChipFlag : uint16_t {
    ChHighRegisters = 0x0002,
    ChCableMethod = 0x00C0,
    ChWindow64 = 0x0100,
    ChGuardedPause = 0x0400,
    ChPausedStatus = 0x0800,
    ChTransferToLive = 0x1000,
    ChSeqEventArmed = 0x4000,
    ChSeqEventPending = 0x8000,
    ChDefaults = 0x0001, // the chip was held in reset: settings from defaults
    ChNewerFamily = 0x2000, // variant 1
    ChCableMethod1 = 0x0040,
    ChCableMethod2 = 0x0080,
    ChPausePaths = ChGuardedPause | ChPausedStatus,
};
constexpr uint32_t chCableMethodShift = 6;
constexpr uint32_t adOptionsShift = 12;

// HardwareState settingsBits: the chip's set-up state found at attach.
enum SettingsBit : uint16_t {
    SbDerived = 0x0001,
    SbHeldInReset = 0x0002, // the chip was held in reset at attach; cleared when the sequencer starts
    SbVariant1Rev0 = 0x0004,
    SbModeHooks = 0x0008, // the mode-hook bytes come from the adapter settings
    SbSetting10 = 0x0010,
    SbConfigBit1Control = 0x0400, // PCI dword 0x40 bit 1 follows SbConfigBit1Value
    SbConfigBit1Value = 0x0800,
    SbConfigBit1Family = 0x8000, // PCI dword 0x40 bit 1 set on codes ending in 0xF
};

// The four words of the adapter's location.
enum : uint32_t { LocationZero = 0, LocationBus = 1, LocationDevice = 2, LocationFunction = 3 };

constexpr uint32_t busSettleCountDefault = 2000;
constexpr uint8_t queueLimitBInitial = 4;

struct HardwareState {
    uint16_t chipId; // PCI device id
    uint8_t revision;
    uint8_t requestSlotCount; // N
    RegisterAccess* registerAccess;
    uint16_t adapterFlags;
    uint16_t adapterFlags2;
    uint8_t tuning;
    uint8_t modeIndex;
    uint8_t variantIndex;
    uint8_t subsystemVendorMatch; // PCI subsystem vendor 0x0E11
    uint8_t queueLimitADefault; // the mode's defaultQueueSetting
    uint8_t queueLimitBDefault;
    uint8_t targetCount; // 8 or 16
    uint8_t ownId;
    uint32_t busSettleCount;
    uint8_t modeHookA;
    uint8_t modeHookB;
    uint8_t savedRegFA;
    uint8_t savedRegF8;
    TargetSettings targetSettings[targetsMax];
    uint8_t* completionRing;
    uint32_t commandBlockBusAddress;
    uint32_t commandBlockAreaSize;
    uint8_t* commandBlocks;
    uint16_t chipFlags;
    uint16_t settingsBits; // SettingsBit
    uint8_t ringRead;
    uint8_t ringPhase;
    uint8_t pendingCauses;
    uint8_t hostControlSeen;
    uint8_t pendingCompletions;
    uint8_t configAddressWidth;
    uint8_t postedCount; // the host's count of posted requests
    uint8_t resetSeen; // the next event 1, 3, 8 or 13 becomes 13
    uint8_t busyTableBound; // modes 0, 4, 6: the last busy-target entry (the slot probe's count)
    ModeTable const* modeTable;
    VariantTable const* variantTable;
    TargetQueue targetQueues[targetsMax];
    RequestBlock** slotTable; // N entries, a request or listEnd
    SlotDescriptor* slotDescriptors;
    WaitList completed;
    uint8_t freeSlotCount;
    uint8_t directHandOff; // 0: a freed slot may go to the wait list's head
    SlotDescriptor* freeHead;
    SlotDescriptor* freeTail;
    WaitList adapterWait;
    uint8_t eepromSizeCode;
    uint16_t configMemoryWord; // bits 8-9 size code, 10-11 layout code
    uint8_t register133;
    uint8_t boardPosition;
    uint8_t optionByte;
    uint32_t markedBlockCount; // mode 7: blocks carrying the abort mark

    uint8_t read(uint32_t reg) const { return registerAccess->read(reg); }
    void write(uint32_t reg, uint8_t value) const { registerAccess->write(reg, value); }
    void flush() const { registerAccess->flushWrites(); }
};

using TargetUnit = ChipLayer::UnitRecord<HardwareState, TargetSettings, TargetQueue>;
using TargetBlock = ChipLayer::TargetBlockOf<AdapterBlock, TargetUnit>;
constexpr uint32_t targetBlockTagged = 0x01;

constexpr uint32_t messageBufferBytes = 8;
using ChipLayer::longCdbBytes;

struct RequestBlock {
    ChipLayer::RequestHead head;
    uint8_t senseCount;
    uint32_t dataResidual;
    SlotDescriptor* slotDescriptor;
    RequestBlock* link;
    uint8_t state;
    uint8_t messageState;
    uint8_t extendedIncomplete;
    uint8_t messageBuffer[messageBufferBytes];
    uint8_t pendingMessage;
    uint32_t holdCount;
    IoBlock* ioBlock;
    uint8_t parityPhase; // modes 4, 5: register 0x0C bit 0x10 at a parity error
    uint32_t busHandle; // a bus reset: the IoBlock handle of the request that was on the bus, or 0
};
static_assert(offsetof(RequestBlock, head) == 0);
static_assert(offsetof(RequestBlock, senseCount) == 12);
static_assert(offsetof(RequestBlock, link) == 24);
static_assert(offsetof(RequestBlock, messageBuffer) == 31);
static_assert(offsetof(RequestBlock, ioBlock) == 44);
static_assert(offsetof(RequestBlock, busHandle) == 52);
static_assert(sizeof(RequestBlock) == 56);
// The hardware a request belongs to, and its target unit (null for the
// adapter's and the abort's kinds).
struct RequestOwners {
    using Request = RequestBlock;
    using Hardware = HardwareState;
    using Unit = TargetUnit;
};
inline HardwareState* hardwareOf(RequestBlock* r)
{
    return ChipLayer::ownerHardware<RequestOwners>(r);
}
inline TargetUnit* targetOf(RequestBlock* r)
{
    return ChipLayer::ownerUnit<RequestOwners>(r);
}

// RequestBlock state: how far taking a request back has come.
enum RequestState : uint8_t {
    StateNone = 0,
    StateCannotStop = 1, // already finished or past stopping: its own completion decides
    StateTakenBack = 2, // out of a queue, or marked before it reached its target
    StateAbortArmed = 5, // an abort message waits in its command block, which goes first
    StateResetFirst = 6,
    StateSenseFetch = 7,
    StateWithdrawn = 8,
    StateAbortDeferred = 9, // waits for the sequencer's next stop for a host request
    StateResetWaiting = 10,
};
// RequestBlock flags bit 2: the request goes first at its target (no ABORT TAG).
constexpr uint16_t reqHeadOfQueue = ChipLayer::ReqNoDisconnect;

constexpr uint32_t requestAreaSize = longCdbBytes + sizeof(RequestBlock);

inline RequestBlock* requestOf(uint8_t* requestArea)
{
    return ChipLayer::requestInArea<RequestBlock>(requestArea);
}

// The IoBlock of this program.
inline IoBlockView ioView(IoBlock* block)
{
    return IoBlockView(block, ioBlockWide);
}

// A hardware variant: 29 routine slots (an empty slot is null and its callers
// skip it), then the variant's data.
struct VariantTable {
    void (*loadLiveTransfer)(Hw*, uint8_t target, TransferWord word) = nullptr;
    void (*postResetSetupA)(Hw*) = nullptr;
    void (*postResetSetupB)(Hw*) = nullptr;
    uint8_t (*maxWideOffset)(Req*) = nullptr;
    uint8_t (*maxNarrowOffset)(Req*) = nullptr;
    uint8_t (*fastestPeriodFactor)(Hw*, Req*) = nullptr;
    TransferWord (*encodeTransfer)(Hw*, uint8_t target, uint8_t periodFactor, uint8_t offset) = nullptr;
    void (*clearSyncSettings)(Req*) = nullptr;
    bool (*isSynchronous)(uint8_t offset) = nullptr;
    void (*senseCables)(Hw*) = nullptr;
    void (*setTermination)(Hw*) = nullptr;
    uint32_t (*readDeviceConfig)(Hw*) = nullptr;
    void (*writeDeviceConfig)(Hw*, uint32_t value) = nullptr;
    uint8_t (*defaultTuning)(Hw*) = nullptr;
    uint8_t (*readTuning)(Hw*) = nullptr;
    void (*writeTuning)(Hw*) = nullptr;
    bool (*readEnableBit)(Hw*) = nullptr;
    void (*writeEnableBit)(Hw*) = nullptr;
    void (*fillTargetSettings)(void* settings, Hw*) = nullptr;
    void (*applyTargetSettings)(void* settings, Hw*) = nullptr;
    void (*waitPortReady)(Hw*) = nullptr;
    uint8_t (*readQueuedCount)(Hw*) = nullptr;
    uint8_t (*waitBusSense)(Hw*) = nullptr;
    void (*pauseFlushRead)(Hw*) = nullptr;
    void (*rewindDataPointer)(Hw*, Req*, uint8_t count) = nullptr;
    void (*slot25)(Hw*) = nullptr;
    void (*clearLiveTransfer)(Hw*) = nullptr;
    void (*clearLiveTransferAlt)(Hw*) = nullptr;
    uint16_t (*slowestPeriodFactor)(Hw*, uint8_t target) = nullptr;

    uint32_t modeFeatureMask = 0; // selects the first mode of the variant's pair
    uint32_t configBitB = 0;
    uint32_t configBitC = 0;
    uint16_t programRamSize = 0;
    uint8_t defaultEnableFlag = 0;
    uint8_t seqEventFlag = 0;
    uint8_t ownIdRegister = 0;
    uint16_t delayScale = 0;
};
static_assert(offsetof(VariantTable, modeFeatureMask) == variantRoutineSlots * sizeof(void*));

// A sequencer mode: its constants, register map and 56 routine slots (an empty
// slot is null and its callers skip it).
struct ModeTable {
    uint8_t modeFlags = 0;
    uint32_t commandBlockSize = 0;
    uint32_t resumeAddress = 0; // after a message exchange the host finished
    uint32_t delayWord = 0;
    uint32_t idleAddress = 0;
    uint32_t rejectResumeAddress = 0;
    ModeRegisters registerMap {}; // where the mode's program keeps its variables
    uint8_t defaultQueueSetting = 0;

    int32_t (*loadMicrocode)(Hw*) = nullptr; // 0, or -1 when the read-back differs
    void (*resetSequencerQueues)(Hw*) = nullptr;
    void (*postRequest)(Hw*, Req*) = nullptr;
    void (*preparePost)(Hw*, Req*) = nullptr;
    void (*resumeRequest)(Hw*, Req*) = nullptr;
    uint8_t (*nextCompletion)(Hw*) = nullptr;
    uint8_t (*countCompletions)(Hw*) = nullptr;
    void (*clearTargetRow)(Hw*, Req*) = nullptr;
    void (*startDirectRequest)(Hw*, Req*) = nullptr;
    void (*clearAllTargetRows)(Hw*) = nullptr;
    void (*probeSlotCount)(Hw*) = nullptr;
    bool (*checkFeatureBits)(Hw*) = nullptr;
    void (*mapRequestArea)(Hw*) = nullptr;
    void (*slot13)(Hw*) = nullptr;
    void (*setTargetTransferQueued)(Hw*, uint8_t target, TransferWord word) = nullptr;
    void (*setTargetTransfer)(Hw*, uint8_t target, TransferWord word) = nullptr;
    void (*storeTargetTransfer)(Hw*, uint8_t target, TransferWord word) = nullptr;
    void (*setRequestTransfer)(Hw*, Req*, TransferWord word) = nullptr;
    TransferWord (*getTargetTransfer)(Hw*, uint8_t target) = nullptr;
    bool (*isFast20Enabled)(Hw*, uint8_t target) = nullptr;
    void (*clearFast20)(Hw*, uint8_t target) = nullptr;
    void (*setFast20ForPeriod)(Hw*, uint8_t target, uint8_t periodFactor) = nullptr;
    void (*setRequestFast20)(Hw*, Req*, bool on) = nullptr;
    void (*setLiveFast20)(Hw*, bool on) = nullptr;
    void (*clearAllFast20)(Hw*) = nullptr;
    void (*rejectMessage)(Hw*) = nullptr;
    void (*withdrawRequest)(Hw*, Req*) = nullptr;
    void (*cancelRequest)(Hw*, Req*, uint8_t reason) = nullptr;
    bool (*unlinkFromListA)(Hw*, Req*, bool finish) = nullptr;
    bool (*removeFromCompletionRing)(Hw*, Req*) = nullptr;
    bool (*unlinkFromWaitingChain)(Hw*, Req*, uint8_t code) = nullptr;
    bool (*unlinkFromListB)(Hw*, Req*, uint8_t code, bool finish) = nullptr;
    void (*markCommandBlock)(Hw*, Req*) = nullptr;
    uint8_t (*getNextSlot)(Hw*, Req*) = nullptr;
    void (*setNextSlot)(Hw*, Req*, uint8_t slot) = nullptr;
    uint32_t (*getLink32)(Hw*, Req*) = nullptr;
    void (*setLink32)(Hw*, Req*, uint32_t value) = nullptr;
    void (*clearStatusRegistersA)(Hw*) = nullptr;
    void (*clearStatusRegistersB)(Hw*) = nullptr;
    void (*removeRequest)(Hw*, Req*) = nullptr;
    void (*checkRepeatedEntries)(Hw*) = nullptr;
    void (*startBreakRequest)(Hw*, Req*) = nullptr;
    uint32_t (*computeResidual)(Hw*, Req*) = nullptr;
    void (*enableSeqBreak)(Hw*, uint8_t which) = nullptr;
    void (*disableSeqBreak)(Hw*, uint8_t which) = nullptr;
    void (*setTransferCount)(Hw*, uint32_t count) = nullptr;
    void (*setHostAddress)(Hw*, uint32_t address) = nullptr;
    void (*abortTargetRequests)(Hw*, Req*) = nullptr;
    void (*setModeHookA)(Hw*, uint8_t value) = nullptr;
    void (*setModeHookB)(Hw*, uint8_t value) = nullptr;
    void (*beforeTransferChange)(Hw*) = nullptr;
    void (*afterTransferChange)(Hw*, TransferWord word) = nullptr;
    void (*slot52)(Hw*) = nullptr;
    uint8_t (*assignSlot)(Hw*, Req*) = nullptr;
    void (*releaseSlot)(Hw*, Req*) = nullptr;
    void (*skipSlotTwo)(Hw*) = nullptr;
};
static_assert(sizeof(ModeTable) == offsetof(ModeTable, loadMicrocode) + modeRoutineSlots * sizeof(void*));

using Builder = void (*)(RequestBlock* r, AdapterBlock* adapter);

using ChipLayer::BiosDrive;
using ChipLayer::biosDrivesMax;

using ChipLayer::StateHeld;
using ChipLayer::StateInitialized;

// The adapter block's fields of this layer.
struct AdapterOwn {
    uint8_t biosLevel[2];
    uint32_t commandBlockSize;
};
struct AdapterBlock : ChipLayer::AdapterBlockOf<HardwareState, TargetBlock, Builder, CatTableCount, AdapterOwn> {};

inline AdapterBlock* adapterOf(HardwareState* hw)
{
    return ChipLayer::adapterAround<AdapterBlock>(hw);
}

// The memory tables of the six modes, each for 255 command blocks; the tables
// of modes 0, 4 and 6 cover the other mode of their pair too.
struct InitBlock {
    MemoryRequirement mode3Requirements[CatTableCount];
    MemoryRequirement mode0Requirements[CatTableCount];
    MemoryRequirement mode4Requirements[CatTableCount];
    MemoryRequirement mode5Requirements[CatTableCount];
    MemoryRequirement mode6Requirements[CatTableCount];
    MemoryRequirement mode7Requirements[CatTableCount];
    ChipConfig config;
};
static_assert(sizeof(InitBlock) <= u160Layout.initBlockBytes);
static_assert(sizeof(ChipConfig) == u160Layout.configBytes);
static_assert(sizeof(OsmCallbacks) == u160Layout.callbackBytes);

}
