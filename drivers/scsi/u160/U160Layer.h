#pragma once

// The entry table of the U160 chip layer.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

constexpr uint32_t entryTableVersion = 4;
constexpr uint32_t entrySlots = 41;
constexpr uint32_t entryTableBytes = 4 + 4 * entrySlots;
constexpr uint32_t stubAnswer = 1; // slots 36 to 41

// The module's search gets the supported ids (false keeps them out of it: the
// program then hands the search on at once).
constexpr bool supportedIdsLive = true;
constexpr uint32_t supportedIdPlaces = 62; // 61 used: an id of 0 ends the table
extern ChipLayer::SupportedId const supportedIds[supportedIdPlaces];

extern ChipConfig const defaultConfig;

uint32_t queueIob(IoBlock* block);

}

void u160FillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
