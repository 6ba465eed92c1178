#pragma once

// Putting a command block first: at the head of the even modes' selection
// queue or the odd modes' new-request queue, moving an already posted block
// to the front (slot 4), and a request's own block turned into the REQUEST
// SENSE that follows its CHECK CONDITION (slot 8).

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Modes 0, 4, 6: the request's slot heads the selection queue; a selection
// under way for another request of the same target is stopped and goes
// right behind it when the request ended with CHECK CONDITION.
void insertAtSelectionHead(Hw* hw, Req* r);
// Modes 3, 5, 7: the request's block heads the new-request queue and is
// counted in once more.
void insertAtQueueHead(Hw* hw, Req* r);

// Slot 4: a block the host already posted goes first.
void resumeRequestSlots(Hw* hw, Req* r); // modes 0, 4, 6
void resumeRequestQueue(Hw* hw, Req* r); // modes 3, 5, 7

// Slot 8: the request's block becomes a REQUEST SENSE into the request's
// sense buffer and goes first; the request's state becomes StateSenseFetch.
void startDirectRequestSlots(Hw* hw, Req* r); // modes 0, 4, 6: in the selected slot
void startDirectRequestQueue(Hw* hw, Req* r); // modes 3, 5, 7: in host memory

}
