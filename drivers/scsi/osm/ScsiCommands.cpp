/*
 * Each call writes its command into m_cdb and has the target run it to the end: small answers come
 * back through execute and a caller's buffer, block data moves straight to or from a bus address.
 * readCapacity comes before the transfers, because it stores the block size that turns their
 * counts into bytes; until then the default size applies.
 */
#include "drivers/scsi/osm/ScsiCommands.h"

uint16_t SCSIInquiryCmd::testUnitReady()
{
    OsmRules::testUnitReady(m_cdb);
    m_target->execute(m_cdb, OsmRules::cdb6Bytes, nullptr, 0);
    return m_target->takeStatus();
}

bool SCSIInquiryCmd::inquiry(uint8_t* buffer, uint16_t length)
{
    OsmRules::inquiry(m_cdb);
    if (!buffer || length < OsmRules::inquiryAllocation)
        return false;
    return m_target->execute(m_cdb, OsmRules::cdb6Bytes, buffer, length);
}

OsmRules::Capacity SCSIBlockCmd::readCapacity(uint32_t* blocks, uint32_t* blockSize)
{
    OsmRules::readCapacity10(m_cdb);
    uint8_t answer[OsmRules::readCapacityBytes] = {};
    bool const ok = m_target->execute(m_cdb, OsmRules::cdb10Bytes, answer, sizeof(answer));
    // A failed command counts as 0 bytes received, so the zeroed answer is not taken for a
    // capacity.
    uint32_t const received = ok ? OsmRules::delivered(sizeof(answer), m_target->lastResidual()) : 0;
    OsmRules::Capacity const capacity = OsmRules::parseCapacity(answer, received, SCSITarget::maxCommandBytes, blocks,
                                                                blockSize);
    m_blockSize = *blockSize;
    return capacity;
}

bool SCSIBlockCmd::transfer(uint32_t count, uint32_t busAddress)
{
    // A result of 0 refuses the transfer before anything is sent.
    uint32_t const bytes = OsmRules::transferBytes(count, m_blockSize, SCSITarget::maxCommandBytes);
    return bytes != 0 && m_target->transfer(m_cdb, OsmRules::cdb10Bytes, busAddress, bytes);
}

bool SCSIBlockCmd::read10(uint32_t start, uint32_t count, uint32_t busAddress)
{
    OsmRules::read10(m_cdb, start, count);
    return transfer(count, busAddress);
}

bool SCSIBlockCmd::write10(uint32_t start, uint32_t count, uint32_t busAddress)
{
    OsmRules::write10(m_cdb, start, count);
    return transfer(count, busAddress);
}
