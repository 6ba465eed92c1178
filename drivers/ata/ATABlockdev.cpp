/*
 * Starts a disk on an IDE channel as a block device and answers its reads and writes. The
 * constructor identifies the disk, then tries single-sector, DMA and multiple-sector reads from
 * block 0; DMA and multiple-sector mode are switched on only when their own read succeeded.
 * Requests pass a range check and go on to the base class, which chooses the mode from the flags
 * set here. Shared requests answer 0 until attachShared() has supplied memory.
 */
#include "drivers/ata/ATABlockdev.h"

#include "drivers/common/DriverLog.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Sys.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace {

// At this alignment the bounce buffer of 256 sectors, 128 KiB at 512 bytes each, covers two whole
// 64 KiB stretches; a bus-master IDE region must not cross such a boundary.
constexpr uint32_t dmaBufferAlignment = 0x10000;
constexpr uint32_t probeBlocks = 128;
constexpr uint32_t probeCounts[] = { 1, 64, probeBlocks };
constexpr char const* probeLines[] = { "READ   1:    ", "READ  64:    ", "READ 128:    " };

void logResult(char const* lead, bool value)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << lead << value)->endl();
}

uint32_t startOptions(Ref<ATADevice> const& device)
{
    uint32_t options = BlockDevOptions::singleBlockPio;
    if (!(Sys::info(SysInfo::bootFlags) & sysOptionNoIdeInterrupts))
        options |= BlockDevOptions::always;
    if (device->isCfa())
        options |= BlockDevOptions::lba48; // 0x400: a CompactFlash device
    return options;
}

}

ATABlockdev::ATABlockdev(Ref<String> const& name, Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands)
    : ATABlockdevBase(device, commands, { maxBlocks, maxBlocks }, startOptions(device), BlockDevOptions::singleBlockPio)
{
    DriverLog::line("");
    DriverLog::line("Starting ATABlockdev...");
    // The name is "IDE" and the instance, channel and device characters.
    m_descriptions[0] = String::create("IDE #")->append(name->at(3));
    m_descriptions[1] = String::create(name->at(4) == '0' ? "Primary" : "Secondary");
    m_descriptions[2] = String::create(name->at(5) == '0' ? "Master" : "Slave");
    m_descriptions[modelInfo] = String::create("ATA Medium");
    if (!m_workBuffer)
        return;
    uint8_t* const work = m_workBuffer.bytes();
    describe();
    for (uint32_t i = 0; i < 3; ++i)
        logResult(probeLines[i], m_commands->readSectors(0, probeCounts[i], work));
    if (device->dmaSupported() && device->protocol()->dmaChannel()) {
        m_dmaBuffer = PMem::create(maxBlocks * sectorBytes, false, dmaBufferAlignment);
        if (m_dmaBuffer) {
            // The flag and the option go on together, and the buffer is kept only then, because
            // transfer() uses m_dmaBuffer in DMA mode without testing it.
            m_dmaUsable = m_commands->readDma(0, probeBlocks, m_dmaBuffer->physicalAddress(0));
            logResult("DMAMode usable:  ", m_dmaUsable);
            if (m_dmaUsable)
                enable(BlockDevOptions::dma);
            else
                m_dmaBuffer = Ref<PMem>();
        }
    }
    if (device->maxMultiple() != 0) {
        uint8_t const m = device->setMultiple(device->maxMultiple());
        if (Ref<CharPrinter> out = StdIO::linePrinter())
            (out << "MultMode set:    " << uint32_t(m))->endl();
        // A count of 0 leaves the mode off. readMultiple() takes its group size from the device,
        // so setMultiple() has to come before this probe.
        if (m != 0) {
            m_multipleUsable = m_commands->readMultiple(0, probeBlocks, work);
            logResult("MultMode usable: ", m_multipleUsable);
            if (m_multipleUsable)
                enable(BlockDevOptions::multipleBlockPio);
        }
    }
    DriverLog::line("");
}

bool ATABlockdev::inside(uint32_t start, uint32_t count) const
{
    // The sum is taken in 64 bits: start 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and
    // pass.
    return uint64_t(start) + count <= m_blockCount;
}

uint32_t ATABlockdev::read(uint32_t start, uint32_t count, void* buffer)
{
    // Tested before the range check, since this number asks for the identify data and not for a
    // sector.
    if (start == BlockDev::identifyBlock)
        return m_device->protocol()->identify(static_cast<uint8_t*>(buffer)) ? 1 : 0;
    if (!inside(start, count))
        return 0;
    return transfer(start, count, static_cast<uint8_t*>(buffer), 0, false);
}

uint32_t ATABlockdev::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!inside(start, count))
        return 0;
    return transfer(start, count, static_cast<uint8_t*>(const_cast<void*>(buffer)), 0, true);
}

uint32_t ATABlockdev::sharedRequest(uint32_t start, uint32_t count, uint32_t byteOffset, bool write)
{
    // The local reference makes the size test and the transfer use the same memory, even when
    // attachShared() changes m_shared in between.
    Ref<PMem> shared = m_shared;
    if (!shared || count == 0 || !inside(start, count)
        || uint64_t(byteOffset) + uint64_t(count) * sectorBytes > shared->size())
        return 0;
    return sharedTransfer(shared, start, count, byteOffset, write);
}

uint32_t ATABlockdev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedRequest(start, count, byteOffset, false);
}

uint32_t ATABlockdev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedRequest(start, count, byteOffset, true);
}

bool ATABlockdev::attachShared(Ref<PMem> memory)
{
    m_shared = memory;
    return true;
}
