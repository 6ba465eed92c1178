#include "drivers/ata/ATABlockdev.h"

#include "drivers/ata/AtaLog.h"
#include "drivers/ata/AtaRules.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Mem.h"
#include "runtime/Sys.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr uint32_t dmaBufferAlignment = 0x10000;
constexpr uint32_t probeBlocks = 128;
constexpr uint32_t probeCounts[] = { 1, 64, probeBlocks };
constexpr char const* probeLines[] = { "READ   1:    ", "READ  64:    ", "READ 128:    " };
constexpr uint32_t textBytes = 2 * 20 + 1;

struct TextField {
    uint32_t first;
    uint32_t words;
    uint32_t info;
};
constexpr TextField textFields[] = { { IdentifyWord::model, 20, ATABlockdev::modelInfo },
                                     { IdentifyWord::serial, 10, ATABlockdev::serialInfo },
                                     { IdentifyWord::firmware, 4, ATABlockdev::firmwareInfo } };

void logResult(char const* lead, bool value)
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        (out << lead << value)->endl();
}

}

ATABlockdev::ATABlockdev(Ref<String> const& name, Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands)
    : m_commands(commands)
    , m_device(device)
    , m_workBuffer(sectorBytes, maxBlocks)
    , m_blockCount(device->sectorCount())
    , m_dmaUsable(false)
    , m_multipleUsable(false)
    , m_singleBlockPio(true)
    , m_options(BlockDevOptions::singleBlockPio)
    , m_optionMask(BlockDevOptions::singleBlockPio)
{
    AtaLog::line("");
    AtaLog::line("Starting ATABlockdev...");
    // The name is "IDE" and the instance, channel and device characters.
    m_info[0] = String::create("IDE #")->append(name->at(3));
    m_info[1] = String::create(name->at(4) == '0' ? "Primary" : "Secondary");
    m_info[2] = String::create(name->at(5) == '0' ? "Master" : "Slave");
    m_info[3] = String::create("N/A");
    m_info[modelInfo] = String::create("ATA Medium");
    m_info[serialInfo] = String::create("N/A");
    m_info[vendorInfo] = String::create("N/A");
    m_info[firmwareInfo] = String::create("N/A");
    if (!(Sys::info(SysInfo::bootFlags) & sysOptionNoIdeInterrupts))
        m_options |= BlockDevOptions::always;
    if (device->isCfa())
        m_options |= BlockDevOptions::lba48; // 0x400: a CompactFlash device
    if (!m_workBuffer)
        return;
    uint8_t* const work = m_workBuffer.bytes();
    if (device->protocol()->identify(work)) {
        auto const* words = reinterpret_cast<uint16_t const*>(work);
        char text[textBytes];
        for (TextField const& field : textFields)
            m_info[field.info] = String::create(AtaRules::identifyText(words, field.first, field.words, text) ? text
                                                                                                              : "N/A");
        AtaRules::IdentifyFacts const facts = AtaRules::parseIdentify(words);
        if (facts.readLookAhead && device->setReadLookAhead(true)) {
            m_options |= BlockDevOptions::readLookAhead;
            m_optionMask |= BlockDevOptions::readLookAhead;
        }
        if (facts.writeCache && device->setWriteCache(true)) {
            m_options |= BlockDevOptions::writeCache;
            m_optionMask |= BlockDevOptions::writeCache;
        }
    }
    for (uint32_t i = 0; i < 3; ++i)
        logResult(probeLines[i], m_commands->readSectors(0, probeCounts[i], work));
    if (device->dmaSupported() && device->protocol()->dmaChannel()) {
        m_dmaBuffer = PMem::create(maxBlocks * sectorBytes, false, dmaBufferAlignment);
        if (m_dmaBuffer) {
            m_dmaUsable = m_commands->readDma(0, probeBlocks, m_dmaBuffer->physicalAddress(0));
            logResult("DMAMode usable:  ", m_dmaUsable);
            if (m_dmaUsable) {
                m_options |= BlockDevOptions::dma;
                m_optionMask |= BlockDevOptions::dma;
            } else {
                m_dmaBuffer = Ref<PMem>();
            }
        }
    }
    if (device->maxMultiple() != 0) {
        uint8_t const m = device->setMultiple(device->maxMultiple());
        if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
            (out << "MultMode set:    " << uint32_t(m))->endl();
        if (m != 0) {
            m_multipleUsable = m_commands->readMultiple(0, probeBlocks, work);
            logResult("MultMode usable: ", m_multipleUsable);
            if (m_multipleUsable) {
                m_options |= BlockDevOptions::multipleBlockPio;
                m_optionMask |= BlockDevOptions::multipleBlockPio;
            }
        }
    }
    AtaLog::line("");
}

