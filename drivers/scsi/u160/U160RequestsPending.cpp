// Stand-ins for the interrupt handling's and the recovery's routines that the
// request path calls, until those are built; this file goes when they come.

#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Requests.h"

namespace U160 {

using namespace ChipLayer;

void issueRequest(Hw* hw, Req* r)
{
    hw->slotTable[r->slot] = r;
    if (hw->modeTable->postRequest)
        hw->modeTable->postRequest(hw, r);
    else
        buildCommand(hw, r);
    hw->flush();
}

void runSpecialRequest(Hw* hw, Req* r)
{
    if (r->kind == KindDeviceReset && hw->modeTable->startBreakRequest)
        hw->modeTable->startBreakRequest(hw, r);
    hw->flush();
}

void abortOneRequest(Hw*, Req* r)
{
    r->completionClass = ClassCondition;
    r->completionCode = CodeAbortNotFound;
}

void abortAllOfTarget(Hw*, Req*)
{
}

}
