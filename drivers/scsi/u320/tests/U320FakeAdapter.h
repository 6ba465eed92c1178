#pragma once

// An adapter brought up through the layer's entries as the module does it, on
// the fake chip.

#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/tests/U320EntryBench.h"
#include "drivers/scsi/u320/tests/U320FakeChip.h"

#include <cstring>
#include <string>

namespace U320::Testing {

inline bool mapFails;

inline uint32_t mapFake(OsmAdapterContext*, uint32_t range, uint32_t, uint32_t length, uint32_t, uint32_t,
                        IoHandle* out)
{
    *out = {};
    out->rangeIndex = range;
    out->base = range == RangeHighPorts ? uint32_t(RegHighWindow) : 0;
    out->length = length;
    return mapFails ? 1 : 0;
}

inline void addBusOffsetFake(uint32_t* bus, uint32_t n)
{
    *bus += n;
}

struct Adapter : EntryBench {
    FakeChip chip;
    OsmCallbacks callbacks = {};
    int contextMark = 0;

    Adapter(uint16_t deviceId, uint8_t revision, uint32_t blockId = 0)
    {
        fake = &chip;
        delays = 0;
        mapFails = false;
        memset(pciConfig, 0, sizeof pciConfig);
        uint32_t const id = uint32_t(deviceId) << 16 | 0x9005;
        pciConfig[0] = id;
        pciConfig[1] = PciCommandIo;
        pciConfig[2] = revision;
        chip.stubAt = programMemoryBytes - loaderStubBytes;
        chip.reg[RegModePointer] = 0x22;
        chip.reg[RegHostControl] = HostPause;
        chip.reg[RegBusWidth] = 0x0A; // wide, the bus in its idle state
        chip.reg[RegFlushStatus] = FlushBits;
        chip.reg[RegInitialized] = 0x80;
        callbacks.MapIOHandle = mapFake;
        callbacks.GetBusAddress = busAddressFake;
        callbacks.AddBusOffset = addBusOffsetFake;
        callbacks.Read8 = read8Fake;
        callbacks.Write8 = write8Fake;
        callbacks.PciRead32 = pciRead32Fake;
        callbacks.PciWrite32 = pciWrite32Fake;
        callbacks.DelayMicroseconds = delayFake;
        bringUp(callbacks, context(), blockId ? blockId : id);
    }

    OsmAdapterContext* context() { return reinterpret_cast<OsmAdapterContext*>(&contextMark); }

    // Memory of each category as the layer asks for it; category 1 can be cut.
    void giveMemory(uint32_t controlBlockBytes = ~0u)
    {
        EntryBench::giveMemory(pciConfig[0], [&](uint32_t k, uint32_t* bytes) -> uint8_t* {
            if (k == CategoryControlBlocks && controlBlockBytes != ~0u)
                *bytes = controlBlockBytes;
            return nullptr;
        });
    }

    std::string page(uint32_t p, uint32_t bytes)
    {
        return std::string(reinterpret_cast<char const*>(&chip.pages[p * 64]), bytes);
    }
};

}
