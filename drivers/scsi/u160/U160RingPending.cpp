#include "drivers/scsi/u160/U160RingPending.h"

namespace U160 {

// Stands in until the recovery routines are linked; theirs takes its place.
__attribute__((weak)) void recoverBusPhase(Hw*, uint8_t)
{
}

}
