#include "drivers/scsi/u160/U160Abort.h"

// Stand-in for the routine the request path brings: finishing one request.
// It does what the abort routines rely on and no more.

namespace U160 {

void finishRequest(Hw* hw, Req* r)
{
    if (hw->slotTable && r->slot < hw->requestSlotCount && hw->slotTable[r->slot] == r)
        hw->slotTable[r->slot] = ChipLayer::listEnd<Req>();
}

}
