#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

namespace {

bool paused(Hw* hw)
{
    return hw->read(RegHostControl) & HostPause;
}

bool interruptPending(Hw* hw)
{
    return hw->read(RegInterruptStatus) & InterruptCauses;
}

// Waits for the sequencer to run (or to stop for an interrupt) or, for a pause
// request, to stand; true when the polls ran out.
bool waitFor(Hw* hw, uint8_t value)
{
    const bool pause = value & HostPause;
    for (uint32_t n = 0; n < PollMax; ++n) {
        const bool done = pause ? paused(hw) : !paused(hw) || interruptPending(hw);
        if (done) {
            if (pause && hw->variantTable && hw->variantTable->pauseFlushRead)
                hw->variantTable->pauseFlushRead(hw);
            return false;
        }
        delayMicroseconds(hw, PollMicroseconds);
    }
    return true;
}

}

void delayMicroseconds(Hw* hw, uint32_t microseconds)
{
    AdapterBlock* a = adapterOf(hw);
    if (a->callbacks.DelayMicroseconds)
        a->callbacks.DelayMicroseconds(a->moduleContext, microseconds);
}

bool setHostControl(Hw* hw, uint8_t value)
{
    if ((hw->chipFlags & ChGuardedPause) && !(value & HostPause)) {
        if (!paused(hw)) {
            const uint8_t control = hw->read(RegHostControl) | HostPause;
            hw->write(RegHostControl, control);
            if (waitFor(hw, control))
                return true;
        }
        if (interruptPending(hw))
            value |= HostPause;
    }
    hw->write(RegHostControl, value);
    return waitFor(hw, value);
}

void pauseSequencer(Hw* hw)
{
    setHostControl(hw, hw->read(RegHostControl) | HostPause);
}

void unpauseSequencer(Hw* hw)
{
    setHostControl(hw, hw->read(RegHostControl) & ~HostPause);
}

}
