#pragma once

// The sequencer's queues as the host sees them: the set-up after a program
// load or a reset (new-request queue, completion ring, busy-target table,
// slot table), handing a command block over, reading the completion ring and
// freeing busy-target entries. The name's number is the mode (46: modes 4
// and 6, and so on).

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Slot 1 resetSequencerQueues: the queues empty, the ring all 0xFF at phase 0,
// every current-block register 0xFF, then `resetActiveTable`.
void resetSequencerQueues0(Hw* hw);
void resetSequencerQueues3(Hw* hw);
void resetSequencerQueues46(Hw* hw);
void resetSequencerQueues57(Hw* hw);
// The common tail of slot 1: the slot table empty, the transfer settings back
// to their start, the command-block area located.
void resetActiveTable(Hw* hw);

// Slot 2 (every mode): builds the request's command block, runs slot 3 and
// counts the block in.
void postRequest(Hw* hw, Req* r);
// Slot 3 (empty in mode 0): the target's transfer setting into the block.
void preparePost3(Hw* hw, Req* r);
void preparePost45(Hw* hw, Req* r);
void preparePost67(Hw* hw, Req* r);

// Slot 5: the slot index of the next filled ring entry, noSlot when none.
uint8_t nextCompletion(Hw* hw);
// Slot 6: the filled ring entries from the read position on; changes nothing.
uint8_t countCompletions(Hw* hw);

// Busy-target entries: 0xFF frees one. Modes 0, 4, 6 keep them in a byte of
// each on-chip slot (entry n in slot n), modes 3, 5, 7 in 16 registers.
void releaseBusySlot(Hw* hw, uint8_t entry);
void releaseBusyRegister(Hw* hw, uint8_t entry);
// Slots 7 and 9.
void clearTargetRowSlots(Hw* hw, Req* r);
void clearTargetRowRegisters(Hw* hw, Req* r);
void clearAllTargetRowsSlots(Hw* hw);
void clearAllTargetRowsRegisters(Hw* hw);

}
