#pragma once

// The bus steps the message-phase routines share.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

TargetUnit& unitOf(Req* r);
void raiseAttention(Hw* hw);
void dropAttention(Hw* hw);
// Takes the message-in byte on the bus.
void acknowledge(Hw* hw);
// The message-in byte on the bus, left there.
uint8_t peek(Hw* hw);
void restartAtResume(Hw* hw);
// A target's transfer setting, with the mode's hooks around the write.
void programTransfer(Hw* hw, uint8_t target, TransferWord word);
// Asynchronous and narrow, fast-20 off.
void resetTargetTransfer(Hw* hw, uint8_t target);
// Takes the rest of the target's message and answers MESSAGE REJECT, then
// restarts the program at resumeAt: false after a recovery.
bool refuseMessage(Hw* hw, uint32_t resumeAt);

}
