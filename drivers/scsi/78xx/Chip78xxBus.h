#pragma once

// The 78xx layer on the SCSI bus: message phases, transfer negotiation (WDTR
// and SDTR), the bus scan that fills the present map, the serial configuration
// memory, the settings the adapter's BIOS left, and the termination sense.

#include "drivers/scsi/78xx/Chip78xxModes.h"

namespace Chip78xx {

// Transfer rates: a period factor below this sets a target's fast bit.
constexpr uint8_t fastPeriodBelow = 25;
constexpr uint8_t slowestSyncPeriod = 68; // above it a target's SDTR is answered asynchronous
constexpr uint8_t offsetNarrow = 15;
constexpr uint8_t offsetWide = 8;

// Period factor of an SDTR to the setting's rate code.
uint8_t rateCodeForPeriod(uint8_t period);
// The period factor we offer a target for its wanted rate code.
uint8_t offeredPeriod(TargetSettings const& s);

// Waits for REQ; the phase, or 0xFF when the bus went free or nothing came.
uint8_t waitPhase(Hw* hw);
void sendMessage(Hw* hw, Req* r, uint32_t count);
// false when the target broke off (a parity error message was sent).
bool receiveExtended(Hw* hw, Req* r, uint32_t count);
void startWide(Hw* hw, Req* r);
void startSync(Hw* hw, Req* r, uint8_t offset);
void setAsyncNarrow(Hw* hw, uint8_t target);
// Sequencer codes 0x00 and 0x70.
void negotiationDue(Hw* hw, Req* r);
void extendedMessageIn(Hw* hw, Req* r);

void senseTermination(Hw* hw);
// 0 when a valid block was decoded, 1 when none was found.
uint32_t readConfigMemory(AdapterBlock* a);
bool biosSettingsPresent(AdapterBlock* a);
void takeBiosSettings(AdapterBlock* a);

// The bus scan of IoBlock function 6.
void scanStart(AdapterBlock* a, IoBlock* moduleBlock);
uint32_t scanStep(IoBlock* own);

}
