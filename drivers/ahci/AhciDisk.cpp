#include "drivers/ahci/AhciDisk.h"

#include "drivers/ahci/AhciRules.h"
#include "drivers/ata/AtaLog.h"
#include "drivers/ata/AtaRules.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Mem.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t modelWords = 20; // the longest text field
constexpr uint32_t textChars = 2 * modelWords + 1;
// Characters of the disk's name: "AHCI" then controller, port and device.
constexpr uint32_t controllerChar = 4;
constexpr uint32_t portChar = 5;
constexpr uint32_t deviceChar = 6;

struct TextField {
    uint32_t first;
    uint32_t words;
    uint32_t info;
};
constexpr TextField textFields[] = { { IdentifyWord::model, modelWords, AhciDisk::modelInfo },
                                     { IdentifyWord::serial, 10, AhciDisk::serialInfo },
                                     { IdentifyWord::firmware, 4, AhciDisk::firmwareInfo } };

Ref<String> oneChar(Ref<String> const& name, uint32_t at)
{
    char text[2] = { name->length() > at ? char(name->at(at)) : '?', 0 };
    return String::create(text);
}

void logProbe(uint32_t blocks, bool ok)
{
    Ref<String> count = StrConv::str(blocks);
    Ref<String> lead = String::create("READ ");
    for (uint32_t width = count->length(); width < 3; ++width)
        lead = lead->append(" ");
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        (out << lead->append(count)->append(" ") << ok)->endl();
}

}

AhciDisk::AhciDisk(Ref<String> const& name, Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands)
    : m_commands(commands)
    , m_device(device)
    , m_pioBuffer(sectorBytes, pioChunk)
    , m_blockCount(device->sectorCount())
    , m_dmaEnabled(false)
    , m_multipleEnabled(false)
    , m_singleBlockPio(true)
    , m_options(AhciRules::initialOptions(device->isCfa()))
    , m_optionMask(AhciRules::initialMask)
{
    m_info[0] = String::create("AHCI #")->append(oneChar(name, controllerChar));
    m_info[1] = oneChar(name, portChar);
    m_info[2] = oneChar(name, deviceChar);
    for (uint32_t i = 3; i < 8; ++i)
        m_info[i] = String::create("N/A");
    if (!m_pioBuffer)
        return;
    uint8_t* const work = m_pioBuffer.bytes();
    if (device->protocol()->identify(work)) {
        auto const* words = reinterpret_cast<uint16_t const*>(work);
        char text[textChars];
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
    AtaLog::text("Device: ", m_info[modelInfo]);
    AtaLog::text("Serial: ", m_info[serialInfo]);
    for (uint32_t n = 1; n <= pioChunk; n *= 2)
        logProbe(n, m_commands->readSectors(0, n < m_blockCount ? n : m_blockCount, work));
    if (device->dmaSupported()) {
        m_dmaBuffer = PMem::create(dmaChunk * sectorBytes, false, dmaAlignment);
        if (m_dmaBuffer) {
            m_dmaEnabled = m_commands->readDma(0, dmaChunk, m_dmaBuffer->physicalAddress(0));
            AtaLog::flag("DMAMode usable:  ", m_dmaEnabled);
            if (m_dmaEnabled) {
                m_options |= BlockDevOptions::dma;
                m_optionMask |= BlockDevOptions::dma;
            } else {
                m_dmaBuffer = Ref<PMem>();
            }
        }
    }
    if (device->maxMultiple() != 0 && device->setMultiple(device->maxMultiple()) != 0) {
        m_multipleEnabled = m_commands->readMultiple(0, dmaChunk, work);
        AtaLog::flag("MultMode usable: ", m_multipleEnabled);
        if (m_multipleEnabled) {
            m_options |= BlockDevOptions::multipleBlockPio;
            m_optionMask |= BlockDevOptions::multipleBlockPio;
        }
    }
    AtaLog::line("");
}

uint32_t AhciDisk::clamp(uint32_t start, uint32_t count) const
{
    if (start >= m_blockCount)
        return 0;
    uint32_t const left = m_blockCount - start;
    return count < left ? count : left;
}

uint32_t AhciDisk::transfer(uint32_t start, uint32_t count, uint8_t* pio, uint32_t physical, bool write)
{
    AtaRules::Transfer const mode = AtaRules::transferFor(count, m_dmaEnabled, m_singleBlockPio, m_multipleEnabled);
    uint32_t remaining = count;
    while (remaining > 0) {
        uint32_t const limit = mode == AtaRules::Transfer::dma ? dmaChunk : pioChunk;
        uint32_t const n = remaining < limit ? remaining : limit;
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
        pio += bytes;
        if (physical)
            physical += bytes;
        remaining -= n;
    }
    return count - remaining;
}

uint32_t AhciDisk::read(uint32_t start, uint32_t count, void* buffer)
{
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

uint32_t AhciDisk::sharedTransfer(uint32_t start, uint32_t count, uint32_t byteOffset, bool write)
{
    Ref<PMem> shared = m_shared;
    if (!shared || byteOffset > shared->size())
        return 0;
    count = clamp(start, count);
    uint32_t const room = (shared->size() - byteOffset) / sectorBytes;
    count = count < room ? count : room;
    if (count == 0)
        return 0;
    bool const dma = AtaRules::transferFor(count, m_dmaEnabled, m_singleBlockPio, m_multipleEnabled)
        == AtaRules::Transfer::dma;
    return transfer(start, count, shared->address(byteOffset), dma ? shared->physicalAddress(byteOffset) : 0, write);
}

uint32_t AhciDisk::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedTransfer(start, count, byteOffset, false);
}

uint32_t AhciDisk::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return sharedTransfer(start, count, byteOffset, true);
}

bool AhciDisk::attachShared(Ref<PMem> memory)
{
    m_shared = memory;
    return bool(m_shared);
}

uint32_t AhciDisk::setOptions(uint32_t wanted)
{
    uint32_t const old = m_options;
    m_options = AtaRules::applyOptions(old, m_optionMask, wanted);
    m_singleBlockPio = (m_options & BlockDevOptions::singleBlockPio) != 0;
    m_multipleEnabled = (m_options & BlockDevOptions::multipleBlockPio) != 0;
    m_dmaEnabled = (m_options & BlockDevOptions::dma) != 0;
    uint32_t const changed = old ^ m_options;
    if (changed & BlockDevOptions::readLookAhead)
        m_device->setReadLookAhead((m_options & BlockDevOptions::readLookAhead) != 0);
    if (changed & BlockDevOptions::writeCache)
        m_device->setWriteCache((m_options & BlockDevOptions::writeCache) != 0);
    return m_options;
}
