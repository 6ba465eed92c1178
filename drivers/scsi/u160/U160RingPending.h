#pragma once

// What the queue routines call of the recovery routines until those are
// built: the adapter's recovery after a fetch that does not end.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

void recoverBusPhase(Hw* hw, uint8_t reason);

}
