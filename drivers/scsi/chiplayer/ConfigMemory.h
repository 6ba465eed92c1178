#pragma once

// The settings a 78xx or U160 adapter finds at its start, the same in both
// layers: the block its board keeps in the serial configuration memory (32
// words, word 31 the sum of words 0 to 30), the word address a board keeps it
// at, and what it gives the adapter and its targets; and the two forms of the
// settings the adapter's own BIOS leaves in the chip, with its drive map. The
// layers read the words and registers their own way.

#include "drivers/scsi/chiplayer/ChipBlocks.h"

namespace ChipLayer {

constexpr uint32_t configBlockWords = 32;
constexpr uint32_t configBlockBytes = configBlockWords * 2;
constexpr uint32_t configAreaWords = 32; // a board's blocks lie this many words apart

// Bytes of the block.
enum ConfigByte : uint32_t { ConfigOptions = 34, ConfigOwnId = 36, ConfigTargetWords = 38 };
// A target's word: its wanted transfer setting and two flags.
enum ConfigTargetBit : uint16_t {
    ConfigRateMask = 0x07, // the wanted setting's rate code (bits 4-6)
    ConfigSync = 0x08,
    ConfigTagged = 0x10,
    ConfigWide = 0x20,
    ConfigFast = 0x40,
};
constexpr uint32_t configRateShift = 4;
// The options byte.
enum ConfigOption : uint8_t {
    ConfigSenseTermination = 0x01,
    ConfigAllFast = 0x02, // when no target is marked fast
    ConfigTermLow = 0x04,
    ConfigTermHigh = 0x08,
    ConfigParity = 0x10,
    ConfigResetBus = 0x40,
};
constexpr uint8_t configOwnIdMask = 0x0F;

// The adapter flags and target settings the block sets, the same in both
// layers: the layers' own names for them must have these values.
constexpr uint16_t configFlagParity = 0x0001;
constexpr uint16_t configFlagResetBus = 0x0002;
constexpr uint16_t configFlagTermLow = 0x0008;
constexpr uint16_t configFlagTermHigh = 0x0010;
constexpr uint16_t configFlagSenseTermination = 0x0020;
constexpr uint16_t configSetFast = 0x0001;
constexpr uint16_t configSetTagged = 0x0002;
constexpr uint8_t configWantedSync = 0x01;
constexpr uint8_t configWantedWide = 0x80;

// Some word is neither 0 nor 0xFFFF, and words 0 to 30 sum to word 31.
bool validConfigBlock(uint16_t const* words);

// The block's word address on a board: by its chip code, its PCI device
// number and function; family789x for the 0x789x chips.
uint32_t configBlockStart(uint16_t chipCode, bool family789x, uint32_t device, uint32_t function);

inline uint8_t configByte(uint16_t const* words, uint32_t byte)
{
    uint16_t const w = words[byte / 2];
    return uint8_t(byte & 1 ? w >> 8 : w);
}

// Takes a valid block: the first target words (as many as byte 38 says), the
// adapter options, and the own id unless the BIOS left its settings.
template <class Hw> void applyConfigBlock(Hw* hw, uint16_t const* words, bool biosSettings)
{
    uint32_t n = configByte(words, ConfigTargetWords);
    if (n > targetsMax)
        n = targetsMax;
    bool anyFast = false;
    for (uint32_t t = 0; t < n; ++t) {
        auto& s = hw->targetSettings[t];
        uint16_t const v = words[t];
        s.wanted = uint8_t((v & ConfigRateMask) << configRateShift | (v & ConfigSync ? configWantedSync : 0)
                           | (v & ConfigWide ? configWantedWide : 0));
        s.flags = uint16_t((s.flags & ~(configSetTagged | configSetFast)) | (v & ConfigTagged ? configSetTagged : 0)
                           | (v & ConfigFast ? configSetFast : 0));
        anyFast |= (v & ConfigFast) != 0;
    }
    uint8_t const options = configByte(words, ConfigOptions);
    uint16_t f = uint16_t(hw->adapterFlags
                          & ~(configFlagSenseTermination | configFlagTermLow | configFlagTermHigh | configFlagParity
                              | configFlagResetBus));
    if (options & ConfigSenseTermination)
        f |= configFlagSenseTermination;
    if (options & ConfigTermLow)
        f |= configFlagTermLow;
    if (options & ConfigTermHigh)
        f |= configFlagTermHigh;
    if (options & ConfigParity)
        f |= configFlagParity;
    if (options & ConfigResetBus)
        f |= configFlagResetBus;
    hw->adapterFlags = f;
    if ((options & ConfigAllFast) && !anyFast)
        for (auto& s : hw->targetSettings)
            s.flags |= configSetFast;
    if (!biosSettings)
        hw->ownId = configByte(words, ConfigOwnId) & configOwnIdMask;
}

// The settings the BIOS leaves in slot 2 of the slot memory (32 bytes): there
// when its words at offsets 0 and 16 are neither 0 nor 0xFFFF.
constexpr uint32_t biosSlotBytes = 32;
bool biosSlotPresent(uint8_t const* slot);
// Or in registers 0x42 to 0x59: 0x46 to 0x55 all 0x7F, and the 32-bit values
// at 0x42 and 0x56 neither 0 nor all ones.
constexpr uint8_t biosRegistersFirst = 0x42;
constexpr uint32_t biosRegisterCount = 24;
bool biosRegistersPresent(uint8_t const* registers);

// The slot form's drive map: byte 14 the first (low nibble) and last drive
// number, a byte per drive from byte 4 (target in the low nibble), and the
// flags of bytes 12 and 13.
enum BiosSlotByte : uint32_t { BiosSlotDrives = 4, BiosSlotFlagsA = 12, BiosSlotFlagsB = 13, BiosSlotRange = 14 };
constexpr uint8_t biosSlotFlagA = 0x40;
constexpr uint8_t biosSlotFlagB = 0x01;
constexpr uint8_t biosNibble = 0x0F;
constexpr uint32_t biosNibbleShift = 4;
template <class A> void takeBiosDriveMap(A* a, uint8_t const* slot)
{
    uint32_t const first = slot[BiosSlotRange] & biosNibble;
    uint32_t const last = slot[BiosSlotRange] >> biosNibbleShift;
    uint32_t count = last + 1 >= first ? last + 1 - first : 0;
    if (count > biosDrivesMax)
        count = biosDrivesMax;
    a->firstBiosDrive = first;
    a->driveCount = count;
    for (uint32_t i = 0; i < count; ++i)
        a->driveMap[i] = { uint32_t(slot[BiosSlotDrives + i] & biosNibble),
                           uint32_t(slot[BiosSlotDrives + i] >> biosNibbleShift) };
    a->biosFlags = biosDriveMap | (slot[BiosSlotFlagsA] & biosSlotFlagA ? biosByte12Bit6 : 0)
        | (slot[BiosSlotFlagsB] & biosSlotFlagB ? biosByte13Bit0 : 0);
}

}
