#include "drivers/scsi/u320/U320Layer.h"

namespace {

constexpr uint32_t tableVersion = 4;

uint32_t nextSupportedId(uint32_t, uint32_t* busType, uint32_t* idMask)
{
    *busType = BusTypePci;
    *idMask = 0;
    return 0;
}

}

void u320FillEntryTable(ChipEntryTable* buffer, uint32_t bytes)
{
    if (!buffer || bytes < entryOffset(ChipEntry::NextSupportedId) + sizeof(void*))
        return;
    buffer->version = tableVersion;
    buffer->nextSupportedId = nextSupportedId;
}
