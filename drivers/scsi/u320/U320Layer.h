#pragma once

// The U320 chip layer: its entry table, the blocks it builds in the module's
// memory (initialization, adapter) and the memory it asks for.

#include "drivers/scsi/osm/ChipInterface.h"

#include <cstdint>

// The layer's configuration: 18 words, of which it examines a few and keeps
// the others as given.
struct ChipConfig {
    uint32_t word[18];
};
static_assert(sizeof(ChipConfig) == 72);

namespace U320 {

// The supported ids are not yet handed to the module: the program's list stays
// empty (so the chain moves on) until the request path is built.
constexpr bool SupportedIdsLive = false;

struct SupportedId {
    uint32_t id; // device << 16 | vendor
    uint32_t mask;
};
constexpr uint32_t SupportedIdSlots = 15; // the last one ends the list
extern const SupportedId SupportedIds[SupportedIdSlots];

// Vendor 0x9005, device 0x80xx.
constexpr uint32_t FamilyMask = 0xFF00FFFF;
constexpr uint32_t FamilyId = 0x80009005;
constexpr bool isFamily(uint32_t id)
{
    return (id & FamilyMask) == FamilyId;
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
constexpr uint32_t ControlBlocksMax = 512;
constexpr uint32_t ChipAreaBytes = 89;
enum RegisterAccessKind : uint32_t { AccessPorts = 0, AccessMemory = 1, AccessKinds = 2 };
extern const ChipConfig DefaultConfig;

// Entry results.
enum : uint32_t { Accepted = 0, Rejected = 7, Refused = 1, Unusable = 5 };

// Sequencer modes (index of the mode list).
enum SequencerMode : uint8_t { ModeEarly = 0, ModeLate = 2 };
constexpr uint32_t ControlBlockBytes = 64; // both modes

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
constexpr uint16_t OwnRequestBytes = 196;
constexpr uint16_t OwnIoBlockBytes = 288;
constexpr uint16_t WorkAreaBytes = 536;
constexpr uint16_t DescriptorBytes = 20;
// What an empty table entry reports, so that the module's loop goes on.
constexpr uint16_t EmptyCategoryBytes = 4;

// The table of categories 0-6 for a mode and a control-block count (1..512).
void buildMemoryTable(MemoryCategory* table, SequencerMode mode, uint32_t controlBlocks);

struct InitControlBlock {
    uint32_t kind;
    MemoryCategory tableA[CategoryTableCount]; // the larger of both modes
    MemoryCategory tableB[CategoryTableCount]; // late mode
    ChipConfig config;
};
constexpr uint32_t InitBlockBytes = 512;
static_assert(sizeof(InitControlBlock) <= InitBlockBytes);

// One settings set of a target: period factor, offset, protocol options, flags.
struct TransferSettings {
    uint8_t period;
    uint8_t offset;
    uint8_t options;
    uint8_t flags;
};

constexpr uint32_t TargetsMax = 16;
constexpr uint32_t SettingsSets = 9;
enum SettingsSet : uint32_t { SetChip = 0, SetNegotiated = 1, SetLimits = 2, SetDefault = 5 };

struct TargetSettings {
    uint16_t flags;
    uint16_t driverOptions;
    uint8_t selector[3];
    uint8_t spare;
    uint8_t annex[4];
    TransferSettings set[SettingsSets];
};
static_assert(sizeof(TargetSettings) == 48);

// The part of the hardware context the layer uses so far.
struct HwContext {
    uint16_t controlBlocks;
    uint16_t pageCount; // control-block pages that carry a busy byte
    uint16_t adapterFlags;
    uint16_t adapterFlags2;
    uint8_t modeIndex;
    uint8_t modePointerCache; // 0xFF: not yet read
    const void* modeRecord;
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
    TargetSettings targets[TargetsMax];
};

constexpr uint16_t AdapterFlagReportTargets = 0x0008;
constexpr uint16_t AdapterFlagRebuildForced = 0x0010;

struct AdapterControlBlock {
    uint32_t kind;
    uint32_t pciId;
    PciLocation location;
    HwContext hw;
    MemoryCategory table[CategoryTableCount];
    OsmCallbacks callbacks;
    OsmAdapterContext* context;
    uint32_t registerAccessKind;
    uint32_t ownRequest; // category 7
    uint32_t ownIoBlock; // category 8
};
constexpr uint32_t AdapterBlockBytes = 2848;
static_assert(sizeof(AdapterControlBlock) <= AdapterBlockBytes);

}

// The layer's entry table, copied into the module's buffer.
void u320FillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
