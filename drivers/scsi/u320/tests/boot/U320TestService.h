#pragma once

// The U320 service as the boot tests run it: the layer's entry table with the
// supported ids live, and the adapter start logged with the mode it chose and
// the tag page 0xFF holds afterwards. The wrong-program variant binds the
// other mode's record before the start.

#include "drivers/ata/AtaLog.h"
#include "drivers/scsi/osm/DriverStartup.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/tests/boot/U320BootShared.h"
#include "runtime/textio/StrConv.h"

namespace U320Boot {

inline bool wrongProgram = false;
inline uint32_t (*layerInit)(ChipHandle) = nullptr;

inline uint32_t liveSupportedId(uint32_t index, uint32_t* busType, uint32_t* idMask)
{
    if (index >= U320::SupportedIdSlots || U320::SupportedIds[index].id == 0)
        return 0;
    *busType = BusTypePci;
    *idMask = U320::SupportedIds[index].mask;
    return U320::SupportedIds[index].id;
}

inline uint32_t loggedInit(ChipHandle adapter)
{
    auto* block = reinterpret_cast<U320::AdapterControlBlock*>(adapter);
    if (wrongProgram) {
        block->hw.modeIndex = block->hw.modeIndex == U320::ModeLate ? U320::ModeEarly : U320::ModeLate;
        U320::bindModeRecord(&block->hw);
    }
    uint32_t const result = layerInit(adapter);
    char tag[sizeof U320::AdapterTag + 1] = {};
    U320::readControlBlockPage(U320::chipOf(block), U320::TagPage, 0, sizeof U320::AdapterTag,
                               reinterpret_cast<uint8_t*>(tag));
    AtaLog::line(String::create(startLead)
                     ->append(StrConv::str(block->hw.modeIndex))
                     ->append(", result ")
                     ->append(StrConv::str(result))
                     ->append(", tag ")
                     ->append(String::create(tag))
                     ->cstr());
    return result;
}

inline void fillEntryTable(ChipEntryTable* table, uint32_t bytes)
{
    u320FillEntryTable(table, bytes);
    layerInit = table->initAdapter;
    table->nextSupportedId = liveSupportedId;
    table->initAdapter = loggedInit;
}

}
