// atacheck.exe: starts the ATA service on the simulated machine, waits for its
// device node and uses every IDE disk it offers through the platform's block
// devices: the identify record, reads, and writes in each transfer mode.
#include "drivers/ata/tests/integration/AtaCheckDisk.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osexec/Binary.h"
#include "runtime/imagestart/ImageEntry.h"

using namespace AtaCheck;

namespace {

constexpr uint32_t nodeLookMs = 20000;
constexpr uint32_t nodeWaitMs = 120000;
constexpr uint32_t wordsPerLine = 8;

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

void useDisk(IntegrationCheck& checks, Ref<BlockDev> const& disk, uint32_t index, Ref<String> const& name)
{
    HeapBuffer buffer(blockBytes, readCount);
    if (!openDisk(checks, disk, name, buffer))
        return;
    printIdentify(name, reinterpret_cast<uint16_t const*>(buffer.bytes()));

    uint32_t const blocks = disk->blockCount();
    checks.check(disk->read(readStart, readCount, buffer.bytes()) == readCount
                     && holds(buffer.bytes(), index + 1, readStart, readCount, false),
                 "600 blocks read as the image holds them");
    checks.check(disk->read(blocks, 1, buffer.bytes()) == 0, "no block past the end is read");
    writeInEachMode(checks, disk, index + 1, buffer);
    if (blocks > lba28Blocks)
        writeAndReadBack(checks, disk, index + 1, highLba, highCount, buffer);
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
