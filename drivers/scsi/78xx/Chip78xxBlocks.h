#pragma once

// The blocks of the 78xx chip layer in the module's memory: the init block
// with its configuration, the adapter block with the chip's state, the target
// block, the per-request block inside each IoBlock's request area, and the
// mode table that binds a sequencer mode's registers and routines.

#include "drivers/scsi/chiplayer/LayerBlocks.h"
#include "drivers/scsi/chiplayer/RequestQueues.h"
#include "platform/chip78xx/Chip78xx.h"

#include <cstddef>
#include <cstdint>

// The layer's configuration: 12 words, of which it examines a few and keeps
// the others as given.
struct ChipConfig {
    uint32_t word[12];
};
static_assert(sizeof(ChipConfig) == 48);

// The adapter profile: 81 words; the module reads the request-area size.
struct AdapterProfile {
    uint32_t word[81];
};
static_assert(sizeof(AdapterProfile) == 324);

// A target's profile: 31 words.
struct TargetProfile {
    uint32_t word[31];
};
static_assert(sizeof(TargetProfile) == 124);

namespace Chip78xx {

using ChipLayer::MemoryRequirement;
using ChipLayer::RegisterAccess;
using ChipLayer::targetsMax;
using ChipLayer::UnitMap;
using ChipLayer::unitsMax;

constexpr uint32_t entryTableVersion = 3;
constexpr uint32_t entrySlots = 35;
constexpr uint32_t entryTableBytes = 4 + 4 * entrySlots;
constexpr uint32_t stubAnswer = 2; // slots 33 to 35
constexpr uint32_t supportedIdCount = 30;
constexpr uint32_t profileRequestAreaWord = 33;

// Words of ChipConfig the layer examines.
enum ConfigWord : uint32_t {
    ConfigCommandBlocks = 1,
    ConfigRegisterMapping = 5,
    ConfigRequestArea = 6,
};
constexpr uint32_t commandBlocksMin = 4;
constexpr uint32_t commandBlocksMax = 255;
constexpr uint32_t registerMappingMax = 2;
enum : uint32_t { Accepted = 0, Rejected = 1 };

// Memory categories.
enum Category : uint32_t {
    CatQueueIn = 0,
    CatQueueOut = 1,
    CatCommandBlocks = 2,
    CatSlotTable = 3,
    CatFreeSlots = 4,
    CatCompletionRing = 5,
    CatUnused = 6,
    CatTableCount = 7,
    CatOwnScan = 7,
    CatOwnIoBlock = 8,
};
constexpr uint32_t ownScanHeadBytes = 72; // scatter element, INQUIRY data, sense data
constexpr uint32_t ownCdbBytes = 6;

struct HardwareState;
struct TargetSettings;
struct RequestBlock;
struct AdapterBlock;
using TargetQueue = ChipLayer::TargetQueue<RequestBlock>;
using WaitList = ChipLayer::WaitList<RequestBlock>;

// TargetSettings flags.
enum SettingFlag : uint16_t {
    SetFast = 0x0001,
    SetTagged = 0x0002,
    SetFastInForce = 0x0004,
    SetSyncAllowed = 0x0020,
    SetWideAllowed = 0x0040,
    SetSyncWanted = 0x0080,
    SetWideWanted = 0x0100,
    SetSyncInForce = 0x0200,
    SetWideInForce = 0x0400,
};
// Transfer setting byte.
enum : uint8_t {
    SettingWide = 0x80,
    SettingRateMask = 0x70,
    SettingOffsetMask = 0x0F,
    SettingNegotiate = 0x8F,
    SettingSyncWanted = 0x01,
    SettingWanted = 0x81, // wide or synchronous wanted
};

struct TargetSettings {
    uint16_t flags;
    uint8_t wanted;
    uint8_t current; // mode 3
};
static_assert(sizeof(TargetSettings) == 4);

// HardwareState adapter flags.
enum AdapterFlag : uint16_t {
    AdParity = 0x0001,
    AdResetBus = 0x0002,
    AdSlots255 = 0x0004,
    AdTermLow = 0x0008,
    AdTermHigh = 0x0010,
    AdSenseTermination = 0x0020,
    AdScanField = 0x00C0,
    AdScanPrepared = 0x0100,
    AdOptions = 0x0600,
    AdFoundReset = 0x0800,
};
constexpr uint32_t adScanFieldShift = 6;
constexpr uint32_t adOptionsShift = 9;

// HardwareState chip flags.
enum ChipFlag : uint16_t {
    ChDefaults = 0x0001,
    ChHighRegisters = 0x0002,
    ChTermMethod = 0x00C0,
    ChSlotMemory64 = 0x0100,
    ChGuardedPause = 0x0400,
    ChPausedStatus = 0x0800,
    ChSettingToChip = 0x1000,
};
constexpr uint32_t chTermMethodShift = 6;

using Builder = void (*)(RequestBlock* r, AdapterBlock* adapter);
struct ModeTable;

struct HardwareState {
    uint16_t chipId;
    uint8_t revision;
    uint8_t requestSlotCount;
    RegisterAccess* registerAccess;
    uint16_t adapterFlags;
    uint8_t selectionSetting;
    uint8_t modeIndex;
    uint8_t queueLimitADefault;
    uint8_t queueLimitBDefault;
    uint8_t targetCount;
    uint8_t ownId;
    TargetSettings targetSettings[targetsMax];
    uint8_t* queueInFifo;
    uint8_t* queueOutFifo;
    uint32_t commandBlockBusAddress;
    uint32_t commandBlockAreaSize;
    uint8_t* commandBlocks;
    uint16_t chipFlags;
    uint8_t queueInPosition;
    uint8_t queueOutPosition;
    uint8_t queueOutGeneration;
    uint8_t pendingCauses;
    uint8_t hostControlSeen;
    uint8_t pendingCompletions;
    uint8_t configAddressWidth;
    ModeTable const* modeTable;
    TargetQueue targetQueues[targetsMax];
    RequestBlock** slotTable;
    uint8_t* freeSlots;
    RequestBlock** completionRing;
    uint8_t ringWrite;
    uint8_t ringRead;
    uint8_t freeLow;
    uint8_t freeHigh;
    WaitList adapterWait;

