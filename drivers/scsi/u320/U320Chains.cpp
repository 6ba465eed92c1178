#include "drivers/scsi/u320/U320Chains.h"

#include "drivers/common/DriverLog.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint8_t noTarget = 0xFF;
constexpr uint8_t senseCommand = 0x03; // REQUEST SENSE
constexpr uint8_t lunShift = 5;
constexpr uint32_t senseClearBytesA = 61; // the page bytes a sense block starts from zero with
constexpr uint32_t senseClearBytesB = 55;
constexpr uint8_t senseCommandBytes = 6;
constexpr uint8_t pageTargetMask = 0x0F; // the target number in a block's target byte

bool recordA(HwContext const& hw)
{
    return hw.modeIndex == ModeEarly;
}

bool isNone(uint16_t block)
{
    return (block >> 8) == LinkNoneHigh;
}

uint16_t readPair(Chip const& chip, uint32_t low)
{
    return static_cast<uint16_t>(read8(chip, low) | read8(chip, low + 1) << 8);
}

void writePair(Chip const& chip, uint32_t low, uint16_t value)
{
    write8(chip, low, static_cast<uint8_t>(value));
    write8(chip, low + 1, static_cast<uint8_t>(value >> 8));
}

void selectPage(Chip const& chip, uint16_t page)
{
    write8(chip, RegPageLow, static_cast<uint8_t>(page));
    write8(chip, RegPageHigh, static_cast<uint8_t>(page >> 8));
}

uint32_t tailRegister(uint8_t target)
{
    return RegTargetTails + 2u * target;
}

// The page registers and the mode pointer as found, put back by restore() or
// at the end of the scope; the mode is 0x33 meanwhile.
class ListScope {
public:
    explicit ListScope(Chip const& chip)
        : chip_(chip)
        , mode_(readModePointer(chip))
    {
        setMode(chip, ModeConfig);
        page_ = readPair(chip, RegPageLow);
    }
    ~ListScope() { restore(); }
    ListScope(ListScope const&) = delete;
    ListScope& operator=(ListScope const&) = delete;
    uint16_t page() const { return page_; }
    void restorePage() { selectPage(chip_, page_); }
    void restore()
    {
        if (restored_)
            return;
        restored_ = true;
        setMode(chip_, ModeConfig);
        restorePage();
        setMode(chip_, mode_);
    }

private:
    Chip const& chip_;
    uint8_t mode_;
    uint16_t page_ = 0;
    bool restored_ = false;
};

// The links of the pages; every walk is bounded by the number of blocks so
// that a list the chip corrupted into a loop ends.
struct Links {
    Chip const& chip;
    HwContext const& hw;
    uint8_t targetOffset;
    uint8_t queueOffset;

    explicit Links(Chip const& c)
        : chip(c)
        , hw(*c.hw)
        , targetOffset(c.hw->modeRecord->routines.targetLinkOffset())
        , queueOffset(c.hw->modeRecord->routines.queueLinkOffset())
    {
    }

    uint32_t maxSteps() const { return hw.controlBlocks; }
    bool valid(uint16_t block) const { return !isNone(block) && block < hw.controlBlocks; }

    uint16_t link(uint16_t block, uint8_t offset)
    {
        selectPage(chip, block);
        return readPair(chip, RegPageBytes + offset);
    }
    void setLink(uint16_t block, uint8_t offset, uint16_t value)
    {
        selectPage(chip, block);
        writePair(chip, RegPageBytes + offset, value);
    }
    void setLinkNone(uint16_t block, uint8_t offset)
    {
        selectPage(chip, block);
        write8(chip, RegPageBytes + offset + 1, LinkNoneHigh);
    }
    uint16_t targetLink(uint16_t block) { return link(block, targetOffset); }
    uint16_t queueLink(uint16_t block) { return link(block, queueOffset); }
    void setTargetLink(uint16_t block, uint16_t value) { setLink(block, targetOffset, value); }
    void setQueueLink(uint16_t block, uint16_t value) { setLink(block, queueOffset, value); }

    uint16_t head() { return readPair(chip, RegWaitingHeadLow); }
    uint16_t tail() { return readPair(chip, RegWaitingTailLow); }
    void setHead(uint16_t block) { writePair(chip, RegWaitingHeadLow, block); }
    void setTail(uint16_t block) { writePair(chip, RegWaitingTailLow, block); }
    uint16_t targetTail(uint8_t t) { return readPair(chip, tailRegister(t)); }
    void setTargetTail(uint8_t t, uint16_t block) { writePair(chip, tailRegister(t), block); }
    void clearTargetTail(uint8_t t) { write8(chip, tailRegister(t) + 1, LinkNoneHigh); }

