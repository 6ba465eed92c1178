#pragma once

// The U320 service as the boot tests run it: the layer's entry table with the
// supported ids live, the adapter start logged with the mode it chose and the
// tag page 0xFF holds afterwards, and the adapter profile's answer logged. The wrong-program variant binds the
// other mode's record before the start.

#include "drivers/common/DriverLog.h"
#include "drivers/scsi/osm/DriverStartup.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/tests/boot/U320BootShared.h"
#include "runtime/Thd.h"
#include "runtime/textio/StrConv.h"

namespace U320Boot {

inline bool wrongProgram = false;
inline uint32_t (*layerInit)(ChipHandle) = nullptr;

inline uint32_t liveSupportedId(uint32_t index, uint32_t* busType, uint32_t* idMask)
{
    if (index >= U320::supportedIdSlots || U320::supportedIds[index].id == 0)
        return 0;
    *busType = BusTypePci;
    *idMask = U320::supportedIds[index].mask;
    return U320::supportedIds[index].id;
}

inline uint32_t loggedInit(ChipHandle adapter)
{
    auto* block = reinterpret_cast<U320::AdapterControlBlock*>(adapter);
    if (wrongProgram) {
        block->hw.modeIndex = block->hw.modeIndex == U320::ModeLate ? U320::ModeEarly : U320::ModeLate;
        U320::bindModeRecord(&block->hw);
    }
    uint32_t const result = layerInit(adapter);
    char tag[sizeof U320::adapterTag + 1] = {};
    U320::readControlBlockPage(U320::chipOf(block), U320::tagPage, 0, sizeof U320::adapterTag,
                               reinterpret_cast<uint8_t*>(tag));
    DriverLog::line(String::create(startLead)
                        ->append(StrConv::str(block->hw.modeIndex))
                        ->append(", result ")
                        ->append(StrConv::str(result))
                        ->append(", tag ")
                        ->append(String::create(tag))
                        ->cstr());
    return result;
}

inline uint32_t (*layerProfile)(ChipHandle, AdapterProfile*) = nullptr;

inline uint32_t loggedProfile(ChipHandle adapter, AdapterProfile* profile)
{
    uint32_t const result = layerProfile(adapter, profile);
    uint8_t const* bytes = reinterpret_cast<uint8_t const*>(profile) + u320Layout.profileChipAreaOffset;
    uint32_t const chipArea = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
    DriverLog::line(String::create(profileLead)
                        ->append(StrConv::str(result))
                        ->append(", chip area ")
                        ->append(StrConv::str(chipArea))
                        ->cstr());
    return result;
}

// The module's requests and how each ended: "U320 request: function F, status S".
inline uint32_t (*layerQueue)(IoBlock*) = nullptr;
inline IoCompletion moduleCompletion = nullptr;

inline uint32_t loggedCompletion(IoBlock* block)
{
    IoBlockView const b(block, u320Layout.ioBlock);
    DriverLog::line(String::create(requestLead)
                        ->append(StrConv::str(b.get(IoField::Function)))
                        ->append(", status ")
                        ->append(StrConv::str(b.get(IoField::Status), 16))
                        ->cstr());
    return moduleCompletion(block);
}

inline uint32_t loggedQueue(IoBlock* block)
{
    IoBlockView b(block, u320Layout.ioBlock);
    IoCompletion const done = reinterpret_cast<IoCompletion>(b.get(IoField::Completion));
    if (done != loggedCompletion) {
        moduleCompletion = done;
        b.set(IoField::Completion, reinterpret_cast<uint32_t>(&loggedCompletion));
    }
    return layerQueue(block);
}

// The module's delay sleeps at least 2 ms however short the delay asked, so a
// poll of 400000 delays for a chip that never answers (the wrong program's
// start) lasts about 800 s on the machine. The wrong-program service yields
// instead, so that its start fails within the test's time.
inline void yieldingDelay(OsmAdapterContext*, uint32_t)
{
    Thd::sleep(0);
}

inline uint32_t (*layerCallbacks)(ChipHandle, OsmCallbacks*, uint32_t) = nullptr;

inline uint32_t shortDelays(ChipHandle adapter, OsmCallbacks* callbacks, uint32_t bytes)
{
    if (wrongProgram && bytes >= sizeof(OsmCallbacks))
        callbacks->DelayMicroseconds = yieldingDelay;
    return layerCallbacks(adapter, callbacks, bytes);
}

inline void fillEntryTable(ChipEntryTable* table, uint32_t bytes)
{
    u320FillEntryTable(table, bytes);
    layerInit = table->initAdapter;
    layerCallbacks = table->setOsmCallbacks;
    layerProfile = table->getAdapterProfile;
    layerQueue = table->queueIob;
    table->nextSupportedId = liveSupportedId;
    table->initAdapter = loggedInit;
    table->setOsmCallbacks = shortDelays;
    table->getAdapterProfile = loggedProfile;
    table->queueIob = loggedQueue;
}

}
