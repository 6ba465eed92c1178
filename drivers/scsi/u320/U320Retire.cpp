#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

// Takes a request off the adapter outside the completion queue and finishes
// it. (A packetized target's other requests stay with the target reset's own
// completion.)
void retireRequest(const Chip& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    if (hasIndex(r->index) && r->index < hw.controlBlocks && hw.requestByIndex[r->index] == r)
        hw.requestByIndex[r->index] = nullptr;
    settleState(chip, r);
    const ModeRoutines& routines = hw.modeRecord->routines;
    if (r->function == FunctionCommand) {
        if (routines.returnDescriptor)
            routines.returnDescriptor(chip, r);
        queueFinished(chip, r);
        return;
    }
    if (r->function == FunctionTargetReset) {
        const TargetHwRecord* t = targetOf(r);
        const uint8_t host = read8(chip, RegHostControl);
        const bool running = !(host & HostPause);
        if (running)
            pauseSequencer(chip);
        if (t && t->target < TargetsMax) {
            TargetSettings& s = hw.targets[t->target];
            resetTargetToAsync(chip, t->target);
            if (wideWanted(s) || synchronousWanted(s))
                scheduleRenegotiation(chip, t->target);
            else
                s.flags &= ~TargetFlagRenegotiate;
        }
        if (running)
            writeHostControl(chip, host);
        if (routines.returnDescriptor)
            routines.returnDescriptor(chip, r);
    }
    finishSpecial(chip, r);
}

}