    // The predecessor's queue link, or the head when there is none.
    void linkAfter(uint16_t before, uint16_t block)
    {
        if (isNone(before))
            setHead(block);
        else
            setQueueLink(before, block);
    }

    IoRequest* request(uint16_t block) const
    {
        return valid(block) && hw.requestByIndex ? hw.requestByIndex[block] : nullptr;
    }
    bool ours(IoRequest const* q) const
    {
        TargetHwRecord const* t = targetOf(q);
        return t && t->hw == &hw;
    }
    uint8_t targetOfBlock(uint16_t block) const
    {
        IoRequest const* q = request(block);
        TargetHwRecord const* t = targetOf(q);
        return t && t->hw == &hw ? t->target : noTarget;
    }

    // The first block of the target in the waiting queue (linkNone when it
    // holds none) and its predecessor (linkNone for the head).
    uint16_t findTarget(uint8_t t, uint16_t* before)
    {
        *before = linkNone;
        uint16_t at = head();
        for (uint32_t steps = 0; valid(at) && steps < maxSteps(); ++steps) {
            if (targetOfBlock(at) == t)
                return at;
            *before = at;
            at = queueLink(at);
        }
        return linkNone;
    }
};

uint16_t blockOnBus(Chip const& chip)
{
    return readPair(chip, RegBusIndexLow);
}

bool selecting(Chip const& chip)
{
    return read8(chip, RegScsiControl) & SelectionArmed;
}

bool selectingEither(Chip const& chip)
{
    return selecting(chip) || (read8(chip, RegEnables) & SelectionArmed);
}

bool packetized(HwContext const& hw, TargetHwRecord const* t)
{
    return t && t->target < targetsMax && (hw.targets[t->target].set[SetChip].options & OptionUnits);
}

void releaseBusyOf(Chip const& chip, IoRequest* q)
{
    if (q)
        chip.hw->modeRecord->routines.releaseBusyEntry(chip, q);
}

// Cancels the selection the chip is making; the register is read once more
// for the cancellation to take.
void cancelSelection(Chip const& chip, uint8_t control)
{
    write8(chip, RegScsiControl, control & ~SelectionBits);
    read8(chip, RegScsiControl);
}

bool ofHwTarget(HwContext const& hw, IoRequest const* q, uint8_t t)
{
    TargetHwRecord const* qt = targetOf(q);
    return qt && qt->hw == &hw && qt->target == t;
}

// The request whose block the chip fetches next from the host chain (null:
// none of the table's).
IoRequest* hostChainFirst(Chip const& chip)
{
    HwContext const& hw = *chip.hw;
    uint32_t const bus = readRegister32(chip, hw.modeRecord->nextControlBlockRegister);
    for (uint32_t i = 0; hw.requestByIndex && i < hw.controlBlocks; ++i) {
        IoRequest* x = hw.requestByIndex[i];
        if (x && x->descriptor && !busAddressDiffers(x->descriptor->busAddress, bus))
            return x;
    }
    return nullptr;
}

// The request after q in the host chain: the index in its next descriptor.
IoRequest* hostChainNext(HwContext const& hw, IoRequest const* q)
{
    Descriptor const* d = q->descriptor ? q->descriptor->next : nullptr;
    if (!d || !hasIndex(d->index) || d->index >= hw.controlBlocks || !hw.requestByIndex)
        return nullptr;
    return hw.requestByIndex[d->index];
}

void finishWithdrawn(Chip const& chip, IoRequest* q)
{
    HwContext& hw = *chip.hw;
    if (hasIndex(q->index) && q->index < hw.controlBlocks)
        hw.requestByIndex[q->index] = nullptr;
    q->state = StateRequeue;
    if (hw.modeRecord->routines.returnDescriptor)
        hw.modeRecord->routines.returnDescriptor(chip, q);
    if (q->function == FunctionCommand)
        queueFinished(chip, q);
    else
        finishSpecial(chip, q);
}

}

