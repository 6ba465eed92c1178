#pragma once

#include "drivers/ata/ATAProtocol.h"
#include "drivers/ata/AtaRules.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// An ATA disk: what its IDENTIFY DEVICE data tell, and the feature commands the
// block device switches.
class ATADevice : public Object {
public:
    explicit ATADevice(Ref<ATAProtocol> const& protocol);

    Ref<ATAProtocol> protocol() const { return m_protocol; }
    bool identified() const { return m_identified; }
    bool isAta() const { return m_facts.isAta; }
    bool isCfa() const { return m_facts.isCfa; }
    bool lbaSupported() const { return m_facts.lbaSupported; }
    bool dmaSupported() const { return m_facts.dmaSupported; }
    bool lba48() const { return m_facts.lba48; }
    // More sectors than 32-bit block numbers reach: the disk is not served.
    bool tooLarge() const { return m_facts.tooLarge; }
    uint32_t sectorCount() const { return m_facts.sectorCount; }
    uint8_t multipleCount() const { return m_facts.multipleCount; }
    uint8_t maxMultiple() const { return m_facts.maxMultiple; }
    uint32_t cacheBytes() const { return m_facts.cacheBytes; }

    uint8_t setMultiple(uint8_t wanted);
    bool setReadLookAhead(bool on);
    bool setWriteCache(bool on);
    uint32_t lbaToChs(uint32_t lba) const;

private:
    Ref<ATAProtocol> m_protocol;
    uint16_t m_identifyData[IdentifyWord::count];
    bool m_identified;
    AtaRules::IdentifyFacts m_facts;
    uint8_t m_results[AtaReg::count16];
};
