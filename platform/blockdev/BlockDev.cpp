#include "platform/blockdev/BlockDev.h"

Ref<String> BlockDev::description(uint32_t index)
{
    switch (index) {
    case 0:
        return description0();
    case 1:
        return description1();
    case 2:
        return description2();
    case 3:
        return description3();
    case 4:
        return description4();
    case 5:
        return description5();
    case 6:
        return description6();
    case 7:
        return description7();
    default:
        return Ref<String>();
    }
}
