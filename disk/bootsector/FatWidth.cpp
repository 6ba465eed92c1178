#include "disk/bootsector/FatWidth.h"

uint64_t FatWidth::tableBytes(Width width, uint64_t count)
{
    if (width == Fat12)
        return (count * 3 + 1) / 2;
    return count * (width / 8);
}
