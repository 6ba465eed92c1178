/*
 * Presents an ATA disk behind an AHCI port as a block device. The constructor fills the
 * description, then tries PIO, DMA and multiple-block reads from block 0 and enables DMA and
 * multiple-block PIO if their trial read worked. Afterwards read and write cut a request to the
 * disk's end and to 256 blocks before passing it to transfer. The shared calls go through the
 * memory that attachShared must have supplied first.
 */
#include "drivers/ahci/AhciDisk.h"

#include "drivers/ahci/AhciRules.h"
#include "drivers/common/DriverLog.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

// Characters of the disk's name: "AHCI" then controller, port and device.
constexpr uint32_t controllerChar = 4;
constexpr uint32_t portChar = 5;
constexpr uint32_t deviceChar = 6;

Ref<String> oneChar(Ref<String> const& name, uint32_t at)
{
    // A name too short for the position yields '?': "AHCI01" gives 0, 1 and ? for positions 4 to
    // 6.
    char text[2] = { name->length() > at ? char(name->at(at)) : '?', 0 };
    return String::create(text);
}

void logProbe(uint32_t blocks, bool ok)
{
    Ref<String> count = StrConv::str(blocks);
    Ref<String> lead = String::create("READ ");
    // Pads the count to three characters so the log lines align: 8 gets two spaces, 64 one, 256
    // none.
    for (uint32_t width = count->length(); width < 3; ++width)
        lead = lead->append(" ");
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << lead->append(count)->append(" ") << ok)->endl();
}

}

AhciDisk::AhciDisk(Ref<String> const& name, Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands)
    : ATABlockdevBase(device, commands, { dmaChunk, pioChunk }, AhciRules::initialOptions(device->isCfa()),
                      AhciRules::initialMask)
{
    m_descriptions[0] = String::create("AHCI #")->append(oneChar(name, controllerChar));
    m_descriptions[1] = oneChar(name, portChar);
    m_descriptions[2] = oneChar(name, deviceChar);
    if (!m_workBuffer)
        return;
    uint8_t* const work = m_workBuffer.bytes();
    describe();
    DriverLog::text("Device: ", m_descriptions[modelInfo]);
    DriverLog::text("Serial: ", m_descriptions[serialInfo]);
    // Nine reads, doubling from 1 to 256 blocks, each cut to the block count on a smaller disk.
    // The outcome is logged and changes no option.
    for (uint32_t n = 1; n <= pioChunk; n *= 2)
        logProbe(n, m_commands->readSectors(0, n < m_blockCount ? n : m_blockCount, work));
    if (device->dmaSupported()) {
        m_dmaBuffer = PMem::create(dmaChunk * sectorBytes, false, dmaAlignment);
        if (m_dmaBuffer) {
            // DMA is enabled after a real read into this buffer has worked; otherwise the buffer
            // is given up again.
            m_dmaUsable = m_commands->readDma(0, dmaChunk, m_dmaBuffer->physicalAddress(0));
            DriverLog::flag("DMAMode usable:  ", m_dmaUsable);
            if (m_dmaUsable)
                enable(BlockDevOptions::dma);
            else
                m_dmaBuffer = Ref<PMem>();
        }
    }
    if (device->maxMultiple() != 0 && device->setMultiple(device->maxMultiple()) != 0) {
        m_multipleUsable = m_commands->readMultiple(0, dmaChunk, work);
        DriverLog::flag("MultMode usable: ", m_multipleUsable);
        if (m_multipleUsable)
            enable(BlockDevOptions::multipleBlockPio);
    }
    DriverLog::line("");
}

uint32_t AhciDisk::clamp(uint32_t start, uint32_t count) const
{
    if (start >= m_blockCount)
        return 0;
    // Comparing with the blocks left avoids the sum of start and count, which could wrap at 32
    // bits. On 1000 blocks, start 990 and count 20 give 10.
    uint32_t const left = m_blockCount - start;
    return count < left ? count : left;
}

uint32_t AhciDisk::read(uint32_t start, uint32_t count, void* buffer)
{
    // Tested before clamp because identifyBlock is a marker and not a position on the disk.
    if (start == BlockDev::identifyBlock)
        return m_device->protocol()->identify(static_cast<uint8_t*>(buffer)) ? 1 : 0;
    count = clamp(start, count);
    count = count < maxPerRequest ? count : maxPerRequest;
    return transfer(start, count, static_cast<uint8_t*>(buffer), 0, false);
}

uint32_t AhciDisk::write(uint32_t start, uint32_t count, void const* buffer)
{
    count = clamp(start, count);
    count = count < maxPerRequest ? count : maxPerRequest;
    return transfer(start, count, static_cast<uint8_t*>(const_cast<void*>(buffer)), 0, true);
}

uint32_t AhciDisk::sharedRequest(uint32_t start, uint32_t count, uint32_t byteOffset, bool write)
{
    // This reference keeps the memory alive through the transfer even if attachShared replaces
    // m_shared meanwhile.
    Ref<PMem> shared = m_shared;
    if (!shared || byteOffset > shared->size())
        return 0;
    count = clamp(start, count);
    // The offset check above keeps this subtraction from wrapping. With 512-byte sectors, 4096
    // bytes of memory and offset 1000 leave room for 3096 / 512 = 6 whole blocks.
    uint32_t const room = (shared->size() - byteOffset) / sectorBytes;
    count = count < room ? count : room;
    if (count == 0)
        return 0;
    return sharedTransfer(shared, start, count, byteOffset, write);
}

uint32_t AhciDisk::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedRequest(start, count, byteOffset, false);
}

uint32_t AhciDisk::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedRequest(start, count, byteOffset, true);
}

bool AhciDisk::attachShared(Ref<PMem> memory)
{
    m_shared = memory;
    return bool(m_shared);
}
