#pragma once

// Adapter set-up of the U160 layer: the cable sense and the termination it
// decides, the slot-pool memory and its descriptors, the target queues and
// the target units.

#include "drivers/scsi/u160/U160Rates.h"
#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Cable bits of readCableSense (methods 0 and 1; method 2 answers register
// 0x1D as read).
enum CableBit : uint8_t { CableA = 0x01, CableB = 0x02, CableC = 0x04 };
// Termination bits of terminationFromCables, and the raw sense bits the newer
// variants take.
enum TerminationBit : uint8_t { TermLow = 0x08, TermHigh = 0x10, TermExtraLow = 0x20, TermExtraHigh = 0x40 };

// The adapter's settings as the profile entries show and take them.
constexpr uint32_t identityBytes = 11;
constexpr char identityDefault[identityBytes + 1] = "SCSI ADAPTR";
struct AdapterSettings {
    uint8_t busKind;
    uint8_t idBits;
    char identity[identityBytes];
    char deviceDigits[4];
    char busDigits[3];
    char slotDigits[2];
    char baseDigits[8];
    char textPad[2];
    uint8_t ownId;
    uint8_t tuning[3];
    uint16_t settingsFlags; // SettingsFlag
    SettingsTargetEntry targets[targetsMax];
    uint16_t slowestSpeed;
    uint8_t modeHookA;
    uint8_t modeHookB;
};
enum : uint8_t { BusKindWide = 0x13, BusKindNarrow = 0x23 };
enum SettingsFlag : uint16_t {
    SettingsWide = 0x0001,
    SettingsParity = 0x0002,
    SettingsOptions = 0x000C, // adapter flags 0x3000
    SettingsHeldInReset = 0x0010,
    SettingsTuningSplit = 0x0080,
    SettingsModeHooks = 0x0100,
    SettingsEnable = 0x0200,
    SettingsEnableMirror = 0x0400,
    SettingsTargetsOnly = 0x0800, // apply takes the per-target entries alone
    SettingsHooksTaken = 0x1000,
};
constexpr uint32_t settingsOptionsShift = 10;

// VariantTable slots 18 and 19: the per-target entries of a settings record.
void fillTargetSettings(void* settings, Hw* hw);
void applyTargetSettings(void* settings, Hw* hw);

void fillAdapterSettings(AdapterSettings* settings, Hw* hw);
void applyAdapterSettings(AdapterSettings const* settings, Hw* hw);

uint8_t readCableSense(Hw* hw);
uint8_t terminationFromCables(Hw* hw);

// The memory table of a mode for n command blocks (categories 0 to 4).
void defineModeMemory(uint8_t mode, uint8_t n, MemoryRequirement* table);
// Takes the memory the module gave: 0, or 1 when fewer than 4 command blocks fit.
uint32_t bindSlotDescriptors(Hw* hw, MemoryRequirement* table);
// verifyAdapter's first contact and the target-queue defaults: 0, or 1 when
// the tables cannot be bound.
uint32_t attachWithQueueDefaults(Hw* hw);
void initSlotPool(Hw* hw);
void skipSlotTwo(Hw* hw);
void initTargetUnit(Hw* hw, TargetUnit* unit, uint8_t target, uint8_t lun);

}
