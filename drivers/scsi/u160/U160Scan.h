#pragma once

// The U160 layer's bus scan: the whole bus for IoBlock function 6, one
// (target, unit) pair for function 19.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Every target is in the scan until the configuration memory says otherwise.
constexpr uint32_t scanMaskAll = 0xFFFF;

void scanStart(AdapterBlock* a, IoBlock* moduleBlock);
void scanSingle(AdapterBlock* a, IoBlock* moduleBlock, uint32_t target, uint32_t unit);

}
