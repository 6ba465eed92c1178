#pragma once

// Entries 27-31: the adapter profile's mask and its changes, the target
// profile, its mask and its changes; and the writing back of a parameter
// snapshot to the adapter.

#include "drivers/scsi/u320/U320Profile.h"

#include <cstdint>

namespace U320 {

constexpr uint32_t targetProfileBytes = 200;
enum TargetProfileOffset : uint32_t {
    TargetProfileBootOrder = 0x30,
    TargetProfileDepth = 0x3C,
    TargetProfileTagged = 0x44,
    TargetProfileFlag6 = 0x48,
    TargetProfileId = 0x4C,
    TargetProfileLun = 0x50,
    TargetProfileRateA = 0x58,
    TargetProfileRate = 0x5C,
    TargetProfileRateChip = 0x60,
    TargetProfileOffsetLargest = 0x64,
    TargetProfileOffset = 0x68,
    TargetProfileOffsetChip = 0x6C,
    TargetProfileWidthLargest = 0x70,
    TargetProfileWidth = 0x74,
    TargetProfileWidthChip = 0x78,
    TargetProfileTaggedAllowed = 0x7C,
    TargetProfileQuickArbitration = 0x88,
    TargetProfileUnits = 0x8C,
    TargetProfileDoubleTransition = 0x90,
    TargetProfileOptionCode = 0x94,
    TargetProfileOptionCodeChip = 0x98,
    TargetProfilePacketized = 0x9C,
    TargetProfileProtocolBits = 0xA0,
    TargetProfileProtocolBitsChip = 0xA4,
    TargetProfileSupported = 0xA8,
    TargetProfileAnnex = 0xAC,
    TargetProfileFlag1 = 0xB0,
};
// Results of the profile entries besides Accepted and Rejected.
enum : uint32_t { ProfileReportingOff = 1, ProfileAdapterBusy = 2, ProfileTargetBusy = 6 };

// Period factor and flags of a settings set for a rate (0.1 megatransfers per
// second), offset, width and protocol options.
void settingsFromRate(uint16_t rate, uint8_t offset, uint8_t width, uint8_t options, TransferSettings* out);
// Writes the adapter-wide values of a snapshot back (unless it says they are
// unchanged) and each changed target's transfer request.
void snapshotWriteBack(AdapterSnapshot* s, AdapterControlBlock& a);
void applyTargetTransfers(AdapterSnapshot* s, AdapterControlBlock& a);
// Puts the tagged depths back (the saved limit while a queue is frozen), then
// writes the snapshot back.
void snapshotApply(AdapterSnapshot* s, AdapterControlBlock& a);

uint32_t getAdapterProfileMask(ChipHandle adapter, uint8_t* profile);
uint32_t setAdapterProfile(ChipHandle adapter, uint8_t const* profile);
uint32_t getTargetProfile(ChipHandle target, uint8_t* profile);
uint32_t getTargetProfileMask(ChipHandle target, uint8_t* profile);
uint32_t setTargetProfile(ChipHandle target, uint8_t const* profile);

}
