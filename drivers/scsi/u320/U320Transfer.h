#pragma once

// The per-target transfer settings: the chip's transfer table and the marks
// that make a target's next command renegotiate.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

enum : uint8_t {
    PeriodFastest = 0x08,
    PeriodAsync = 0x32,
    OptionUnits = 0x01, // information units
    OptionDoubleTransition = 0x02,
    OptionQuickArbitration = 0x04,
    OffsetLargest = 0xFE,
    OptionPrecomp = 0x80,
    OptionsEarlyMask = 0x07,
    OptionsMask = 0x47,
    OptionEarlyFast = 0x08,
    PeriodEarlyFastest = 7,
    SettingsWide = 0x01,
    DriverOptionsOwnAnnex = 0x80,
    DriverOptionsPrecomp = 0x07,
    AnnexBase = 0x40,
    AnnexBytes = 4,
};

enum : uint16_t {
    TargetFlagRenegotiate = 0x0010,
    TargetFlagScanHold = 0x0008,
    TargetFlagSettingsChange = 0x0080, // a settings or transfer-mode change pending
};

void writeTransferSettings(Chip const& chip, uint8_t target, TransferSettings* s);
void writeTransferAnnex(Chip const& chip, uint8_t target, TransferSettings* s);
void resetTransferTable(Chip const& chip);
void dropPacketizedMode(Chip const& chip, uint8_t target);
void resetTargetToAsync(Chip const& chip, uint8_t target);
void setTransferSettings(Chip const& chip, uint8_t target, TransferSettings* s);
void scheduleRenegotiation(Chip const& chip, uint8_t target);
void negotiationComplete(TargetSettings* r);
void renegotiateAll(Chip const& chip);

// A target's probe by the scan: held at its chip settings while it is probed
// (1, and nothing changes, while a request of the target runs).
uint8_t beginTargetScan(Chip const& chip, TargetHwRecord* t);
uint8_t endTargetScan(Chip const& chip, TargetHwRecord* t);

bool wideWanted(TargetSettings const& r);
bool synchronousWanted(TargetSettings const& r);
bool doubleTransitionWanted(TargetSettings const& r);

}
