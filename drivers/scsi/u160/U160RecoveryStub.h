#pragma once

// The bus recovery and error completion the message phases hand over to.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Recovers the bus after an unexpected phase or a lost REQ; the reason is
// recorded only.
void recoverBusPhase(Hw* hw, uint8_t reason);
// Sends one message byte in message out and waits for bus free.
void sendMessageAndWaitBusFree(Hw* hw, Req* r, uint8_t message);
// Ends a request in the chip whose completion code is set.
void completeWithError(Req* r);

}
