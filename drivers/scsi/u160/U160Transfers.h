#pragma once

// The mode-table routines that keep a target's transfer setting the same in
// the host's records, the chip's live registers and the command blocks the
// sequencer already holds; the fast-20 bits of modes 0 and 3; the status
// clears, sequencer breaks, data-pointer registers and mode hooks. The name's
// number is the mode (Modes46: modes 4 and 6, and so on).

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Slot 14 setTargetTransferQueued (mode 0 takes slot 15's routine).
void setTargetTransferQueued(Hw* hw, uint8_t target, TransferWord word);
// Slot 15 setTargetTransfer.
void setTargetTransfer0(Hw* hw, uint8_t target, TransferWord word);
void setTargetTransfer(Hw* hw, uint8_t target, TransferWord word); // modes 3-7
// Slot 16 storeTargetTransfer (empty in mode 0).
void storeTargetTransfer3(Hw* hw, uint8_t target, TransferWord word);
void storeTargetTransfer45(Hw* hw, uint8_t target, TransferWord word);
void storeTargetTransfer67(Hw* hw, uint8_t target, TransferWord word);
// Slot 17 setRequestTransfer (empty in mode 0).
void setRequestTransfer3(Hw* hw, Req* r, TransferWord word);
void setRequestTransfer45(Hw* hw, Req* r, TransferWord word);
void setRequestTransfer67(Hw* hw, Req* r, TransferWord word);
// Slot 18 getTargetTransfer.
TransferWord getTargetTransfer0(Hw* hw, uint8_t target);
TransferWord getTargetTransfer(Hw* hw, uint8_t target); // modes 3-7
// Every target below the target count to 0x8F when it wants a negotiation, else 0.
void resetTargetTransfers(Hw* hw);

// Slots 19-24: fast-20 (modes 0 and 3; modes 4-7 answer false and have no others).
bool isFast20Enabled0(Hw* hw, uint8_t target);
bool isFast20Enabled3(Hw* hw, uint8_t target);
bool isFast20Never(Hw* hw, uint8_t target);
void clearFast20Mode0(Hw* hw, uint8_t target);
void clearFast20Mode3(Hw* hw, uint8_t target);
void setFast20ForPeriod0(Hw* hw, uint8_t target, uint8_t periodFactor);
void setFast20ForPeriod3(Hw* hw, uint8_t target, uint8_t periodFactor);
void setRequestFast20Mode3(Hw* hw, Req* r, bool on);
void setLiveFast20Mode3(Hw* hw, bool on);
void clearAllFast20Mode0(Hw* hw);
void clearAllFast20Mode3(Hw* hw);

// Slots 37, 38 (modes 0, 4-7).
void clearStatusRegistersA(Hw* hw);
void clearStatusRegistersB(Hw* hw);
// Slots 43, 44: `which` bit 0 the first break, bit 1 the second.
void enableSeqBreakOlder(Hw* hw, uint8_t which); // modes 0, 3
void enableSeqBreakNewer(Hw* hw, uint8_t which); // modes 4-7
void disableSeqBreakOlder(Hw* hw, uint8_t which);
void disableSeqBreakNewer(Hw* hw, uint8_t which);
// Slots 45, 46 (modes 4-7).
void setTransferCount(Hw* hw, uint32_t count);
void setHostAddress(Hw* hw, uint32_t address);
// Slots 48 (modes 4-7), 49 (mode 7).
void setModeHookA(Hw* hw, uint8_t value);
void setModeHookB(Hw* hw, uint8_t value);
// Slots 50, 51 (modes 6, 7).
void beforeTransferChange(Hw* hw);
void afterTransferChange(Hw* hw, TransferWord word);

}
