#include "drivers/scsi/u320/U320Sequencer.h"

namespace U320 {

// Stands in for the waiting queue's routine until it is built (its own file
// replaces this one).
void insertFront(const Chip&, IoRequest*)
{
}

}
