#include "platform/osdisks/BlockDevice.h"

BlockDevice::~BlockDevice() = default;

Ref<String> BlockDevice::info(uint32_t index)
{
    switch (index) {
    case 0:
        return info0();
    case 1:
        return info1();
    case 2:
        return info2();
    case 3:
        return info3();
    case 4:
        return info4();
    case 5:
        return info5();
    case 6:
        return info6();
    case 7:
        return info7();
    default:
        return Ref<String>();
    }
}
