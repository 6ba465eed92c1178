#pragma once

// Interrupts of the 78xx layer: whether the adapter interrupted (latching the
// causes and pausing the sequencer), and the dispatch of the latched causes:
// completions, sequencer codes, SCSI interrupts and attention requests.

#include "drivers/scsi/78xx/Chip78xxModes.h"

namespace Chip78xx {

// Event types of raiseEvent and the module events they give, besides hold
// and release.
enum EventType : uint32_t {
    EventTypeBusReset = 1,
    EventTypeRecovered = 3,
    EventTypeRescan = 5,
};
using ChipLayer::EventTypeHold;
using ChipLayer::EventTypeRelease;
void raiseEvent(Hw* hw, uint32_t type);

uint8_t pendingCauses(AdapterBlock* a);
void dispatch(AdapterBlock* a);

// Sequencer code 0x40: a message byte the sequencer leaves to the host.
void handleSpecialMessage(Hw* hw, Req* r);
// Rejects the message on the bus (MESSAGE REJECT), or recovers when the
// target does not go to message-out.
void rejectMessage(Hw* hw);
void recover(Hw* hw);

}
