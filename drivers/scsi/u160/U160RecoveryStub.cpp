#include "drivers/scsi/u160/U160RecoveryStub.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

// Stand-ins until the exception handlers arrive: the sequencer restarts idle.
void recoverBusPhase(Hw* hw, uint8_t)
{
    restartSequencerAt(hw, hw->modeTable->idleAddress);
}

void sendMessageAndWaitBusFree(Hw* hw, Req*, uint8_t message)
{
    hw->write(RegBusSignals, PhaseMessageOut);
    hw->write(RegScsiEvent, ScsiClearAtn);
    hw->write(RegScsiData, message);
    restartSequencerAt(hw, hw->modeTable->idleAddress);
}

void completeWithError(Req* r)
{
    r->completionClass = ChipLayer::ClassCondition;
}

}
