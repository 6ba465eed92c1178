#pragma once

// The adapter's parameters as plain records: the parameter snapshot the layer
// takes of the hardware context, and the adapter profile (entry 26) projected
// from it.

#include "drivers/scsi/u320/U320Layer.h"

#include <cstdint>

namespace U320 {

// One target's part of the snapshot (37 bytes).
struct TargetSnapshot {
    uint32_t taggedDepth;
    uint8_t untouched[4];
    uint16_t flags; // TargetSnapshotFlag
    uint16_t rateA; // of set[selector A]
    uint16_t rateChip; // of set 0
    uint16_t rate; // of set[selector B], the requested settings
    uint8_t offsetLargest;
    uint8_t offsetChip;
    uint8_t offset;
    uint8_t widthLargest;
    uint8_t widthChip;
    uint8_t width;
    uint8_t optionCodeChip;
    uint8_t optionCode;
    uint8_t spare;
    uint32_t protocolBits;
    uint32_t protocolBitsChip;
    uint32_t supportedOptions;
} __attribute__((packed));
static_assert(sizeof(TargetSnapshot) == 37);
enum TargetSnapshotFlag : uint16_t {
    TargetSnapshotChanged = 0x0001,
    TargetSnapshotDoubleTransition = 0x0002, // of the requested settings
    TargetSnapshotPacketized = 0x0004,
    TargetSnapshotAnnex = 0x0008,
};

constexpr uint32_t identityBytes = 32;
// Bus widths as the records give them.
constexpr uint8_t narrowBusBits = 8;
constexpr uint8_t wideBusBits = 16;

struct AdapterSnapshot {
    uint8_t identity[identityBytes];
    uint8_t ownId;
    uint8_t codeA, codeB, codeC; // signal codes (3 bits each)
    uint16_t flags; // SnapshotFlag
    TargetSnapshot targets[targetsMax];
    uint16_t minimumSyncRate;
    uint8_t pair[2];
    uint8_t extra;
} __attribute__((packed));
static_assert(sizeof(AdapterSnapshot) == identityBytes + 6 + targetsMax * sizeof(TargetSnapshot) + 5);

enum SnapshotFlag : uint16_t {
    SnapshotWide = 0x0001,
    SnapshotOption3DBit5 = 0x0002,
    SnapshotSizeCode = 0x000C, // bits 2-3
    SnapshotBusState = 0x0030, // bits 4-5
    SnapshotCodesBC = 0x0040,
    SnapshotCapability = 0x0080,
    SnapshotRegister19Bit7 = 0x0100,
    SnapshotExtraValid = 0x0200,
    SnapshotUnchanged = 0x0400,
    SnapshotPairValid = 0x0800,
};

// Percentages of the 3-bit signal codes.
uint32_t codePercentage(uint8_t code);
uint8_t percentageCode(uint32_t percentage);

// The transfer rate of a settings set in 0.1 megatransfers per second.
uint16_t transferRate(TransferSettings const& s);
// The option code (2-6) of a protocol options byte.
uint8_t optionCode(uint8_t options);

// The identity record: "SCSI ADAPTR", the device id, the PCI place and the
// adapter's first range.
void fillIdentity(AdapterControlBlock const& a, uint8_t* identity);

// The snapshot of the adapter's parameters; no register is touched.
void snapshotTake(AdapterSnapshot* s, AdapterControlBlock const& a);

// The adapter profile (entry 26): 652 bytes, little-endian u32 fields.
constexpr uint32_t adapterProfileBytes = 652;
enum ProfileOffset : uint32_t {
    ProfileIdentity = 0x08,
    ProfileIdentityLength = 0x28,
    ProfileRebuildForced = 0x50,
    ProfileReportTargets = 0x54,
    ProfileBiosValid = 0x64,
    ProfileBiosPresent = 0x68,
    ProfileBiosMajor = 0x6C,
    ProfileBiosMinor = 0x70,
    ProfileBiosPatch = 0x74,
    ProfileRegister19Bit7 = 0x78,
    ProfileBiosFlagged = 0x7C,
    ProfileRegisterAccess = 0x80,
    ProfileTargetIds = 0x84,
    ProfileControlBlocks = 0x88,
    ProfileRegisterSnapshotBytes = 0x94,
    ProfileChipAreaBytes = 0x98,
    ProfileCapability = 0x9C,
    ProfileCodesBC = 0xA0,
    ProfilePercentB = 0xA4,
    ProfilePercentC = 0xA8,
    ProfilePercentA = 0xAC,
    ProfileSettleTime = 0xB0,
    ProfileBiosFirst = 0xC0,
    ProfileDiscovery = 0xC4,
    ProfileSecondChannel = 0xC8,
    ProfilePairSet = 0xCC,
    ProfileProgramSaved = 0xD0,
    ProfileFlag2Bit7 = 0xD4,
    ProfileBiosCompatible = 0xD8,
    ProfileSettingsFirst = 0xDC,
    ProfileBusCheckTime = 0xE4,
    ProfileAlways = 0xE8,
    ProfileOwnId = 0x13C,
    ProfileRateClass = 0x140,
    ProfileBusWidth = 0x144,
    ProfileLunCounts = 0x148,
    ProfileNotOption3D = 0x1C8,
    ProfileBlockPages = 0x1CC,
    ProfileBusState = 0x1D0,
    ProfileLateRevision = 0x1EA,
    ProfileBreakpoints = 0x202,
    ProfileFlag2Bit9 = 0x216,
    ProfileFlag2Bit11 = 0x21A,
    ProfileExtra = 0x288,
};
static_assert(ProfileExtra + 4 <= adapterProfileBytes);

constexpr uint32_t registerSnapshotBytes = 9033;
constexpr uint32_t registerSnapshotBytesShort = 841;

uint32_t getAdapterProfile(ChipHandle adapter, AdapterProfile* out);

}
