// Handing requests the chip is done with to the request queues: the
// completed list that the interrupt's last stage reports, and the requests
// still waiting when a reset ends everything.
#include "drivers/scsi/u160/U160Handlers.h"

namespace U160 {

using namespace ChipLayer;

void finishInQueues(Hw* hw, Req* r)
{
    hw->completed.append(r);
}

void failWaiting(Hw* hw, uint8_t code)
{
    auto failAll = [hw, code](WaitList& list) {
        for (uint32_t n = 0; n < ListWalkMax; ++n) {
            Req* r = list.popHead();
            if (!r)
                return;
            r->completionClass = ClassTerminated;
            r->completionCode = code;
            finishInQueues(hw, r);
        }
    };
    failAll(hw->adapterWait);
    for (TargetQueue& q : hw->targetQueues)
        failAll(q.wait);
}

}
