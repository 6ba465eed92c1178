#include "drivers/scsi/osm/ScsiDisk.h"

#include "drivers/common/DriverLog.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Mem.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint16_t goodLow = StatusGood;
constexpr uint16_t goodResidualLow = StatusGoodResidual;
constexpr uint32_t scratchBytes = 256;

bool ready(uint16_t status)
{
    uint8_t const low = uint8_t(status);
    return low == goodLow || low == goodResidualLow;
}

}

SCSIDeviceService::SCSIDeviceService(Ref<SCSITarget> const& target)
    : m_target(target)
{
}

Ref<SCSIDeviceService> SCSIDeviceService::create(uint32_t instance, Ref<SCSITarget> const& target)
{
    if (!target)
        return {};
    Ref<SCSIDeviceService> disk = new SCSIDeviceService(target);
    return disk->setUp(instance) ? disk : Ref<SCSIDeviceService>();
}

bool SCSIDeviceService::setUp(uint32_t instance)
{
    m_inquiry = new SCSIInquiryCmd(m_target);
    m_blocks = new SCSIBlockCmd(m_target);
    // The first answer may report the unit's power-on or reset.
    m_inquiry->testUnitReady();
    uint16_t const status = m_inquiry->testUnitReady();
    if (!ready(status)) {
        DriverLog::hex("ERROR: DEVICE FAILS AT TestUnitReady WITH: ", status);
        uint8_t scratch[scratchBytes];
        m_inquiry->inquiry(scratch, sizeof(scratch));
        return false;
    }
    OsmRules::Capacity const capacity = m_blocks->readCapacity(&m_blockCount, &m_blockSize);
    DriverLog::hex("DEVICE STATUS :", m_target->takeStatus());
    DriverLog::hex("BLOCKS ON MEDIA: ", m_blockCount);
    DriverLog::hex("BLOCKSIZE: ", m_blockSize);
    // Offered cut, a copy would silently stop at the last block a number reaches.
    if (capacity == OsmRules::Capacity::tooLarge) {
        DriverLog::line("capacity beyond 32-bit block numbers: not served");
        return false;
    }
    m_chunk = OsmRules::chunkBlocks(m_blockSize, SCSITarget::maxCommandBytes);
    m_buffer = PMem::create(m_chunk * m_blockSize, false, bufferAlignment);
    if (!m_buffer || m_buffer->size() < m_chunk * m_blockSize)
        return false;

    Ref<String> na = String::create("N/A");
    m_descriptions[0] = String::create("SCSI #")->append(StrConv::str(instance, 16));
    m_descriptions[1] = na;
    m_descriptions[2] = StrConv::str(m_target->targetId(), 16);
    m_descriptions[3] = StrConv::str(m_target->lun(), 16);
    m_descriptions[4] = m_target->product();
    m_descriptions[5] = na;
    m_descriptions[6] = m_target->vendor();
    m_descriptions[7] = m_target->revision();
    for (Ref<String> const& text : m_descriptions) {
        if (!text)
            return false;
    }
    DriverLog::text("DISK MANUFACTURER: ", m_descriptions[6]);
    DriverLog::text("DISK MODEL: ", m_descriptions[4]);
    return true;
}

void SCSIDeviceService::recover()
{
    m_inquiry->testUnitReady();
    uint8_t scratch[scratchBytes];
    m_inquiry->inquiry(scratch, sizeof(scratch));
}

uint32_t SCSIDeviceService::transfer(uint32_t start, uint32_t count, uint32_t bus, uint8_t* data, bool write)
{
    uint32_t done = 0;
    while (done < count) {
        uint32_t const left = count - done;
        uint32_t const chunk = left < m_chunk ? left : m_chunk;
        uint32_t const bytes = chunk * m_blockSize;
        uint32_t at = bus ? bus + done * m_blockSize : m_buffer->physicalAddress(0);
        if (data && write)
            Mem::copy(data + done * m_blockSize, m_buffer->address(0), bytes);
        bool const ok = write ? m_blocks->write10(start + done, chunk, at) : m_blocks->read10(start + done, chunk, at);
        if (!ok) {
            // The status first: the recovery's commands replace it.
            DriverLog::fields(
                write ? "WRITE(10) failed:" : "READ(10) failed:",
                { { " block ", start + done }, { " count ", chunk }, { " status ", m_target->takeStatus() } });
            recover();
            break;
        }
        if (data && !write)
            Mem::copy(m_buffer->address(0), data + done * m_blockSize, bytes);
        done += chunk;
    }
    return done;
}

uint32_t SCSIDeviceService::read(uint32_t start, uint32_t count, void* buffer)
{
    if (start == BlockDev::identifyBlock) {
        if (!buffer)
            return 0;
        uint16_t words[OsmRules::identifyWords];
        OsmRules::synthesizeIdentify(words, m_blockCount);
        Mem::copy(words, buffer, sizeof(words));
        return 1;
    }
    if (!buffer || m_chunk == 0)
        return 0;
    return transfer(start, count, 0, static_cast<uint8_t*>(buffer), false);
}

uint32_t SCSIDeviceService::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!buffer || m_chunk == 0)
        return 0;
    return transfer(start, count, 0, static_cast<uint8_t*>(const_cast<void*>(buffer)), true);
}

uint32_t SCSIDeviceService::options()
{
    return fixedOptions | (m_target->adapterGone() ? BlockDevFlags::gone : 0);
}

bool SCSIDeviceService::attachShared(Ref<PMem> memory)
{
    m_attached = memory;
    return bool(m_attached);
}

uint32_t SCSIDeviceService::shared(uint32_t start, uint32_t count, uint32_t byteOffset, bool write)
{
    if (!m_attached || m_chunk == 0 || byteOffset >= m_attached->size())
        return 0;
    uint32_t const fit = (m_attached->size() - byteOffset) / m_blockSize;
    return transfer(start, count < fit ? count : fit, m_attached->physicalAddress(byteOffset), nullptr, write);
}

uint32_t SCSIDeviceService::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return shared(start, count, byteOffset, false);
}

uint32_t SCSIDeviceService::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return shared(start, count, byteOffset, true);
}