void insertFront(Chip const& chip, IoRequest* r)
{
    TargetHwRecord const* rt = targetOf(r);
    if (!rt || !hasIndex(r->index) || r->index >= chip.hw->controlBlocks) {
        DriverLog::hex("u320: a block to put first without its index ", r->index);
        return;
    }
    ListScope scope(chip);
    Links l(chip);
    uint8_t const t = rt->target;
    uint16_t const self = r->index;

    // A sense block goes before a block of its target that the chip selects.
    uint16_t cancelled = linkNone;
    uint8_t const control = read8(chip, RegScsiControl);
    if ((control & SelectionArmed) && r->scsiStatus == ScsiCheckCondition) {
        uint16_t const a = blockOnBus(chip);
        IoRequest* q = l.request(a);
        if (q && l.ours(q) && targetOf(q)->target == t) {
            cancelSelection(chip, control);
            releaseBusyOf(chip, q);
            cancelled = a;
        }
    }

    uint16_t const tail = l.targetTail(t);
    if (isNone(tail)) {
        l.setTargetTail(t, self);
        l.setLinkNone(self, l.targetOffset);
    } else if (!isNone(cancelled)) {
        l.setTargetLink(self, cancelled);
    } else {
        uint16_t before;
        uint16_t const first = l.findTarget(t, &before);
        if (!isNone(first)) {
            // r takes the place of the target's entry in the waiting queue.
            uint16_t const next = l.queueLink(first);
            l.setTargetLink(self, first);
            l.linkAfter(before, self);
            l.setQueueLink(self, next);
            if (isNone(next))
                l.setTail(self);
            return;
        }
        // The target's blocks are neither waiting nor being selected (its
        // entry is on the bus): r waits first and alone in its chain.
        l.setLinkNone(self, l.targetOffset);
    }

    uint16_t const head = l.head();
    l.setQueueLink(self, head);
    l.setHead(self);
    if (isNone(head)) {
        l.setLinkNone(self, l.queueOffset);
        l.setTail(self);
    }
}

void moveToFront(Chip const& chip, IoRequest* r)
{
    TargetHwRecord const* rt = targetOf(r);
    if (!rt || !hasIndex(r->index) || r->index >= chip.hw->controlBlocks)
        return;
    ListScope scope(chip);
    Links l(chip);
    uint8_t const t = rt->target;
    uint16_t const self = r->index;
    bool changed = false;
    if (read8(chip, RegSelectingTarget) == t && selectingEither(chip)) {
        uint16_t const a = blockOnBus(chip);
        uint16_t const x = l.targetLink(a);
        if (x != self) {
            l.setTargetLink(a, self);
            l.setTargetLink(self, x);
            changed = true;
        }
    } else {
        uint16_t before = linkNone;
        uint16_t at = l.head();
        for (uint32_t steps = 0; l.valid(at) && steps < l.maxSteps() && at != self; ++steps) {
            if (l.targetOfBlock(at) == t) {
                uint16_t const next = l.queueLink(at);
                l.linkAfter(before, self);
                l.setQueueLink(self, next);
                if (isNone(next))
                    l.setTail(self);
                l.setTargetLink(self, at);
                changed = true;
                break;
            }
            before = at;
            at = l.queueLink(at);
        }
    }
    if (changed) {
        // The block that linked to r ends the chain now.
        uint16_t at = self;
        uint32_t steps = 0;
        for (uint16_t next = l.targetLink(at); next != self; next = l.targetLink(at)) {
            if (!l.valid(next) || ++steps > l.maxSteps()) {
                DriverLog::hex("u320: a target chain does not lead back to its moved block ", self);
                at = linkNone;
                break;
            }
            at = next;
        }
        if (!isNone(at)) {
            l.setLinkNone(at, l.targetOffset);
            l.setTargetTail(t, at);
        }
    }
    r->recoveryState = RecoveryMovedToFront;
}

