/*
 * Plays the target in a parallel SCSI message exchange. receive gathers the initiator's bytes
 * until a message is whole, answer turns an extended one into a reply and a new agreement, and
 * take hands that reply out byte by byte. The attention flag decides where a finished message
 * leads: back to message out while it is raised, otherwise on to the command phase. A connection
 * starts with select, which resets the exchange but keeps the agreement.
 */
#include "hardware/scsi/SpiNegotiator.h"

#include <algorithm>

namespace HostKernel {

namespace {

// Options that need double transition, and double transition needs a wide bus.
constexpr uint8_t doubleTransitionOnly = Spi::OptionInformationUnits | Spi::OptionDoubleTransition | Spi::OptionHoldMcs
    | Spi::OptionWriteFlow | Spi::OptionReadStreaming | Spi::OptionRetainTraining;
constexpr uint8_t unitsOnly = Spi::OptionInformationUnits | Spi::OptionHoldMcs | Spi::OptionWriteFlow
    | Spi::OptionReadStreaming | Spi::OptionRetainTraining;

// Any request other than narrow gets wide at most, and narrow from a target without a wide bus.
uint8_t widthFor(SpiAbility const& ability, uint8_t asked)
{
    return asked != Spi::WidthNarrow && ability.wide ? uint8_t(Spi::WidthWide) : uint8_t(Spi::WidthNarrow);
}

}

std::vector<uint8_t> SpiNegotiator::answer(SpiAbility const& ability, uint8_t const* message, uint32_t length,
                                           SpiAgreement& agreed)
{
    std::vector<uint8_t> const reject = { Spi::MessageReject };
    if (length == 0)
        return reject;
    uint8_t const code = message[0];
    if (code == Spi::ExtendedWdtr && length == Spi::WdtrLength && ability.wdtr) {
        // A width agreement ends any synchronous one.
        agreed = SpiAgreement {};
        agreed.width = widthFor(ability, message[1]);
        return { Spi::MessageExtended, Spi::WdtrLength, Spi::ExtendedWdtr, agreed.width };
    }
    // A larger factor means a slower transfer, so the maximum keeps to the slower of the two
    // sides. Offset 0 means asynchronous, and the asked period then goes back unchanged. The width
    // agreed earlier stays.
    if (code == Spi::ExtendedSdtr && length == Spi::SdtrLength) {
        uint8_t const fastest = std::max<uint8_t>(ability.fastestFactor, Spi::fastestFactorFor(0));
        agreed.options = 0;
        agreed.offset = std::min(message[2], ability.offsetMax);
        agreed.period = agreed.offset ? std::max(message[1], fastest) : message[1];
        return { Spi::MessageExtended, Spi::SdtrLength, Spi::ExtendedSdtr, agreed.period, agreed.offset };
    }
    if (code == Spi::ExtendedPpr && length == Spi::PprLength && ability.ppr) {
        agreed.width = widthFor(ability, message[4]);
        uint8_t options = message[5] & ability.options;
        // With the default ability, a wide request for double transition and information units
        // keeps double transition alone. The same request on a narrow bus loses both, while quick
        // arbitration would survive.
        if (agreed.width == Spi::WidthNarrow || !(options & Spi::OptionDoubleTransition))
            options &= ~doubleTransitionOnly;
        if (!(options & Spi::OptionDoubleTransition))
            options &= ~unitsOnly;
        agreed.offset = std::min(message[3], ability.offsetMax);
        if (!agreed.offset)
            options = 0;
        agreed.options = options;
        // Worked out after the options are trimmed, because the fastest factor depends on those
        // that remain.
        uint8_t const fastest = std::max(ability.fastestFactor, Spi::fastestFactorFor(options));
        agreed.period = agreed.offset ? std::max(message[1], fastest) : message[1];
        return { Spi::MessageExtended, Spi::PprLength, Spi::ExtendedPpr, agreed.period, 0,
                 agreed.offset,        agreed.width,   agreed.options };
    }
    return reject;
}

SpiNegotiator::SpiNegotiator(SpiAbility ability)
    : m_ability(ability)
{
}

void SpiNegotiator::select(bool attention)
{
    m_phase = attention ? Phase::messageOut : Phase::command;
    m_attention = attention;
    m_dropWithNext = false;
    m_rejectedLast = false;
    m_out.clear();
    m_reply.clear();
    m_position = 0;
}

uint8_t SpiNegotiator::offered() const
{
    return m_phase == Phase::messageIn && m_position < m_reply.size() ? m_reply[m_position] : 0;
}

void SpiNegotiator::offer(std::vector<uint8_t> reply)
{
    m_out.clear();
    m_rejectedLast = reply.size() == 1 && reply[0] == Spi::MessageReject;
    m_reply = std::move(reply);
    m_position = 0;
    m_phase = Phase::messageIn;
}

// With attention still raised the initiator has more to say.
void SpiNegotiator::messageDone()
{
    m_out.clear();
    m_phase = m_attention ? Phase::messageOut : Phase::command;
}

void SpiNegotiator::take()
{
    if (m_phase != Phase::messageIn)
        return;
    if (++m_position < m_reply.size())
        return;
    m_reply.clear();
    m_position = 0;
    // Attention still raised after the last byte lets the initiator answer the reply, for instance
    // with MESSAGE REJECT.
    m_phase = m_attention ? Phase::messageOut : Phase::command;
}

void SpiNegotiator::receive(uint8_t byte)
{
    if (m_phase != Phase::messageOut)
        return;
    // Attention drops before the byte is handled, which marks it as the last one: an extended
    // message still incomplete with it is rejected, not waited for.
    if (m_dropWithNext) {
        m_attention = false;
        m_dropWithNext = false;
    }
    m_out.push_back(byte);
    if (m_out[0] == Spi::MessageExtended) {
        if (m_out.size() < Spi::ExtendedHeaderBytes) {
            if (!m_attention)
                offer({ Spi::MessageReject }); // cut short
            return;
        }
        uint8_t const length = m_out[1];
        if (length == 0 || length > Spi::ExtendedLengthMax) {
            offer({ Spi::MessageReject });
            return;
        }
        // The length byte doesn't count the header: a WDTR of 01 02 03 01 is whole at its fourth
        // byte.
        if (m_out.size() < size_t(Spi::ExtendedHeaderBytes) + length) {
            if (!m_attention)
                offer({ Spi::MessageReject });
            return;
        }
        // Saved before answer changes m_agreed, so that the initiator's MESSAGE REJECT can undo
        // this reply.
        m_before = m_agreed;
        offer(answer(m_ability, m_out.data() + Spi::ExtendedHeaderBytes, length, m_agreed));
        return;
    }
    switch (byte) {
    case Spi::MessageReject:
        // The initiator refuses the reply: back to what held before it.
        m_agreed = m_before;
        messageDone();
        return;
    case Spi::MessageNoOperation:
        messageDone();
        return;
    case Spi::MessageAbortTaskSet:
        m_out.clear();
        // Once free, the target ignores further bytes until the next select.
        m_phase = Phase::free;
        return;
    default:
        offer({ Spi::MessageReject });
        return;
    }
}

}
