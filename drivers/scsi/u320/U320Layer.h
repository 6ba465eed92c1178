#pragma once

// The U320 chip layer: its entry table, the blocks it builds in the module's
// memory (initialization, adapter) and the memory it asks for.

#include "drivers/scsi/osm/ChipInterface.h"
#include "drivers/scsi/u320/U320Requests.h"
#include "platform/u320/U320Chip.h"

#include <cstdint>

// The layer's configuration: 18 words, of which it examines a few and keeps
// the others as given.
struct ChipConfig {
    uint32_t word[18];
};
static_assert(sizeof(ChipConfig) == 72);

namespace U320 {

// The supported ids are handed to the module (a boot copy from a disk on the
// U320 model passes).
constexpr bool supportedIdsLive = true;

struct SupportedId {
    uint32_t id; // device << 16 | vendor
    uint32_t mask;
};
constexpr uint32_t supportedIdSlots = 15; // the last one ends the list
extern SupportedId const supportedIds[supportedIdSlots];

// Vendor 0x9005, device 0x80xx.
constexpr uint32_t familyMask = 0xFF00FFFF;
constexpr uint32_t familyId = 0x80009005;
constexpr bool isFamily(uint32_t id)
{
    return (id & familyMask) == familyId;
}

// Words of ChipConfig the layer examines.
enum ConfigWord : uint32_t {
    ConfigControlBlocks = 1,
    ConfigRegisterAccess = 5,
    ConfigRebuild = 7,
    ConfigRebuild2 = 8,
    ConfigReportTargets = 9,
    ConfigMustBeZero = 10,
    ConfigChipAreaBytes = 11,
};
constexpr uint32_t controlBlocksMax = 512;
enum RegisterAccessKind : uint32_t { AccessPorts = 0, AccessMemory = 1, AccessKinds = 2 };
extern ChipConfig const defaultConfig;

// Entry results.
enum : uint32_t { Accepted = 0, Rejected = 7, Refused = 1, Unusable = 5 };

// Sequencer modes (index of the mode list).
enum SequencerMode : uint8_t { ModeEarly = 0, ModeLate = 2 };

// One kind of memory the layer asks the module for.
struct MemoryCategory {
    uint8_t kind; // DmaMemory or heap
    uint8_t alignmentMask;
    uint8_t flag;
    uint8_t recordSize;
    uint16_t size;
    uint16_t secondSize;
    uint32_t address;
} __attribute__((packed));
static_assert(sizeof(MemoryCategory) == 12);

enum MemoryCategoryIndex : uint32_t {
    CategoryCompletionQueue = 0,
    CategoryControlBlocks = 1,
    CategoryRequestTable = 2,
    CategoryDescriptors = 3,
    CategoryWorkArea = 4,
    CategoryHighIndexRing = 5,
    CategoryLowIndexRing = 6,
    CategoryTableCount = 7,
    CategoryOwnRequest = 7,
    CategoryOwnIoBlock = 8,
    CategoryLast = 8,
};
constexpr uint16_t ownRequestBytes = 196;
constexpr uint16_t ownIoBlockBytes = 288;
constexpr uint16_t workAreaBytes = 536;
// What an empty table entry reports, so that the module's loop goes on.
constexpr uint16_t emptyCategoryBytes = 4;

// The table of categories 0-6 for a mode and a control-block count (1..512).
void buildMemoryTable(MemoryCategory* table, SequencerMode mode, uint32_t controlBlocks);

struct InitControlBlock {
    uint32_t kind;
    MemoryCategory tableA[CategoryTableCount]; // the larger of both modes
    MemoryCategory tableB[CategoryTableCount]; // late mode
    ChipConfig config;
};
constexpr uint32_t initBlockBytes = 512;
static_assert(sizeof(InitControlBlock) <= initBlockBytes);

// One settings set of a target: period factor, offset, protocol options, flags.
struct TransferSettings {
    uint8_t period;
    uint8_t offset;
    uint8_t options;
    uint8_t flags;
};

constexpr uint32_t targetsMax = 16;
constexpr uint32_t lunsMax = 64;
constexpr uint32_t settingsSets = 9;
enum SettingsSet : uint32_t { SetChip = 0, SetNegotiated = 1, SetLimits = 2, SetDefault = 5 };

struct TargetSettings {
    uint16_t flags;
    uint16_t driverOptions;
    uint8_t selector[3];
    uint8_t spare;
    uint8_t annex[4];
    TransferSettings set[settingsSets];
};
static_assert(sizeof(TargetSettings) == 48);

// How the layer reaches the chip's 0x200 register indices.
struct RegisterAccess {
    uint32_t kind; // RegisterAccessKind
    IoHandle handle1;
    IoHandle handle2;
    uint8_t (*Read8)(IoHandle handle, uint32_t reg);
    uint16_t (*Read16)(IoHandle handle, uint32_t reg);
    void (*Write8)(IoHandle handle, uint32_t reg, uint8_t value);
    void (*Write16)(IoHandle handle, uint32_t reg, uint16_t value);
    void (*RegisterWindowHook)(IoHandle handle, uint32_t start, uint32_t length);
};

struct ModeRecord;

// What the adapter's BIOS left in control-block page 0xFF.
constexpr uint32_t biosEntries = 16;
struct BiosData {
    uint8_t flags; // BiosFlag
    uint8_t first; // first valid entry, BiosNone when none
    uint8_t last;
    uint8_t count;
    uint8_t entry[biosEntries][2]; // target id, second number
    uint8_t present; // BiosFound, or BiosAbsent without the signature
    uint8_t version[3]; // major, minor, patch
};
enum BiosFlag : uint8_t { BiosValid = 0x01, BiosEntryFlagged = 0x02 };
enum : uint8_t { BiosNone = 0xFF, BiosFound = 1, BiosAbsent = 0xFF };

enum OptionByte : uint8_t {
    OptionFixedDiskUntagged = 0x02, // a fixed direct-access disk loses tagged queuing
    OptionPairProfile = 0x04,
};
enum Flags3 : uint16_t { Flags3PairValid = 0x0004 };

// The part of the hardware context the layer uses so far.
struct HwContext {
    uint16_t controlBlocks;
    uint16_t pageCount; // control-block pages that carry a busy byte
    uint16_t adapterFlags;
    uint16_t adapterFlags2;
    uint8_t modeIndex;
    uint8_t modePointerCache; // 0xFF: not yet read
    ModeRecord const* modeRecord;
    RegisterAccess* registerAccess;
    uint16_t deviceId;
    uint8_t revision;
    OsmAdapterContext* context;
    uint16_t stateFlags;
    uint16_t hardwareState;
    uint8_t subsystemFlag; // subsystem vendor of the excluded kind
    uint8_t modeByte[2];
    uint8_t targetCount;
    uint8_t ownId;
    uint8_t register88;
    uint8_t refresh[2];
    uint8_t register4A;
    uint8_t tableC5;
    uint32_t settleMilliseconds;
    uint32_t busCheckMilliseconds;
    TargetSettings targets[targetsMax];
    // The memory taken over at the start.
    uint16_t* indexRingHigh; // category 5
    uint16_t* indexRingLow; // category 6
    IoRequest** requestByIndex; // null: the index is free
    uint8_t* controlBlockMemory;
    Descriptor* descriptors;
    Descriptor* freeHead;
    Descriptor* freeTail;
    uint16_t descriptorCount;
    uint16_t completionEntries; // a power of two, at least 4
    uint8_t* completionQueue;
    uint8_t* scratchArea;
    uint16_t statusOwner[2];
    // The requests and their resources.
    OsmCallbacks const* callbacks; // the adapter's copy
    uint8_t ringPositionHigh; // ring A
    uint8_t ringPositionLow; // ring B
    uint8_t holdBits; // HoldBit: no index for waiting requests
    uint8_t indexInUse[controlBlocksMax / 8]; // bit per index handed out
    uint16_t delivered; // control blocks delivered, as register 6 has it
    uint16_t completionPosition;
    uint8_t completionPass; // the pass value of a new entry
    RequestList finished;
    RequestList waitingForIndex;
    TargetQueue targetQueues[targetsMax];
    // The interrupt entry and the request start.
    uint8_t savedInterrupts; // interrupt status bits the interrupt entry is to serve
    uint8_t savedHostControl; // host control as found before the pause
    uint8_t savedModePointer; // the mode when the exception loop began
    uint8_t eventStatus; // the last adapter event's status
    uint8_t heldInterrupts; // the host-side error the sequencer stays paused for until the adapter check
    uint16_t newEntries; // completion entries counted and not yet served
    uint32_t controlBlockBus; // bus address of the control-block memory
    uint32_t controlBlockAreaBytes;
    // Target discovery and the adapter's parameters.
    uint16_t lunScanMask; // targets whose LUNs above 0 are scanned
    uint8_t secondChannel; // the adapter's second channel
    uint8_t optionByte; // OptionByte bits; nothing sets them
    uint16_t flags3; // Flags3 bits
    uint8_t pair[2]; // the values of mode-record slots 29 and 30
    uint8_t extra;
    BiosData bios;
};
// stateFlags bit: the handler of a host-side error runs.
constexpr uint16_t stateExceptionRunning = 0x0020;

// adapterFlags2 bits of the configuration (adapterFlags' bits 3-4 are the
// termination's).
constexpr uint16_t adapterFlagReportTargets = 0x0008;
constexpr uint16_t adapterFlagRebuildForced = 0x0010;

struct TargetHwRecord {
    HwContext* hw;
    uint8_t target;
    uint8_t lun;
    TargetSettings* settings;
    void* queue;
};

struct AdapterControlBlock;

struct TargetControlBlock {
    uint32_t kind;
    AdapterControlBlock* adapter;
    uint32_t target;
    uint32_t lun;
    uint32_t flags; // targetBlockTagged
    TargetHwRecord hw;
    uint32_t spare;
};
static_assert(sizeof(TargetControlBlock) == 40);

struct AdapterControlBlock {
    uint32_t kind;
    uint32_t pciId;
    PciLocation location;
    HwContext hw;
    MemoryCategory table[CategoryTableCount];
    OsmCallbacks callbacks;
    OsmAdapterContext* context;
    RegisterAccess access;
    uint8_t lunCount[targetsMax];
    uint8_t present[targetsMax * lunsMax / 8]; // bit target * 64 + LUN
    uint8_t reported[targetsMax * lunsMax / 8];
    uint16_t lunInCommandMask;
    uint16_t taggedMask;
    uint32_t ownRequest; // category 7
    uint32_t ownIoBlock; // category 8
    uint32_t discoveryValue;
    uint32_t scanTarget; // of the last single-device scan
    uint32_t scanLun;
    uint32_t biosCompatible;
    uint32_t state; // AdapterState bits
    // The layer's own scan.
    TargetControlBlock scanBlock;
    IoBlock* scanRequest; // the module's request the scan answers
    uint32_t scanRetries;
    uint32_t scanStatus;
    uint8_t scanSingle;
};
enum AdapterState : uint32_t { AdapterStarted = 0x0001, ReportScanEnd = 0x0002 };
constexpr uint32_t discoveryValueDefault = 32;

constexpr uint32_t targetBlockTagged = 0x0001;
constexpr uint32_t singleScanIndex = 0xFFFF;
constexpr uint32_t adapterBlockBytes = 2848;
static_assert(sizeof(AdapterControlBlock) <= adapterBlockBytes);

}

// The layer's entry table, copied into the module's buffer.
void u320FillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
