// atacheck.exe: starts the ATA service on the simulated machine, waits for its
// device node and uses every IDE disk it offers through the platform's block
// devices: the identify record, reads, and writes in each transfer mode.
#include "drivers/ata/tests/integration/AtaCheckShared.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osexec/Binary.h"
#include "runtime/HeapBuffer.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

using namespace AtaCheck;

namespace {

constexpr uint32_t nodeLookMs = 20000;
constexpr uint32_t nodeWaitMs = 120000;
constexpr uint32_t wordsPerLine = 8;

// One whole line at a time, so that other processes' lines do not split it.
void line(Ref<String> const& text)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << text->append("\r\n");
}

Ref<String> hex4(uint16_t value)
{
    static char const digits[] = "0123456789abcdef";
    char text[5] = { digits[value >> 12], digits[(value >> 8) & 15], digits[(value >> 4) & 15], digits[value & 15], 0 };
    return String::create(text);
}

void printIdentify(Ref<String> const& name, uint16_t const* words)
{
    for (uint32_t row = 0; row < 256; row += wordsPerLine) {
        Ref<String> text = String::create(identifyLead)->append(name)->append(" ");
        for (uint32_t i = 0; i < wordsPerLine; ++i)
            text = text->append(hex4(words[row + i]))->append(i + 1 < wordsPerLine ? " " : "");
        line(text);
    }
}

void writeAndReadBack(IntegrationCheck& checks, Ref<BlockDev> const& disk, uint32_t index, uint32_t start,
                      uint32_t count, HeapBuffer& buffer)
{
    fillWritten(buffer.bytes(), index + 1, start, count);
    checks.check(disk->write(start, count, buffer.bytes()) == count, "a write is done whole");
    Mem::fill8(buffer.bytes(), count * blockBytes, 0);
    checks.check(disk->read(start, count, buffer.bytes()) == count
                     && holds(buffer.bytes(), index + 1, start, count, true),
                 "the written blocks read back");
}

void useDisk(IntegrationCheck& checks, Ref<BlockDev> const& disk, uint32_t index, Ref<String> const& name)
{
    uint32_t const blocks = disk->blockCount();
    uint32_t const started = disk->flags();
    line(String::create(diskLead)
             ->append(name)
             ->append(" blocks=")
             ->append(StrConv::str(blocks))
             ->append(" flags=")
             ->append(StrConv::str(started, 16))
             ->append(" mask=")
             ->append(StrConv::str(disk->flagMask(), 16)));
    HeapBuffer buffer(blockBytes, readCount);
    checks.check(bool(buffer), "a transfer buffer");
    if (!buffer)
        return;
    checks.check(disk->read(BlockDev::identifyBlock, 1, buffer.bytes()) == 1, "the identify record is read");
    printIdentify(name, reinterpret_cast<uint16_t const*>(buffer.bytes()));

    checks.check(disk->read(readStart, readCount, buffer.bytes()) == readCount
                     && holds(buffer.bytes(), index + 1, readStart, readCount, false),
                 "600 blocks read as the image holds them");
    checks.check(disk->read(blocks, 1, buffer.bytes()) == 0, "no block past the end is read");

    uint32_t const mask = disk->flagMask();
    for (Range const& range : writes) {
        uint32_t const options = modeOptions(range.mode, started, mask, BlockDevOptions::dma,
                                             BlockDevOptions::multipleBlockPio);
        disk->setFlags(options);
        checks.check(disk->flags() == options, "the options change as asked");
        writeAndReadBack(checks, disk, index, range.start, range.count, buffer);
    }
    disk->setFlags(started);
    if (blocks > lba28Blocks)
        writeAndReadBack(checks, disk, index, highLba, highCount, buffer);
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("atacheck");
    checks.check(Binary::create(String::create("ata_srv.srv")) != 0, "the ATA service starts");
    Ref<DeviceClient> node = DeviceClient::create(DriveNames::deviceNode(DriveNames::ideBus, 0), nodeLookMs);
    checks.check(node && node->wait(nodeWaitMs), "its device node IDE0 is engaged");
    for (uint32_t i = 0; i < names; ++i) {
        Ref<String> name = DriveNames::ideDisk(0, i / 2, i % 2);
        Ref<BlockDev> disk = BlockDev::create(name);
        if (!disk) {
            line(String::create(diskLead)->append(name)->append(" absent"));
            continue;
        }
        useDisk(checks, disk, i, name);
    }
    return checks.finish();
}