bool ATABlockdev::inside(uint32_t start, uint32_t count) const
{
    return uint64_t(start) + count <= m_blockCount;
}

uint32_t ATABlockdev::transfer(uint32_t start, uint32_t count, uint8_t* pio, uint32_t physical, bool write)
{
    AtaRules::Transfer const mode = AtaRules::transferFor(count, m_dmaUsable, m_singleBlockPio, m_multipleUsable);
    uint32_t remaining = count;
    while (remaining > 0) {
        uint32_t const n = remaining < maxBlocks ? remaining : maxBlocks;
        uint32_t const bytes = n * sectorBytes;
        bool ok = false;
        if (mode == AtaRules::Transfer::dma) {
            if (physical != 0) {
                ok = write ? m_commands->writeDma(start, n, physical) : m_commands->readDma(start, n, physical);
            } else if (write) {
                Mem::copy(pio, m_dmaBuffer->address(0), bytes);
                ok = m_commands->writeDma(start, n, m_dmaBuffer->physicalAddress(0));
            } else {
                ok = m_commands->readDma(start, n, m_dmaBuffer->physicalAddress(0));
                if (ok)
                    Mem::copy(m_dmaBuffer->address(0), pio, bytes);
            }
        } else if (mode == AtaRules::Transfer::multiple) {
            ok = write ? m_commands->writeMultiple(start, n, pio) : m_commands->readMultiple(start, n, pio);
        } else {
            ok = write ? m_commands->writeSectors(start, n, pio) : m_commands->readSectors(start, n, pio);
        }
        if (!ok)
            break;
        start += n;
        if (pio)
            pio += bytes;
        if (physical)
            physical += bytes;
        remaining -= n;
    }
    return count - remaining;
}

uint32_t ATABlockdev::read(uint32_t start, uint32_t count, void* buffer)
{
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

uint32_t ATABlockdev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    Ref<PMem> shared = m_shared;
    if (!shared || !inside(start, count) || uint64_t(byteOffset) + uint64_t(count) * sectorBytes > shared->size()
        || count == 0)
        return 0;
    bool const dma = AtaRules::transferFor(count, m_dmaUsable, m_singleBlockPio, m_multipleUsable)
        == AtaRules::Transfer::dma;
    return transfer(start, count, shared->address(byteOffset), dma ? shared->physicalAddress(byteOffset) : 0, false);
}

uint32_t ATABlockdev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    Ref<PMem> shared = m_shared;
    if (!shared || !inside(start, count) || uint64_t(byteOffset) + uint64_t(count) * sectorBytes > shared->size()
        || count == 0)
        return 0;
    bool const dma = AtaRules::transferFor(count, m_dmaUsable, m_singleBlockPio, m_multipleUsable)
        == AtaRules::Transfer::dma;
    return transfer(start, count, shared->address(byteOffset), dma ? shared->physicalAddress(byteOffset) : 0, true);
}

bool ATABlockdev::attachShared(Ref<PMem> memory)
{
    m_shared = memory;
    return true;
}

uint32_t ATABlockdev::setOptions(uint32_t wanted)
{
    uint32_t const old = m_options;
    m_options = AtaRules::applyOptions(old, m_optionMask, wanted);
    m_singleBlockPio = (m_options & BlockDevOptions::singleBlockPio) != 0;
    m_multipleUsable = (m_options & BlockDevOptions::multipleBlockPio) != 0;
    m_dmaUsable = (m_options & BlockDevOptions::dma) != 0;
    uint32_t const changed = old ^ m_options;
    if (changed & BlockDevOptions::readLookAhead)
        m_device->setReadLookAhead((m_options & BlockDevOptions::readLookAhead) != 0);
    if (changed & BlockDevOptions::writeCache)
        m_device->setWriteCache((m_options & BlockDevOptions::writeCache) != 0);
    return m_options;
}