uint8_t removeQueued(Chip const& chip, IoRequest* r, uint8_t reason, uint8_t complete)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* rt = targetOf(r);
    if (!rt || !hasIndex(r->index) || r->index >= hw.controlBlocks)
        return 0;
    {
        ListScope scope(chip);
        Links l(chip);
        uint8_t const t = rt->target;
        uint16_t const self = r->index;
        uint16_t const tail = l.targetTail(t);
        if (isNone(tail))
            return 0;

        // Where the walk along t's chain starts: the block being selected, or
        // t's entry in the waiting queue.
        uint16_t chainStart = linkNone;
        bool selected = false;
        if (selectingEither(chip) && read8(chip, RegSelectingTarget) == t) {
            uint16_t const a = blockOnBus(chip);
            IoRequest const* q = l.request(a);
            if (q && l.ours(q) && !packetized(hw, targetOf(q))) {
                chainStart = a;
                selected = true;
            }
        }
        bool inQueue = false;
        if (!selected) {
            uint16_t before = linkNone;
            uint16_t at = l.head();
            for (uint32_t steps = 0; l.valid(at) && steps < l.maxSteps(); ++steps) {
                if (at == self) {
                    inQueue = true;
                    break;
                }
                if (l.targetOfBlock(at) == t) {
                    chainStart = at;
                    break;
                }
                before = at;
                at = l.queueLink(at);
            }
            if (inQueue) {
                uint16_t const nextInChain = l.targetLink(self);
                uint16_t const nextInQueue = l.queueLink(self);
                bool const wasTail = l.tail() == self;
                if (self == tail) {
                    l.linkAfter(before, nextInQueue);
                    l.clearTargetTail(t);
                    if (wasTail)
                        l.setTail(before);
                } else {
                    // The next block of the target takes r's place.
                    l.linkAfter(before, nextInChain);
                    l.setQueueLink(nextInChain, nextInQueue);
                    if (wasTail)
                        l.setTail(nextInChain);
                }
            } else if (isNone(chainStart)) {
                return 0;
            }
        }
        if (!inQueue) {
            // r follows somewhere in the chain (never the chain's first block).
            uint16_t before = chainStart;
            uint16_t at = l.targetLink(chainStart);
            uint32_t steps = 0;
            while (at != self) {
                if (!l.valid(at) || ++steps > l.maxSteps())
                    return 0;
                before = at;
                at = l.targetLink(at);
            }
            l.setTargetLink(before, l.targetLink(self));
            if (self == tail)
                l.setTargetTail(t, before);
        }
    }
    r->state = StateTerminated;
    r->reason = reason;
    r->recoveryState = RecoveryWithdrawn;
    if (complete)
        retireRequest(chip, r);
    return 1;
}

void advanceTargetChain(Chip const& chip, IoRequest* r)
{
    TargetHwRecord const* rt = targetOf(r);
    if (!rt || !hasIndex(r->index) || r->index >= chip.hw->controlBlocks)
        return;
    ListScope scope(chip);
    Links l(chip);
    uint8_t const t = rt->target;
    if (l.targetTail(t) == r->index) {
        l.clearTargetTail(t);
        return;
    }
    uint16_t const next = l.targetLink(r->index);
    if (!l.valid(next)) {
        DriverLog::hex("u320: a target chain names no next block after ", r->index);
        return;
    }
    l.setLinkNone(next, l.queueOffset);
    uint16_t const head = l.head();
    if (isNone(head))
        l.setHead(next);
    else
        l.setQueueLink(l.tail(), next);
    l.setTail(next);
}

void retireSiblings(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* rt = targetOf(r);
    if (!rt || !hw.requestByIndex)
        return;
    bool const lunReset = r->function == FunctionLunReset;
    uint8_t const reason = lunReset ? ReasonLunReset : ReasonTargetReset;
    bool const units = packetized(hw, rt);
    for (uint32_t i = 0; i < hw.controlBlocks; ++i) {
        IoRequest* q = hw.requestByIndex[i];
        TargetHwRecord const* qt = targetOf(q);
        if (!q || q == r || !qt || qt->hw != &hw || qt->target != rt->target || q->function == FunctionTargetReset
            || q->function == FunctionLunReset || (lunReset && qt->lun != rt->lun))
            continue;
        if (findInCompletionQueue(chip, q) || findInChipDoneList(chip, q))
            continue;
        if (!units && removeQueued(chip, q, reason, 1))
            continue;
        releaseBusyOf(chip, q);
        q->state = StateTerminated;
        q->reason = reason;
        retireRequest(chip, q);
    }
}

