#pragma once

#include "drivers/ata/AtaDefs.h"

#include <cstdint>

// One ATA command: which registers are written and read back, how its data moves
// and the register image. Every command is a copy of a template its owner keeps.
struct TaskfileRequest {
    uint32_t writeMask; // bit i: register i is written (8-14 before 1-7)
    uint32_t readMask; // registers read back after a good status
    uint32_t errorReadMask; // registers read back after ERR or DF
    uint32_t bytesPerBlock;
    uint32_t blockCount;
    uint32_t blocksPerDrq;
    uint32_t errorFlags; // TaskfileError bits of the last step, 0 = good
    uint8_t* buffer; // PIO data, advanced block by block
    uint8_t* results; // 16 result registers, owned by the template's owner
    uint8_t regs[AtaReg::count16];
    bool usesDma;
};

// A template: the masks, block shape and command; the rest zero.
inline TaskfileRequest taskfileTemplate(uint8_t command, uint32_t writeMask, uint32_t readMask, uint32_t errorReadMask,
                                        uint32_t bytesPerBlock, uint32_t blockCount, uint32_t blocksPerDrq,
                                        bool usesDma, uint8_t* results)
{
    TaskfileRequest request = {};
    request.writeMask = writeMask;
    request.readMask = readMask;
    request.errorReadMask = errorReadMask;
    request.bytesPerBlock = bytesPerBlock;
    request.blockCount = blockCount;
    request.blocksPerDrq = blocksPerDrq;
    request.results = results;
    request.regs[AtaReg::command] = command;
    request.usesDma = usesDma;
    return request;
}
