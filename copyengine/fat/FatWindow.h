#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A write-back window over one FAT copy, as large as the domain at creation (16
// sectors at least, 1 MiB at most) and loaded by one read, so that a walk over
// the table takes few transfers. It serves only the sectors of its domain
// [domainFirst, domainEnd), clamped to the device; a caller that changes bytes of
// a sector it was given marks that sector dirty, and only the dirty sectors go
// back.
class COPYENGINE_API FatWindow : public Object {
public:
    static constexpr uint32_t windowBytes = 1024 * 1024;
    static constexpr uint32_t smallestSectors = 16;
    static constexpr uint32_t empty = 0xFFFFFFFF;

    // Empty Ref when the device's sectors do not fit the window or the buffer
    // cannot be had.
    static Ref<FatWindow> create(Ref<BlockDev> device, uint32_t domainFirst, uint32_t domainEnd);

    ~FatWindow() override;

    // The bytes of sector s, loading the window when s is not in it; null when s
    // lies outside the domain or cannot be read. A window that fails to load as a
    // whole holds the sectors from s that read one by one, so that one bad sector
    // spoils no other; the last sector that could not be read is not tried again.
    uint8_t* sector(uint32_t s);
    // Marks sector s of the window as changed; a sector outside it is ignored.
    void markDirty(uint32_t s);
    // Writes the dirty sectors back; only a complete write makes the window clean.
    // True when it is clean afterwards.
    bool writeBack();
    // Moves the domain (after writing back), clamped as at creation.
    bool setDomain(uint32_t domainFirst, uint32_t domainEnd);

    uint32_t domainFirst() const { return m_domainFirst; }
    uint32_t domainEnd() const { return m_domainEnd; }

private:
    FatWindow(Ref<BlockDev> const& device, uint8_t* buffer, uint32_t sectorSize, uint32_t windowSectors);
    bool dirty() const { return m_dirtyEnd > m_dirtyFirst; }
    void clampDomain(uint32_t domainFirst, uint32_t domainEnd);
    uint32_t spanFrom(uint32_t s) const;

    Ref<BlockDev> m_device;
    uint8_t* m_buffer;
    uint32_t m_sectorSize;
    uint32_t m_windowSectors;
    uint32_t m_domainFirst = 0;
    uint32_t m_domainEnd = 0;
    uint32_t m_windowFirst = empty;
    uint32_t m_windowCount = 0;
    uint32_t m_unreadable = empty;
    // The dirty sectors, as indices in the window: [m_dirtyFirst, m_dirtyEnd).
    uint32_t m_dirtyFirst = 0;
    uint32_t m_dirtyEnd = 0;
};
