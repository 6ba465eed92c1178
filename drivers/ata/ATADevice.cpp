#include "drivers/ata/ATADevice.h"

namespace {

constexpr uint32_t setMultipleWriteMask = 0xC4;
constexpr uint32_t setMultipleReadMask = 0xC0;
constexpr uint32_t setMultipleErrorMask = 0xC2;

}

ATADevice::ATADevice(Ref<ATAProtocol> const& protocol)
    : m_protocol(protocol)
    , m_identifyData {}
    , m_identified(false)
    , m_facts {}
    , m_results {}
{
    m_identified = m_protocol->identify(reinterpret_cast<uint8_t*>(m_identifyData));
    if (!m_identified)
        return;
    m_facts = AtaRules::parseIdentify(m_identifyData);
    if (m_facts.isAta)
        m_protocol->setLba(m_facts.lbaSupported);
}

uint8_t ATADevice::setMultiple(uint8_t wanted)
{
    uint8_t const n = wanted < m_facts.maxMultiple ? wanted : m_facts.maxMultiple;
    m_facts.multipleCount = 0;
    if (n == 0)
        return 0;
    TaskfileRequest request = taskfileTemplate(AtaCommand::setMultiple, setMultipleWriteMask, setMultipleReadMask,
                                               setMultipleErrorMask, 0, 0, 0, false, m_results);
    request.regs[AtaReg::count] = n;
    m_protocol->pnd(request);
    if (m_protocol->identify(reinterpret_cast<uint8_t*>(m_identifyData)))
        m_facts.multipleCount = AtaRules::multipleInForce(m_identifyData);
    return m_facts.multipleCount;
}

bool ATADevice::setReadLookAhead(bool on)
{
    return m_protocol->setFeatures(on ? AtaFeature::readLookAheadOn : AtaFeature::readLookAheadOff, 0);
}

bool ATADevice::setWriteCache(bool on)
{
    return m_protocol->setFeatures(on ? AtaFeature::writeCacheOn : AtaFeature::writeCacheOff, 0);
}

uint32_t ATADevice::lbaToChs(uint32_t lba) const
{
    return AtaRules::lbaToChs(lba, m_facts.heads, m_facts.sectorsPerTrack);
}
