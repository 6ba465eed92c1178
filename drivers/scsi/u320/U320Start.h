#pragma once

// The adapter start, the chip's re-initialization and the SCSI bus reset.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

enum StartResult : uint8_t {
    Started = 0,
    StartLoadFailed = 1,
    StartBusUnsettled = 2,
    StartBusStuck = 3,
    StartHostErrors = 4,
};

enum : uint16_t {
    Flag2PciOptionForced = 0x0800,
    Flag2PciOption = 0x0100,
    Flag2BusStuck = 0x1000,
    Flag2KeepTransferTable = 0x4000,
    StateBiosData = 0x0040,
    HardwareStateRestarted = 0x0001,
    TargetFlagRenegotiateAfterReset = 0x0004,
};

constexpr uint32_t busStateBudget = 8000;
constexpr uint32_t resetPulseMicroseconds = 50;
constexpr uint32_t resetRecoveryMicroseconds = 1000;
constexpr uint32_t busPassMicroseconds = 500;
constexpr uint32_t settleLongMicroseconds = 30000;
constexpr uint32_t settleShortMicroseconds = 4000;
constexpr uint32_t tableC5Entries = 20;

// The host-interface error conditions: their interrupt status bits, and the
// latched bits of the high window (mode 0x44) that a write of them clears.
constexpr uint8_t hostErrorBits = InterruptHostError | InterruptDmaError;
enum : uint8_t { HostErrors19A = 0x08, HostErrors19B = 0x20, HostErrors19D = 0xE0 };
// The two data channels' register modes.
constexpr uint8_t dataChannelModes[] = { ModeChannel0, ModeChannel1 };
// The DMA engines' status registers (mode 0x44) and the data channels each
// names: a channel is stopped before its engine's status is cleared.
struct DmaEngineStop {
    uint8_t mode;
    uint32_t reg;
};
struct DmaEngine {
    uint32_t status;
    DmaEngineStop stops[2];
    uint32_t stopCount;
};
constexpr DmaEngine dmaEngines[] = {
    { RegDmaStatus + 0, { { ModeChannel0, RegChannelControl } }, 1 },
    { RegDmaStatus + 1, { { ModeChannel1, RegChannelControl } }, 1 },
    { RegDmaStatus + 2, { { ModeChannel0, RegChannelClearAD }, { ModeChannel1, RegChannelClearAD } }, 2 },
    { RegDmaStatus + 3, { { ModeChannel2, RegChannelClearAD } }, 1 },
};
// The status registers without channels.
constexpr uint32_t dmaStatusOthers[] = { RegDmaStatus + 4, RegDmaStatus + 6, RegDmaStatus + 7 };
// Stops a data channel (bounded wait); the mode is left at the channel's.
void stopEngine(Chip const& chip, uint8_t mode, uint32_t reg);
// Written to high-window register 0x107 (mode 0x44) after a chip reset.
constexpr uint8_t host107Reset = 0xF9;

uint8_t startAdapter(Chip const& chip);
uint8_t clearHostErrors(Chip const& chip);
void setupScsiSide(Chip const& chip);
void reinitChip(Chip const& chip);
uint8_t waitBusState(Chip const& chip);
uint8_t resetScsiBus(Chip const& chip);
uint8_t checkBusStuck(Chip const& chip);
// Bus events that keep coming restart the quiet count; the wait gives up
// after the layer's usual bound of waiting beyond the quiet passes.
void waitBusQuiet(Chip const& chip);
constexpr uint32_t waitBusQuietExtraPasses = sequencerWaitDelays * sequencerWaitMicroseconds / busPassMicroseconds;
// Register 0x4B (mode 0x33) bit: the chip saw a SCSI bus reset.
constexpr uint8_t resetSeenByChip = 0x08;
void handleResetSeen(Chip const& chip);
void busResetFunction(Chip const& chip, IoRequest* r);
// The target a bus reset found on the bus, in the request's sense-address
// field; this value when none.
constexpr uint32_t noTargetRecorded = 0xFFFFFFFF;
uint8_t collectDmaErrors(Chip const& chip);

}
