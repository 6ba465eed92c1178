#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A write-back window of 16 sectors over one FAT copy. It serves only the sectors
// of its domain [domainFirst, domainEnd), clamped to the device; a caller that
// changes bytes of a sector it was given marks the window dirty.
class COPYENGINE_API FatWindow : public Object {
public:
    static constexpr uint32_t windowSectors = 16;
    static constexpr uint32_t empty = 0xFFFFFFFF;

    // Empty Ref when the buffer cannot be had.
    static Ref<FatWindow> create(Ref<BlockDev> device, uint32_t domainFirst, uint32_t domainEnd);

    ~FatWindow() override;

    // The bytes of sector s, loading the window when s is not in it; null when s
    // lies outside the domain or cannot be read. A window that fails to load as a
    // whole holds the sectors from s that read one by one, so that one bad sector
    // spoils no other; the last sector that could not be read is not tried again.
    uint8_t* sector(uint32_t s);
    void markDirty();
    // Writes a dirty window back; only a complete write makes it clean. True when
    // the window is clean afterwards.
    bool writeBack();
    // Moves the domain (after writing back), clamped as at creation.
    bool setDomain(uint32_t domainFirst, uint32_t domainEnd);

    uint32_t domainFirst() const { return m_domainFirst; }
    uint32_t domainEnd() const { return m_domainEnd; }

private:
    FatWindow(Ref<BlockDev> const& device, uint8_t* buffer, uint32_t sectorSize);
    void clampDomain(uint32_t domainFirst, uint32_t domainEnd);
    uint32_t spanFrom(uint32_t s) const;

    Ref<BlockDev> m_device;
    uint8_t* m_buffer;
    uint32_t m_sectorSize;
    uint32_t m_domainFirst = 0;
    uint32_t m_domainEnd = 0;
    uint32_t m_windowFirst = empty;
    uint32_t m_windowCount = 0;
    uint32_t m_unreadable = empty;
    bool m_dirty = false;
};