void withdrawTarget(Chip const& chip, IoRequest* r, uint32_t code)
{
    HwContext& hw = *chip.hw;
    TargetHwRecord const* rt = targetOf(r);
    if (!rt || rt->target >= targetsMax)
        return;
    uint8_t const t = rt->target;
    uint8_t const m0 = readModePointer(chip);
    setMode(chip, ModeConfig);
    targetRecovery(chip, r, static_cast<uint8_t>(code));
    write8(chip, RegTransferIndex, t);
    uint16_t const saved = readPair(chip, RegPageLow);
    Links l(chip);

    // The first block to pull back; the ones after it follow its target links.
    uint16_t pull = linkNone;
    uint8_t const control = read8(chip, RegScsiControl);
    if ((control & SelectionArmed) && read8(chip, RegSelectingTarget) == t) {
        uint16_t const a = blockOnBus(chip);
        if (read8(chip, RegBusEvents) & BusEventSelectionTimeout) {
            // The selection timed out: its block stays alone for its handler.
            l.setTargetTail(t, a);
            pull = l.targetLink(a);
            l.setTargetLink(a, linkNone);
        } else if (read8(chip, RegTransferOptions) & OptionUnits) {
            pull = linkNone;
        } else {
            cancelSelection(chip, control);
            releaseBusyOf(chip, l.request(a));
            l.clearTargetTail(t);
            pull = a;
        }
    } else {
        uint16_t const head = l.head();
        uint16_t const tail = l.tail();
        uint16_t before = head;
        uint16_t at = head;
        bool found = false;
        for (uint32_t steps = 0; l.valid(at) && steps < l.maxSteps(); ++steps) {
            if (l.targetOfBlock(at) == t) {
                found = true;
                break;
            }
            before = at;
            at = l.queueLink(at);
        }
        if (found) {
            bool const keep = code != WithdrawForReset
                && (at == saved || (before == saved && at != head) || head == tail);
            if (keep) {
                // The block the chip is on stays; only its followers come back.
                l.setTargetTail(t, at);
                pull = l.targetLink(at);
                l.setTargetLink(at, linkNone);
            } else {
                uint16_t const next = l.queueLink(at);
                if (at == head)
                    l.setHead(next);
                else
                    l.setQueueLink(before, next);
                // The tail never names a block that left: an only block leaves
                // the queue empty.
                if (at == tail)
                    l.setTail(at == head ? linkNone : before);
                l.clearTargetTail(t);
                pull = at;
            }
        }
    }

    for (uint32_t steps = 0; l.valid(pull) && steps < l.maxSteps(); ++steps) {
        IoRequest* q = l.request(pull);
        if (!q) {
            DriverLog::hex("u320: a target chain names a block without a request ", pull);
            break;
        }
        uint16_t const next = l.targetLink(pull);
        finishWithdrawn(chip, q);
        pull = next;
    }
    selectPage(chip, saved);

    // The blocks of the target the chip has not fetched yet.
    IoRequest* first = hostChainFirst(chip);
    auto ofTarget = [&](IoRequest const* x) { return ofHwTarget(hw, x, t); };
    auto after = [&](IoRequest const* x) { return hostChainNext(hw, x); };
    if (first) {
        setMode(chip, ModeChannel2);
        IoRequest* second = after(first);
        if ((read8(chip, RegChannelClearAD) & ChannelFetching) == ChannelFetching
            && (ofTarget(first) || (second && ofTarget(second)))) {
            write8(chip, RegChannelClearAD, 0);
            uint16_t const count = static_cast<uint16_t>(rewriteRegister10(chip) - 1);
            write8(chip, RegCounterLow, static_cast<uint8_t>(count));
            write8(chip, RegCounterHigh, static_cast<uint8_t>(count >> 8));
        }
        setMode(chip, ModeConfig);
    }
    ModeRoutines const& routines = hw.modeRecord->routines;
    IoRequest* previous = nullptr;
    bool atFirst = true;
    for (uint32_t steps = 0; first && steps < hw.controlBlocks; ++steps) {
        IoRequest* q = first;
        first = after(q);
        if (!ofTarget(q)) {
            previous = q;
            atFirst = false;
            continue;
        }
        Descriptor* nextDescriptor = q->descriptor ? q->descriptor->next : nullptr;
        --hw.delivered;
        writeDeliveredCount(chip);
        if (atFirst || !previous) {
            if (nextDescriptor)
                writeBusAddress(chip, hw.modeRecord->nextControlBlockRegister, nextDescriptor->block);
        } else {
            routines.setNextPointer(chip, previous, nextDescriptor ? nextDescriptor->busAddress : 0);
            previous->descriptor->next = nextDescriptor;
        }
        finishWithdrawn(chip, q);
    }
    if (code == WithdrawForRecovery)
        targetRecovery(chip, r, RecoveryRestore);
    setMode(chip, m0);
}

void withdrawTargetForReset(Chip const& chip, IoRequest* r)
{
    withdrawTarget(chip, r, WithdrawForReset);
    targetRecovery(chip, r, RecoveryRestoreAndThaw);
}

