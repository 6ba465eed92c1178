/*
 * Turns block requests into device commands and keeps the option bits that steer them. transfer()
 * picks one mode from the request's size and the three mode flags, then loops over pieces no
 * larger than that mode's limit. The flags and m_options describe the same modes twice: a derived
 * class sets a flag and calls enable(), while setOptions() rebuilds the flags from the bits.
 */
#include "drivers/ata/ATABlockdevBase.h"

#include "drivers/ata/AtaRules.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Assert.h"
#include "runtime/Mem.h"

namespace {

constexpr uint32_t modelWords = 20; // the longest text field
constexpr uint32_t textChars = 2 * modelWords + 1;

struct TextField {
    uint32_t first;
    uint32_t words;
    uint32_t info;
};
// Columns: first IDENTIFY word, length in words, index of the text. No entry fills vendorInfo, so
// describe() leaves that one alone.
constexpr TextField textFields[] = { { IdentifyWord::model, modelWords, ATABlockdevBase::modelInfo },
                                     { IdentifyWord::serial, 10, ATABlockdevBase::serialInfo },
                                     { IdentifyWord::firmware, 4, ATABlockdevBase::firmwareInfo } };

}

ATABlockdevBase::ATABlockdevBase(Ref<ATADevice> const& device, Ref<ATACommandSet> const& commands, Chunks chunks,
                                 uint32_t options, uint32_t optionMask)
    : m_commands(commands)
    , m_device(device)
    , m_workBuffer(sectorBytes, workBlocks)
    , m_blockCount(device->sectorCount())
    , m_dmaUsable(false)
    , m_multipleUsable(false)
    , m_singleBlockPio(true)
    , m_options(options)
    , m_optionMask(optionMask)
    , m_chunks(chunks)
{
    // A limit of 0 would keep the loop in transfer() from ever advancing.
    KORVANE_ASSERT(chunks.dma > 0 && chunks.dma <= workBlocks && chunks.pio > 0 && chunks.pio <= workBlocks);
    for (Ref<String>& text : m_descriptions)
        text = String::create("N/A");
}

bool ATABlockdevBase::describe()
{
    if (!m_workBuffer || !m_device->protocol()->identify(m_workBuffer.bytes()))
        return false;
    auto const* words = reinterpret_cast<uint16_t const*>(m_workBuffer.bytes());
    char text[textChars];
    for (TextField const& field : textFields)
        m_descriptions[field.info] = String::create(
            AtaRules::identifyText(words, field.first, field.words, text) ? text : "N/A");
    AtaRules::IdentifyFacts const facts = AtaRules::parseIdentify(words);
    if (facts.readLookAhead && m_device->setReadLookAhead(true))
        enable(BlockDevOptions::readLookAhead);
    if (facts.writeCache && m_device->setWriteCache(true))
        enable(BlockDevOptions::writeCache);
    return true;
}

// Touches only the bits; m_dmaUsable and m_multipleUsable, which transfer() goes by, are the
// caller's to set.
void ATABlockdevBase::enable(uint32_t option)
{
    m_options |= option;
    m_optionMask |= option;
}

bool ATABlockdevBase::byDma(uint32_t count) const
{
    return AtaRules::transferFor(count, m_dmaUsable, m_singleBlockPio, m_multipleUsable) == AtaRules::Transfer::dma;
}

uint32_t ATABlockdevBase::transfer(uint32_t start, uint32_t count, uint8_t* pio, uint32_t physical, bool write)
{
    // The mode is fixed by the whole count and holds for the short last piece too: with a limit of
    // 256, 600 blocks go as 256, 256 and 88.
    AtaRules::Transfer const mode = AtaRules::transferFor(count, m_dmaUsable, m_singleBlockPio, m_multipleUsable);
    uint32_t const limit = mode == AtaRules::Transfer::dma ? m_chunks.dma : m_chunks.pio;
    uint32_t remaining = count;
    while (remaining > 0) {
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
                // A failed read leaves the caller's memory for this piece as it was.
                if (ok)
                    Mem::copy(m_dmaBuffer->address(0), pio, bytes);
            }
        } else if (mode == AtaRules::Transfer::multiple) {
            ok = write ? m_commands->writeMultiple(start, n, pio) : m_commands->readMultiple(start, n, pio);
        } else {
            ok = write ? m_commands->writeSectors(start, n, pio) : m_commands->readSectors(start, n, pio);
        }
        // Leaving before the counters move keeps the failed piece out of the answer: if the second
        // of 256, 256 and 88 fails, 256 is returned.
        if (!ok)
            break;
        start += n;
        if (pio)
            pio += bytes;
        // 0 means the bounce buffer and must stay 0: adding 256 sectors of 512 bytes would make it
        // 0x20000, and the next piece would run DMA at that address.
        if (physical)
            physical += bytes;
        remaining -= n;
    }
    return count - remaining;
}

uint32_t ATABlockdevBase::sharedTransfer(Ref<PMem> const& shared, uint32_t start, uint32_t count, uint32_t byteOffset,
                                         bool write)
{
    KORVANE_ASSERT(uint64_t(byteOffset) + uint64_t(count) * sectorBytes <= shared->size());
    // Only the first byte's physical address is looked up and transfer() counts on from there, so
    // the memory has to be physically contiguous over the request.
    return transfer(start, count, shared->address(byteOffset), byDma(count) ? shared->physicalAddress(byteOffset) : 0,
                    write);
}

uint32_t ATABlockdevBase::options()
{
    return m_options | (m_device->protocol()->adapterGone() ? BlockDevFlags::gone : 0);
}

uint32_t ATABlockdevBase::setOptions(uint32_t wanted)
{
    uint32_t const old = m_options;
    m_options = AtaRules::applyOptions(old, m_optionMask, wanted);
    m_singleBlockPio = (m_options & BlockDevOptions::singleBlockPio) != 0;
    m_multipleUsable = (m_options & BlockDevOptions::multipleBlockPio) != 0;
    m_dmaUsable = (m_options & BlockDevOptions::dma) != 0;
    // Only cache and look-ahead bits that flipped are sent to the disk; an unchanged setting costs
    // no command.
    uint32_t const changed = old ^ m_options;
    if (changed & BlockDevOptions::readLookAhead)
        m_device->setReadLookAhead((m_options & BlockDevOptions::readLookAhead) != 0);
    if (changed & BlockDevOptions::writeCache)
        m_device->setWriteCache((m_options & BlockDevOptions::writeCache) != 0);
    return m_options;
}
