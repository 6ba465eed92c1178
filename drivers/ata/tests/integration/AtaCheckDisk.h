#pragma once

// What atacheck.exe and ahcicheck.exe do alike with a disk the service offers:
// its line, the identify record, and writes in each transfer mode read back.
#include "drivers/ata/tests/integration/AtaCheckShared.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/HeapBuffer.h"
#include "runtime/Mem.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

#include <cstdint>

namespace AtaCheck {

// One whole line at a time, so that other processes' lines do not split it.
inline void line(Ref<String> const& text)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << text->append("\r\n");
}

// Prints the disk's line and reads its identify record into buffer (readCount
// blocks); false when there is no buffer.
inline bool openDisk(IntegrationCheck& checks, Ref<BlockDev> const& disk, Ref<String> const& name,
                     HeapBuffer const& buffer)
{
    line(String::create(diskLead)
             ->append(name)
             ->append(" blocks=")
             ->append(StrConv::str(disk->blockCount()))
             ->append(" flags=")
             ->append(StrConv::str(disk->flags(), 16))
             ->append(" mask=")
             ->append(StrConv::str(disk->flagMask(), 16)));
    checks.check(bool(buffer), "a transfer buffer");
    if (!buffer)
        return false;
    checks.check(disk->read(BlockDev::identifyBlock, 1, buffer.bytes()) == 1, "the identify record is read");
    return true;
}

// pattern: the byte pattern of the disk's image.
inline void writeAndReadBack(IntegrationCheck& checks, Ref<BlockDev> const& disk, uint32_t pattern, uint32_t start,
                             uint32_t count, HeapBuffer const& buffer)
{
    fillWritten(buffer.bytes(), pattern, start, count);
    checks.check(disk->write(start, count, buffer.bytes()) == count, "a write is done whole");
    Mem::fill8(buffer.bytes(), count * blockBytes, 0);
    checks.check(disk->read(start, count, buffer.bytes()) == count
                     && holds(buffer.bytes(), pattern, start, count, true),
                 "the written blocks read back");
}

// The writes in each transfer mode; the disk's options are then as it started.
inline void writeInEachMode(IntegrationCheck& checks, Ref<BlockDev> const& disk, uint32_t pattern,
                            HeapBuffer const& buffer)
{
    uint32_t const started = disk->flags();
    uint32_t const mask = disk->flagMask();
    for (Range const& range : writes) {
        uint32_t const options = modeOptions(range.mode, started, mask, BlockDevOptions::dma,
                                             BlockDevOptions::multipleBlockPio);
        disk->setFlags(options);
        checks.check(disk->flags() == options, "the options change as asked");
        writeAndReadBack(checks, disk, pattern, range.start, range.count, buffer);
    }
    disk->setFlags(started);
}

}
