#pragma once

// A target's side of the message phases on a modelled parallel SCSI bus: it takes
// the initiator's message bytes one by one, answers WDTR, SDTR and PPR with
// what it can do (the transfer period factors of the parallel bus) or with
// MESSAGE REJECT, and offers its reply byte by byte. What it agreed is kept
// per target until the next negotiation.

#include "platform/scsi/SpiMessages.h"

#include <cstdint>
#include <vector>

namespace HostKernel {

// What a target can do; by default a wide disk with double transition and
// without information units (its commands never go packetized).
struct SpiAbility {
    uint8_t fastestFactor = Spi::Factor80;
    uint8_t offsetMax = 0x7F;
    bool wide = true;
    bool ppr = true; // answers parallel-protocol requests
    uint8_t options = Spi::OptionDoubleTransition | Spi::OptionQuickArbitration;
    bool wdtr = true; // answers wide-transfer requests
};

// The transfer agreement: asynchronous and narrow until negotiated.
struct SpiAgreement {
    uint8_t period = Spi::Factor5;
    uint8_t offset = 0;
    uint8_t width = Spi::WidthNarrow;
    uint8_t options = 0;
    bool operator==(SpiAgreement const& o) const
    {
        return period == o.period && offset == o.offset && width == o.width && options == o.options;
    }
};

class SpiNegotiator {
public:
    enum class Phase : uint8_t { free, messageOut, messageIn, command };

    // The target's reply to a whole extended message (from its code byte on,
    // length bytes): the message it sends back, or MESSAGE REJECT alone; the
    // agreement follows the reply.
    static std::vector<uint8_t> answer(SpiAbility const& ability, uint8_t const* message, uint32_t length,
                                       SpiAgreement& agreed);

    explicit SpiNegotiator(SpiAbility ability = {});

    void setAbility(SpiAbility ability) { m_ability = ability; }
    SpiAgreement const& agreement() const { return m_agreed; }

    // Selected by the initiator: with attention the target goes to message out.
    void select(bool attention);
    Phase phase() const { return m_phase; }
    bool attention() const { return m_attention; }
    // The byte offered in message in; true at the first byte of a message.
    uint8_t offered() const;
    bool atMessageStart() const { return m_position == 0; }
    // The initiator's side: attention raised or dropped, attention dropped
    // with the next byte, a byte taken (message in) or sent (message out).
    void setAttention(bool on) { m_attention = on; }
    void dropAttentionWithNextByte() { m_dropWithNext = true; }
    void take();
    void receive(uint8_t byte);
    // The target ends the connection.
    void release() { m_phase = Phase::free; }
    // The last message the initiator sent was rejected.
    bool rejectedLast() const { return m_rejectedLast; }

private:
    void offer(std::vector<uint8_t> reply);
    void messageDone();

    SpiAbility m_ability;
    SpiAgreement m_agreed;
    SpiAgreement m_before; // what a MESSAGE REJECT of the target's reply goes back to
    Phase m_phase = Phase::free;
    bool m_attention = false;
    bool m_dropWithNext = false;
    bool m_rejectedLast = false;
    std::vector<uint8_t> m_out; // the initiator's message so far
    std::vector<uint8_t> m_reply;
    uint32_t m_position = 0;
};

}
