// Handing requests the chip is done with to the request queues: the
// completed list that the interrupt's last stage reports, and the requests
// still waiting when a reset ends everything.
#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Requests.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

using namespace ChipLayer;

namespace {

// Mode 7 counts the blocks that carry the abort mark; the program looks for
// marked blocks while the count is not 0.
void unmarkBlock(Hw* hw, Req* r)
{
    CommandBlockLayout const& fields = commandBlockLayouts[hw->modeIndex];
    uint8_t* block = r->slotDescriptor ? r->slotDescriptor->hostAddress : nullptr;
    if (hw->variantIndex != Variant2 || !block || fields.mark == noRegister || hw->markedBlockCount == 0
        || !(block[fields.mark] & fields.markBit))
        return;
    if (--hw->markedBlockCount == 0)
        hw->write(regMarkedBlocks7, uint8_t(hw->read(regMarkedBlocks7) & ~markedBlocksQueued));
}

}

void finishRequest(Hw* hw, Req* r)
{
    if (requestIn(hw, r->head.slot) == r)
        hw->slotTable[r->head.slot] = listEnd<Req>();
    settleCompletionClass(r);
    TargetUnit* unit = targetOf(r);
    if (r->head.kind == KindDeviceReset && unit && hw->modeTable->setTargetTransfer) {
        uint8_t control;
        bool const here = pauseIfRunning(hw, &control);
        hw->modeTable->setTargetTransfer(hw, unit->target, unit->settings->wanted & WantedAny ? transferNegotiate : 0);
        restoreRunState(hw, here, control);
    }
    unmarkBlock(hw, r);
    finishInQueues(hw, r);
}

// The request life cycle takes it: its slot goes to a waiting request (back
// to the store when a reset ended it: the chip's queues are emptied next), the
// target's count and holds, and the completed list.
void finishInQueues(Hw* hw, Req* r)
{
    Queues::finishRequest(hw, r, !Queues::resetEnded(r));
}

void failWaiting(Hw* hw, uint8_t code)
{
    auto failAll = [hw, code](WaitList& list) {
        for (uint32_t n = 0; n < listWalkMax; ++n) {
            Req* r = list.popHead();
            if (!r)
                return;
            r->head.completionClass = ClassTerminated;
            r->head.completionCode = code;
            finishInQueues(hw, r);
        }
    };
    failAll(hw->adapterWait);
    for (TargetQueue& q : hw->targetQueues)
        failAll(q.wait);
}

}
