#pragma once

// What the settings a U160 or 78xx adapter finds at its start may do, from outside
// bytes: the block of the board's serial configuration memory, taken only when
// its sum holds, and then only into the fields it sets; the settings the
// adapter's BIOS leaves in the chip, and its drive map, kept within the map's
// room and the targets' numbers. Each layer's fuzz target runs it on its own
// adapter record.
//
// Input: the 32 words of the block, u8 whether the BIOS left its settings, the 32
// bytes of the BIOS's slot, its 24 registers.
#include "drivers/scsi/chiplayer/ConfigMemory.h"
#include "testsupport/FuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ConfigMemoryFuzz {

// What a target's wanted setting may hold after the block: its rate code,
// synchronous and wide.
constexpr uint8_t wantedFromBlock = ChipLayer::ConfigRateMask << ChipLayer::configRateShift
    | ChipLayer::configWantedSync | ChipLayer::configWantedWide;
// Values no block sets, to see what it left alone.
constexpr uint8_t untouchedWanted = uint8_t(~wantedFromBlock);
constexpr uint16_t untouchedFlags = 0xA5A0;
constexpr uint16_t untouchedAdapterFlags = 0x5A40;
constexpr uint8_t untouchedOwnId = 0xE0;
constexpr uint32_t untouchedDrive = 0xDEAD;
constexpr uint16_t blockFlags = ChipLayer::configFlagParity | ChipLayer::configFlagResetBus
    | ChipLayer::configFlagTermLow | ChipLayer::configFlagTermHigh | ChipLayer::configFlagSenseTermination;
constexpr uint16_t settingFlags = ChipLayer::configSetFast | ChipLayer::configSetTagged;
constexpr uint32_t targetNumbers = 16;

inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

struct Input {
    uint16_t words[ChipLayer::configBlockWords];
    uint8_t biosSettings;
    uint8_t slot[ChipLayer::biosSlotBytes];
    uint8_t registers[ChipLayer::biosRegisterCount];
};

template <class Adapter> void checkBlock(Adapter& a, Input const& in)
{
    auto& hw = a.hardware;
    for (auto& s : hw.targetSettings) {
        s.wanted = untouchedWanted;
        s.flags = untouchedFlags;
    }
    hw.adapterFlags = untouchedAdapterFlags;
    hw.ownId = untouchedOwnId;
    uint16_t sum = 0;
    for (uint32_t i = 0; i + 1 < ChipLayer::configBlockWords; ++i)
        sum = uint16_t(sum + in.words[i]);
    bool const valid = ChipLayer::validConfigBlock(in.words);
    require(!valid || sum == in.words[ChipLayer::configBlockWords - 1]);
    if (!valid)
        return;
    bool const bios = in.biosSettings & 1;
    ChipLayer::applyConfigBlock(&hw, in.words, bios);
    for (auto const& s : hw.targetSettings) {
        require(s.wanted == untouchedWanted || (s.wanted & ~wantedFromBlock) == 0);
        require((s.flags & ~settingFlags) == (untouchedFlags & ~settingFlags));
    }
    require((hw.adapterFlags & ~blockFlags) == (untouchedAdapterFlags & ~blockFlags));
    require(bios ? hw.ownId == untouchedOwnId : hw.ownId <= ChipLayer::configOwnIdMask);
}

template <class Adapter> void checkDriveMap(Adapter& a, Input const& in)
{
    for (auto& d : a.driveMap)
        d = { untouchedDrive, untouchedDrive };
    a.biosFlags = 0;
    a.driveCount = untouchedDrive;
    bool const present = ChipLayer::biosSlotPresent(in.slot);
    if (!present) {
        require(ChipLayer::biosDriveOf(a, 0) == ChipLayer::noBiosDrive);
        return;
    }
    ChipLayer::takeBiosDriveMap(&a, in.slot);
    require(a.biosFlags & ChipLayer::biosDriveMap);
    require(a.driveCount <= ChipLayer::biosDrivesMax && a.firstBiosDrive < targetNumbers);
    for (uint32_t i = 0; i < ChipLayer::biosDrivesMax; ++i) {
        if (i < a.driveCount)
            require(a.driveMap[i].target < targetNumbers && a.driveMap[i].value < targetNumbers);
        else
            require(a.driveMap[i].target == untouchedDrive);
    }
    for (uint32_t t = 0; t < targetNumbers; ++t) {
        uint32_t const drive = ChipLayer::biosDriveOf(a, t);
        require(drive == ChipLayer::noBiosDrive
                || (drive >= a.firstBiosDrive && drive < a.firstBiosDrive + a.driveCount));
    }
}

// Runs the checks on the adapter record of a layer.
template <class Adapter> void check(Input const& in)
{
    // Large records: made anew each run, zeroed.
    auto a = std::make_unique<Adapter>();
    std::memset(static_cast<void*>(a.get()), 0, sizeof(Adapter));
    checkBlock(*a, in);
    checkDriveMap(*a, in);
    ChipLayer::biosRegistersPresent(in.registers);
}

// The input taken whole, or false.
inline bool take(uint8_t const* data, size_t size, Input& in)
{
    TestKit::FuzzInput input(data, size);
    return input.value(in.words) && input.value(in.biosSettings) && input.value(in.slot) && input.value(in.registers);
}

}
