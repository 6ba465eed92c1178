#pragma once

// Stopping and restarting the U160 sequencer through the host-control
// register, and the module's delay.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Polls of a hardware wait, PollMicroseconds apart.
constexpr uint32_t PollMax = 400000;
constexpr uint32_t PollMicroseconds = 5;

// The module's DelayMicroseconds.
void delayMicroseconds(Hw* hw, uint32_t microseconds);

// Writes the host-control register and waits until the pause bit follows it;
// true when the polls ran out. A run request while an interrupt is pending
// keeps the sequencer paused when the guarded pause path is on.
bool setHostControl(Hw* hw, uint8_t value);
void pauseSequencer(Hw* hw);
void unpauseSequencer(Hw* hw);

}
