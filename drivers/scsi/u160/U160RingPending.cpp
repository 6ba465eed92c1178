#include "drivers/scsi/u160/U160RingPending.h"

namespace U160 {

// Stands in until the recovery routines are linked; this file goes then.
void recoverBusPhase(Hw*, uint8_t)
{
}

}
