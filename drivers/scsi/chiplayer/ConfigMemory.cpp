#include "drivers/scsi/chiplayer/ConfigMemory.h"

namespace ChipLayer {

namespace {

// Boards whose block's place follows their PCI device number.
enum : uint16_t {
    Board783B = 0x783B,
    Board7876 = 0x7876,
    Board7886 = 0x7886,
    Board78EC = 0x78EC,
    Board7872 = 0x7872,
    Board7882 = 0x7882,
    Board7873 = 0x7873,
    Board7883 = 0x7883,
};
// Device numbers of the slots that place a block.
enum : uint32_t { DeviceFirst = 4, DeviceSecondA = 2, DeviceSecondB = 8, DeviceThirdA = 3, DeviceThirdB = 12 };

}

bool validConfigBlock(uint16_t const* words)
{
    bool nonZero = false;
    bool notOnes = false;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < configBlockWords; ++i) {
        nonZero |= words[i] != 0;
        notOnes |= words[i] != 0xFFFF;
        if (i + 1 < configBlockWords)
            sum = uint16_t(sum + words[i]);
    }
    return nonZero && notOnes && sum == words[configBlockWords - 1];
}

uint32_t configBlockStart(uint16_t chipCode, bool family789x, uint32_t device, uint32_t function)
{
    switch (chipCode) {
    case Board783B:
    case Board7876:
    case Board7886:
    case Board78EC:
        return device >= DeviceFirst ? (device - DeviceFirst) * configAreaWords : 0;
    case Board7872:
    case Board7882:
        return device == DeviceFirst ? 0 : configAreaWords;
    case Board7873:
    case Board7883:
        return device == DeviceSecondA || device == DeviceSecondB ? configAreaWords
            : device == DeviceThirdA || device == DeviceThirdB    ? 2 * configAreaWords
                                                                  : 0;
    default:
        return family789x && function != 0 ? configAreaWords : 0;
    }
}

namespace {

constexpr uint8_t biosRegisterPattern = 0x7F;
enum : uint32_t { BiosValueA = 0, BiosPatternFirst = 4, BiosPatternEnd = 20, BiosValueB = 20, BiosSlotWordB = 16 };

bool plausible16(uint16_t v)
{
    return v != 0 && v != 0xFFFF;
}

bool plausible32(uint32_t v)
{
    return v != 0 && v != 0xFFFFFFFF;
}

uint32_t le32(uint8_t const* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

}

bool biosSlotPresent(uint8_t const* slot)
{
    return plausible16(uint16_t(slot[0] | slot[1] << 8))
        && plausible16(uint16_t(slot[BiosSlotWordB] | slot[BiosSlotWordB + 1] << 8));
}

bool biosRegistersPresent(uint8_t const* registers)
{
    for (uint32_t i = BiosPatternFirst; i < BiosPatternEnd; ++i)
        if (registers[i] != biosRegisterPattern)
            return false;
    return plausible32(le32(registers + BiosValueA)) && plausible32(le32(registers + BiosValueB));
}

}
