#pragma once

// The 78xx layer's profiles and chip state: the adapter and target settings as
// plain records the module may read and change, and the whole chip state
// saved into and restored from a host buffer.

#include "drivers/scsi/78xx/Chip78xxModes.h"

namespace Chip78xx {

// The working copy both profile routines go through; its first 32 bytes go
// into the adapter profile as they stand.
struct [[gnu::packed]] IdentityTarget {
    uint32_t limit; // limit B of the target's queue (the saved one while held)
    uint8_t setting; // transfer setting in force
    uint16_t fast; // bit 0: the fast bit
};
struct [[gnu::packed]] AdapterIdentity {
    uint8_t widthCode;
    uint8_t idByte;
    char vendorText[11];
    char boardDigits[4];
    char busDigits[3];
    char deviceDigits[2];
    char addressDigits[8];
    char spaces[2];
    uint8_t ownId;
    uint8_t selection;
    uint16_t options;
    IdentityTarget targets[targetsMax];
};
static_assert(offsetof(AdapterIdentity, ownId) == 32);
static_assert(sizeof(AdapterIdentity) == 36 + 7 * targetsMax);

constexpr uint8_t widthCode16 = 0x13;
constexpr uint8_t widthCode8 = 0x23;
enum IdentityOption : uint16_t {
    IdentityWide = 0x0001,
    IdentityParity = 0x0002, // adapter flag 0x0001
    IdentityOptions = 0x000C, // adapter flags bits 9-10
};
constexpr uint32_t identityOptionsShift = 2;

void readIdentity(AdapterBlock* a, AdapterIdentity* out);
void writeIdentity(AdapterBlock* a, AdapterIdentity const& identity);

// Adapter profile words.
enum AdapterProfileWord : uint32_t {
    ApKind = 0,
    ApIdentity = 2, // words 2-9
    ApIdentityBytes = 10,
    ApDriveMap = 25,
    ApBiosFlag2 = 26,
    ApRegisterMapping = 27,
    ApTargets = 28,
    ApConstant32 = 32,
    ApRequestArea = profileRequestAreaWord,
    ApSelection = 34,
    ApConstant35 = 35,
    ApFirstDrive = 39,
    ApOwnId = 44,
    ApFastRates = 45,
    ApChipTargets = 46,
    ApUnits = 47, // 47 + t
    ApParityOff = 79,
    ApQueueDepth = 80,
};
// Target profile words.
enum TargetProfileWord : uint32_t {
    TpKind = 0,
    TpDrive = 12,
    TpLimit = 15,
    TpTaggedInUse = 17,
    TpTarget = 18,
    TpUnit = 19,
    TpConstant20 = 20,
    TpHighestRate = 21,
    TpWantedRate = 22,
    TpRate = 23,
    TpHighestOffset = 24,
    TpWantedOffset = 25,
    TpOffset = 26,
    TpChipWidth = 27,
    TpWantedWidth = 28,
    TpWidth = 29,
    TpTaggedAllowed = 30,
};
constexpr uint32_t profileKind = 5;
constexpr uint32_t profileBusy = 2;

// Rate in 0.1 MB/s of a rate code, with or without the fast bit.
uint32_t rateOfCode(uint8_t code, bool fast);
// Rate, offset and width to a setting byte.
uint8_t settingOf(uint32_t rate, uint8_t offset, uint32_t width);

uint32_t getAdapterProfile(AdapterBlock* a, AdapterProfile* out);
uint32_t getAdapterProfileMask(AdapterProfile* out);
uint32_t setAdapterProfile(AdapterBlock* a, AdapterProfile const& in);
uint32_t getTargetProfile(TargetBlock* tb, TargetProfile* out);
uint32_t getTargetProfileMask(TargetProfile* out);
uint32_t setTargetProfile(TargetBlock* tb, TargetProfile const& in);

// The chip state buffer.
enum ChipStateFlag : uint16_t {
    StateWindowClosed = 0x01, // PCI dword 0x40 bit 7
    StateShortSlots = 0x02, // PCI dword 0x40 bit 16
    StatePaused = 0x04,
    StateInterruptsOn = 0x08,
    StateInvalidate = 0x10, // PCI dword 0x04 bit 4 (family 789x, revision 3)
};
struct [[gnu::packed]] ChipState {
    uint8_t slotBytes[slotWindowBytes];
    uint8_t scratch[scratchBytes];
    uint8_t scratchHigh[scratchHighBytes];
    uint8_t program[programMemoryBytes];
    uint32_t hostCount[hostCountBytes];
    uint16_t flags;
};
static_assert(sizeof(ChipState) == 64 + 64 + 16 + 2048 + 16 + 2);

uint32_t saveChipState(AdapterBlock* a, ChipState* out);
uint32_t restoreChipState(AdapterBlock* a, ChipState const& in);

}
