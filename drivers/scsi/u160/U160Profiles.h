#pragma once

// The U160 layer's profiles: the adapter's and a target's settings as plain
// records, read and changed through the adapter settings record.

#include "drivers/scsi/u160/U160Settings.h"

namespace U160 {

constexpr uint32_t adapterProfileWords = 134;
struct [[gnu::packed]] AdapterProfileRecord {
    uint32_t word[adapterProfileWords];
    uint16_t half;
    uint32_t tail[3];
};
static_assert(sizeof(AdapterProfileRecord) == u160Layout.profileBytes);

constexpr uint32_t targetProfileWords = 40;
struct TargetProfileRecord {
    uint32_t word[targetProfileWords];
};

// Adapter profile words.
enum AdapterProfileWord : uint32_t {
    ApKind = 0,
    ApIdentity = 2, // words 2-9
    ApIdentityBytes = 10,
    ApNoBios = 20,
    ApScanning = 21,
    ApDriveMap = 25,
    ApEnable = 26,
    ApBiosFlag2 = 27,
    ApRegisterMapping = 28,
    ApTargets = 29,
    ApProgramWord = 33,
    ApRequestArea = 34,
    ApModeHooksFlag = 35,
    ApTuningSplit = 36,
    ApTuningA = 37, // settings byte 0x22
    ApTuningB = 38, // settings byte 0x23
    ApTuning = 39, // settings byte 0x21
    ApSettleCount = 40,
    ApFirstDrive = 44,
    ApCommandBlockSize = 45,
    ApChannel = 46,
    ApModeHooks = 47,
    ApLoadsOwnProgram = 48, // 1: the mode does not load its program itself
    ApWord49 = 49,
    ApBiosLevelHigh = 51, // 51-53
    ApOwnId = 74,
    ApSpeedClass = 75,
    ApBusWidth = 76,
    ApUnits = 77, // 77 + t
    ApParityOff = 109,
    ApQueueDepth = 110,
    ApBusSense = 111,
    ApMustBeZeroA = 112,
    ApMustBeZeroB = 113,
    ApVariant2A = 114,
    ApVariant2B = 117,
    ApSeqEvent = 118,
};
// Target profile words.
enum TargetProfileWord : uint32_t {
    TpKind = 0,
    TpDrive = 12,
    TpQueue = 15,
    TpTaggedInUse = 17,
    TpSecondFlag = 18,
    TpTarget = 19,
    TpUnit = 20,
    TpConstant21 = 21,
    TpMaxSpeed = 22,
    TpWantedSpeed = 23,
    TpSpeed = 24,
    TpMaxOffset = 25,
    TpWantedOffset = 26,
    TpOffset = 27,
    TpMaxWidth = 28,
    TpWantedWidth = 29,
    TpWidth = 30,
    TpTaggedAllowed = 31,
    TpPpr = 36,
    TpWantedClocking = 37,
    TpClocking = 38,
    TpSeqEvent = 39,
};
enum ProfileAnswer : uint32_t {
    ProfileDone = 0,
    ProfileNoScanning = 1,
    ProfileAdapterBusy = 2,
    ProfileTargetBusy = 6,
    ProfileRejected = 7,
};

// Requests wait or hold a slot.
bool adapterBusy(Hw* hw);

// Tuning codes 0-7 as percentages, and back.
uint32_t tuningPercent(uint8_t code);
uint8_t tuningCode(uint32_t percent);

uint32_t getAdapterProfile(AdapterBlock* a, AdapterProfileRecord* out);
// The constant mask; with an adapter, adjusted to its variant and settings.
uint32_t getAdapterProfileMask(AdapterBlock* a, AdapterProfileRecord* out);
uint32_t setAdapterProfile(AdapterBlock* a, AdapterProfileRecord const& in);
uint32_t getTargetProfile(TargetBlock* tb, TargetProfileRecord* out);
uint32_t getTargetProfileMask(TargetProfileRecord* out);
uint32_t setTargetProfile(TargetBlock* tb, TargetProfileRecord const& in);

}