    uint8_t read(uint32_t reg) const { return registerAccess->read(reg); }
    void write(uint32_t reg, uint8_t value) const { registerAccess->write(reg, value); }
    void flush() const { registerAccess->flushWrites(); }
};
static_assert(sizeof(TargetQueue) == 44);
static_assert(offsetof(HardwareState, targetSettings) == 16);
static_assert(offsetof(HardwareState, modeTable) == 112);
static_assert(offsetof(HardwareState, targetQueues) == 116);
static_assert(offsetof(HardwareState, adapterWait) == 836);
static_assert(sizeof(HardwareState) == 844);

using TargetUnit = ChipLayer::UnitRecord<HardwareState, TargetSettings, TargetQueue>;
using TargetBlock = ChipLayer::TargetBlockOf<AdapterBlock, TargetUnit>;
static_assert(sizeof(TargetBlock) == 36);
constexpr uint32_t targetBlockTagged = 0x01;

// Request states.
enum State : uint8_t {
    RqNew = 0,
    RqFinished = 1,
    RqTakenBack = 2,
    RqAbortMessage = 5,
    RqResetSent = 6,
    RqSense = 7,
    RqAbortDelivered = 8,
    RqAbortAsked = 9,
    RqResetAsked = 10,
};
using ChipLayer::longCdbBytes;

// Negotiation message states.
enum MessageState : uint8_t { MsgNone = 0, MsgWideSent = 1, MsgSyncSent = 2, MsgWideReply = 3, MsgSyncReply = 4 };
constexpr uint32_t messageBytes = 5;

struct RequestBlock {
    ChipLayer::RequestHead head;
    uint32_t senseAddress;
    uint8_t senseLength;
    uint8_t senseReceived;
    uint32_t residual;
    uint32_t commandBlockBusAddress;
    uint32_t commandBlockSize;
    uint8_t* commandBlock;
    RequestBlock* link;
    uint8_t state;
    uint8_t messageState;
    uint8_t message[messageBytes];
    IoBlock* ioBlock;
};
static_assert(offsetof(RequestBlock, head) == 0);
static_assert(offsetof(RequestBlock, senseAddress) == 12);
static_assert(offsetof(RequestBlock, link) == 36);
static_assert(offsetof(RequestBlock, message) == 42);
static_assert(sizeof(RequestBlock) == 52);
constexpr uint32_t requestAreaSize = longCdbBytes + sizeof(RequestBlock);

// The RequestBlock inside a request area.
inline RequestBlock* requestOf(uint8_t* requestArea)
{
    return ChipLayer::requestInArea<RequestBlock>(requestArea);
}

using ChipLayer::biosByte12Bit6;
using ChipLayer::biosByte13Bit0;
using ChipLayer::BiosDrive;
using ChipLayer::biosDriveMap;
using ChipLayer::biosDrivesMax;

using ChipLayer::StateHeld;
using ChipLayer::StateInitialized;

struct AdapterBlock
    : ChipLayer::AdapterBlockOf<HardwareState, TargetBlock, Builder, CatTableCount, ChipLayer::NoOwnFields> {};
static_assert(offsetof(AdapterBlock, hardware) == 24);
constexpr uint32_t callbackBytes78xx = 124;

inline AdapterBlock* adapterOf(HardwareState* hw)
{
    return ChipLayer::adapterAround<AdapterBlock>(hw);
}

struct InitBlock {
    MemoryRequirement mode3Requirements[CatTableCount];
    MemoryRequirement mode0Requirements[CatTableCount];
    ChipConfig config;
};
constexpr uint32_t initBlockBytes = 384;
static_assert(sizeof(InitBlock) <= initBlockBytes);

// The IoBlock of this program.
inline IoBlockView ioView(IoBlock* block)
{
    return IoBlockView(block, ioBlockNarrow);
}

}