void releaseBusyEntry(Chip const& chip, IoRequest* r)
{
    TargetHwRecord const* t = targetOf(r);
    if (!t)
        return;
    ListScope scope(chip);
    uint16_t k = t->target;
    if (chip.hw->adapterFlags & adapterFlagAllControlBlocks)
        k = static_cast<uint8_t>(t->target + BusyPageLunStride * t->lun);
    write8(chip, RegPageLow, static_cast<uint8_t>(k));
    write8(chip, RegPageHigh, 0);
    write8(chip, chip.hw->modeRecord->busyByteRegister, BusyFree);
}

void clearBusyTable(Chip const& chip)
{
    HwContext const& hw = *chip.hw;
    uint32_t c = hw.modeRecord->busyPages;
    if (hw.pageCount < c)
        c = hw.pageCount;
    setMode(chip, ModeConfig);
    for (uint32_t k = 0; k < c; ++k) {
        selectPage(chip, static_cast<uint16_t>(k));
        write8(chip, hw.modeRecord->busyByteRegister, BusyFree);
    }
}

uint8_t markQueuedForNegotiation(Chip const& chip, uint8_t target)
{
    HwContext& hw = *chip.hw;
    if (target >= targetsMax)
        return 0;
    PausedMode paused(chip, ModeConfig);
    if (isNone(readPair(chip, RegWaitingHeadLow)))
        return 0;
    ListScope scope(chip);
    Links l(chip);
    uint32_t const targetByte = RegPageBytes + (recordA(hw) ? CbTargetA : CbTargetB);
    TargetSettings& s = hw.targets[target];
    uint16_t at = l.head();
    for (uint32_t steps = 0; l.valid(at) && steps < l.maxSteps(); ++steps) {
        selectPage(chip, at);
        if ((read8(chip, targetByte) & pageTargetMask) == target) {
            IoRequest const* q = l.request(at);
            if (q) {
                bool const negotiate = s.flags & TargetFlagRenegotiate;
                uint8_t control;
                if (q->flags & RequestTagged)
                    control = negotiate ? MessageTaggedNegotiate : MessageTagged;
                else
                    control = negotiate ? MessageUntaggedNegotiate : MessageUntagged;
                write8(chip, RegPageBytes + CbMessageControl, control);
                s.flags &= ~TargetFlagRenegotiate;
                return 1;
            }
            DriverLog::hex("u320: a waiting block without a request ", at);
        }
        at = l.queueLink(at);
    }
    return 0;
}

void markHostChainForNegotiation(Chip const& chip, uint8_t target)
{
    HwContext& hw = *chip.hw;
    IoRequest* q = hostChainFirst(chip);
    for (uint32_t steps = 0; q && steps < hw.controlBlocks; ++steps) {
        if (ofHwTarget(hw, q, target))
            hw.modeRecord->routines.setMessageControl(chip, q);
        q = hostChainNext(hw, q);
    }
}

void startSenseBlock(Chip const& chip, IoRequest* r)
{
    HwContext const& hw = *chip.hw;
    TargetHwRecord const* t = targetOf(r);
    if (!t)
        return;
    bool const a = recordA(hw);
    r->recoveryState = RecoverySense;
    uint32_t const clear = a ? senseClearBytesA : senseClearBytesB;
    for (uint32_t i = 0; i < clear; ++i)
        write8(chip, RegPageBytes + i, 0);
    auto put = [&](uint32_t offset, uint8_t value) { write8(chip, RegPageBytes + offset, value); };
    put(CbControl, 0);
    put(a ? CbTargetA : CbTargetB, t->target);
    put(a ? CbLunA : CbLunB, t->lun);
    put(CbCommandLength, senseCommandBytes);
    put(CbDataMode, DataModeSenseBlock);
    uint8_t const command[senseCommandBytes] = {
        senseCommand, static_cast<uint8_t>(t->lun << lunShift), 0, 0, r->senseLength, 0
    };
    for (uint32_t i = 0; i < senseCommandBytes; ++i)
        put(CbCommand + i, command[i]);
    writeBusAddress(chip, RegPageBytes + CbDataAddress, reinterpret_cast<void*>(uintptr_t(r->senseAddress)));
    put(CbDataLength, r->senseLength);
    put(CbDataLength + 1, 0);
    put(CbDataLength + 2, 0);
    put(CbMessageControl, MessageUntagged);
    insertFront(chip, r);
}

}
