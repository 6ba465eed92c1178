#pragma once

// The 78xx chip layer's entry table and the entries its own routines call.

#include "drivers/scsi/78xx/Chip78xxBlocks.h"

namespace Chip78xx {

constexpr bool supportedIdsLive = true; // a boot copy from a disk on the 78xx model passes
extern ChipLayer::SupportedId const supportedIds[supportedIdCount];

extern ChipConfig const defaultConfig;

uint32_t queueIob(IoBlock* block);
uint32_t irqPending(ChipHandle adapter);
uint32_t handleIrq(ChipHandle adapter);

}

void chip78xxFillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
