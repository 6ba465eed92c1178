#include "drivers/scsi/u160/U160Layer.h"

namespace {

constexpr uint32_t u160Version = 4;

uint32_t nextSupportedId(uint32_t, uint32_t* busType, uint32_t* idMask)
{
    *busType = BusTypePci;
    *idMask = 0;
    return 0;
}

void fill(ChipEntryTable* buffer, uint32_t bytes, uint32_t version)
{
    if (!buffer || bytes < entryOffset(ChipEntry::NextSupportedId) + sizeof(void*))
        return;
    buffer->version = version;
    buffer->nextSupportedId = nextSupportedId;
}

}

void u160FillEntryTable(ChipEntryTable* buffer, uint32_t bytes)
{
    fill(buffer, bytes, u160Version);
}
