#pragma once

// The SCSI commands a disk server sends to its target.

#include "drivers/scsi/osm/OsmRules.h"
#include "drivers/scsi/osm/ScsiController.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// TEST UNIT READY and INQUIRY.
class SCSIInquiryCmd final : public Object {
public:
    explicit SCSIInquiryCmd(Ref<SCSITarget> const& target)
        : m_target(target)
    {
    }

    // The completion status (good: 1 or 0x24 in the low byte).
    uint16_t testUnitReady();
    // Needs a buffer of at least the allocation length.
    bool inquiry(uint8_t* buffer, uint16_t length);

private:
    Ref<SCSITarget> m_target;
    uint8_t m_cdb[commandLengthMax] = {};
};

// READ CAPACITY(10), READ(10) and WRITE(10); the transfers move count blocks
// of the size READ CAPACITY reported.
class SCSIBlockCmd final : public Object {
public:
    explicit SCSIBlockCmd(Ref<SCSITarget> const& target)
        : m_target(target)
    {
    }

    // Anything but usable (a failed command is unusable) gives 0 blocks of 512 bytes.
    OsmRules::Capacity readCapacity(uint32_t* blocks, uint32_t* blockSize);
    bool read10(uint32_t start, uint32_t count, uint32_t busAddress);
    bool write10(uint32_t start, uint32_t count, uint32_t busAddress);
    uint32_t blockSize() const { return m_blockSize; }

private:
    bool transfer(uint32_t count, uint32_t busAddress);

    Ref<SCSITarget> m_target;
    uint8_t m_cdb[commandLengthMax] = {};
    uint32_t m_blockSize = OsmRules::defaultBlockSize;
};
