#include "drivers/scsi/u320/U320Sequencer.h"

namespace U320 {

// Stands in for the waiting queue's routine until it is built; the waiting
// queue's own definition replaces this one.
__attribute__((weak)) void insertFront(const Chip&, IoRequest*)
{
}

}
