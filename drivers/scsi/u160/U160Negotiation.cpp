#include "drivers/scsi/u160/U160Messages.h"
#include "drivers/scsi/u160/U160MessagesImpl.h"

#include "drivers/scsi/u160/U160Rates.h"
#include "platform/scsi/SpiMessages.h"

#include <algorithm>

// The target's side of a negotiation arrives in the message buffer without
// its 0x01 and length: SDTR {code, period, offset}, WDTR {code, width}, PPR
// {code, period, reserved, offset, width, options}. Every accepted setting is
// written at once; an answer the layer builds waits in the buffer for the
// target's message-out phase.

namespace U160 {

namespace {

enum : uint8_t { SdtrPeriod = 1, SdtrOffset = 2, WdtrWidth = 1 };
enum : uint8_t { PprPeriod = 1, PprOffset = 3, PprWidth = 4, PprOptions = 5 };
constexpr uint8_t protocolMask = 0x0F;

void setFlag(uint16_t& flags, uint16_t bit, bool on)
{
    flags = uint16_t(on ? flags | bit : flags & ~bit);
}

// The layer's own message was answered too slow for synchronous transfers.
void refuseAnswer(Hw* hw, Req* r)
{
    if (refuseMessage(hw, hw->modeTable->resumeAddress))
        r->messageState = MessageNone;
}

void store(Req* r, std::initializer_list<uint8_t> message)
{
    std::copy(message.begin(), message.end(), r->messageBuffer);
}

// The width the layer takes for the target's request, and the wide bit of the
// transfer setting; clears the wide wish where wide is not allowed.
uint8_t widthFor(Hw* hw, TargetSettings& s, uint8_t asked)
{
    uint8_t width = Spi::WidthNarrow;
    if (!(s.flags2 & Set2NegotiationSuspended) && (s.flags & SetWideAllowed)) {
        bool const wideBus = hw->read(RegChipConfig) & chipConfigWide;
        width = std::min<uint8_t>(wideBus && (s.wanted & WantedWide) ? Spi::WidthWide : Spi::WidthNarrow, asked);
        if (width == Spi::WidthWide)
            s.wanted |= WantedWide;
    }
    if (!(s.flags & SetWideAllowed))
        s.wanted &= uint8_t(~WantedWide);
    return width;
}

// The period and offset the layer offers back for a target's request.
void rateFor(Hw* hw, Req* r, uint8_t target, bool wide, uint8_t askedPeriod, uint8_t askedOffset, uint8_t* period,
             uint8_t* offset)
{
    TargetSettings& s = *unitOf(r).settings;
    VariantTable const* v = hw->variantTable;
    uint8_t p = v->fastestPeriodFactor(hw, r);
    uint8_t o = 0;
    if (askedOffset) {
        o = std::min(askedOffset, wide ? v->maxWideOffset(r) : v->maxNarrowOffset(r));
        if (askedPeriod > v->slowestPeriodFactor(hw, target))
            o = 0;
        else
            p = std::max(p, askedPeriod);
    }
    if ((s.flags2 & Set2NegotiationSuspended) || !(s.wanted & WantedSync))
        o = 0;
    if (!(s.flags & SetSyncAllowed)) {
        o = 0;
        v->clearSyncSettings(r);
    }
    *period = p;
    *offset = o;
}

// An answer the chip cannot run: too slow for synchronous transfers, or an
// offset above the most the layer takes at that width (the layer never offers
// more).
bool cannotRun(Hw* hw, Req* r, uint8_t target, bool wide, uint8_t period, uint8_t offset)
{
    VariantTable const* v = hw->variantTable;
    if (!offset)
        return false;
    return period > v->slowestPeriodFactor(hw, target) || offset > (wide ? v->maxWideOffset(r) : v->maxNarrowOffset(r));
}

void setFast20(Hw* hw, uint8_t target, uint8_t period)
{
    if (hw->modeTable->setFast20ForPeriod)
        hw->modeTable->setFast20ForPeriod(hw, target, period);
}

}

void acceptSdtrAnswer(Hw* hw, Req* r)
{
    TargetUnit& unit = unitOf(r);
    VariantTable const* v = hw->variantTable;
    uint8_t const period = r->messageBuffer[SdtrPeriod];
    uint8_t const offset = r->messageBuffer[SdtrOffset];
    TransferWord const current = hw->modeTable->getTargetTransfer(hw, unit.target);
    if (cannotRun(hw, r, unit.target, current & transferWide, period, offset)) {
        refuseAnswer(hw, r);
        return;
    }
    TransferWord const word = current | v->encodeTransfer(hw, unit.target, period, offset);
    programTransfer(hw, unit.target, word);
    setFlag(unit.settings->flags, SetSyncInForce, v->isSynchronous(offset));
    setFast20(hw, unit.target, period);
    r->extendedIncomplete = 1;
    r->messageState = MessageNone;
}

void acceptPprAnswer(Hw* hw, Req* r)
{
    TargetUnit& unit = unitOf(r);
    TargetSettings& s = *unit.settings;
    VariantTable const* v = hw->variantTable;
    TransferWord word = hw->modeTable->getTargetTransfer(hw, unit.target);
    uint8_t const* m = r->messageBuffer;
    setFlag(s.flags2, Set2DtClocking, (m[PprOptions] & protocolMask) == Spi::OptionDoubleTransition);
    bool const wide = m[PprWidth] != Spi::WidthNarrow;
    if (wide) {
        word |= transferWide;
    } else {
        word &= TransferWord(~transferWide);
        s.flags2 &= uint16_t(~Set2DtClocking);
    }
    uint8_t const period = m[PprPeriod];
    uint8_t const offset = m[PprOffset];
    if (cannotRun(hw, r, unit.target, wide, period, offset)) {
        refuseAnswer(hw, r);
        return;
    }
    programTransfer(hw, unit.target, (word & transferWide) | v->encodeTransfer(hw, unit.target, period, offset));
    setFlag(s.flags, SetWideInForce, wide);
    setFlag(s.flags, SetSyncInForce, v->isSynchronous(offset));
    r->extendedIncomplete = 1;
    r->messageState = MessageNone;
}

void answerTargetWdtr(Hw* hw, Req* r)
{
    TargetUnit& unit = unitOf(r);
    TargetSettings& s = *unit.settings;
    hw->chipFlags |= ChTransferToLive;
    uint8_t const width = widthFor(hw, s, r->messageBuffer[WdtrWidth]);
    programTransfer(hw, unit.target, width == Spi::WidthWide ? transferWide : 0);
    store(r, { Spi::MessageExtended, Spi::WdtrLength, Spi::ExtendedWdtr, width });
    setFlag(s.flags, SetWideInForce, width != Spi::WidthNarrow);
    raiseAttention(hw);
    r->messageState = MessageWdtrAnswer;
    r->extendedIncomplete = 1;
}

void answerTargetSdtr(Hw* hw, Req* r)
{
    TargetUnit& unit = unitOf(r);
    TargetSettings& s = *unit.settings;
    VariantTable const* v = hw->variantTable;
    hw->chipFlags |= ChTransferToLive;
    TransferWord word = hw->modeTable->getTargetTransfer(hw, unit.target);
    word = word == transferNegotiate ? 0 : word & transferWide;
    uint8_t period, offset;
    rateFor(hw, r, unit.target, word & transferWide, r->messageBuffer[SdtrPeriod], r->messageBuffer[SdtrOffset],
            &period, &offset);
    programTransfer(hw, unit.target, word | v->encodeTransfer(hw, unit.target, period, offset));
    setFast20(hw, unit.target, period);
    store(r, { Spi::MessageExtended, Spi::SdtrLength, Spi::ExtendedSdtr, period, offset });
    setFlag(s.flags, SetSyncInForce, v->isSynchronous(offset));
    raiseAttention(hw);
    r->messageState = MessageSdtrAnswer;
    r->extendedIncomplete = 1;
}

void answerTargetPpr(Hw* hw, Req* r)
{
    TargetUnit& unit = unitOf(r);
    TargetSettings& s = *unit.settings;
    VariantTable const* v = hw->variantTable;
    uint8_t const* m = r->messageBuffer;
    hw->chipFlags |= ChTransferToLive;
    // DT only on variant 2, and only wide; the fastest period follows it.
    bool const dtAsked = hw->variantIndex == Variant2 && (m[PprOptions] & protocolMask) == Spi::OptionDoubleTransition;
    uint8_t const width = widthFor(hw, s, m[PprWidth]);
    TransferWord const wide = width == Spi::WidthWide ? transferWide : 0;
    bool const dt = dtAsked && wide;
    setFlag(s.flags2, Set2DtClocking, dt);
    uint8_t period, offset;
    rateFor(hw, r, unit.target, wide, m[PprPeriod], m[PprOffset], &period, &offset);
    uint8_t const options = dt && offset ? uint8_t(Spi::OptionDoubleTransition) : uint8_t(0);
    programTransfer(hw, unit.target, wide | v->encodeTransfer(hw, unit.target, period, offset));
    store(r, { Spi::MessageExtended, Spi::PprLength, Spi::ExtendedPpr, period, 0, offset, width, options });
    setFlag(s.flags, SetWideInForce, width != Spi::WidthNarrow);
    setFlag(s.flags, SetSyncInForce, v->isSynchronous(offset));
    raiseAttention(hw);
    r->messageState = MessagePprAnswer;
    r->extendedIncomplete = 1;
}

}
