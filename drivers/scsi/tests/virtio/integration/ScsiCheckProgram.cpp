// scsicheck.exe: starts the SCSI module's test service over the virtio SCSI
// controller, waits for its device node and uses every disk it offers: the
// description, reads (one reaching past the end), a write and its read-back.
#include "drivers/scsi/tests/virtio/integration/ScsiCheckShared.h"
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

using namespace ScsiCheck;

namespace {

constexpr uint32_t nodeLookMs = 20000;
constexpr uint32_t nodeWaitMs = 120000;
constexpr uint32_t bufferBlocks = writeCount > readCount ? writeCount : readCount;

// One whole line at a time, so that other processes' lines do not split it.
void line(Ref<String> const& text)
{
    if (Ref<CharPrinter> printer = StdIO::stdOutPrinter())
        printer << text->append("\r\n");
}

// Whether count blocks of size bytes from start hold the image's bytes (or, written, the program's).
bool holds(uint8_t const* bytes, uint32_t disk, uint32_t start, uint32_t count, uint32_t size, bool written)
{
    uint32_t const first = start * size;
    for (uint32_t i = 0; i < count * size; ++i) {
        if (bytes[i] != (written ? writtenByte(disk, first + i) : imageByte(disk, first + i)))
            return false;
    }
    return true;
}

void useDisk(IntegrationCheck& checks, Ref<BlockDev> const& disk, uint32_t target, Ref<String> const& name)
{
    uint32_t const id = target + 1;
    uint32_t const size = disk->blockSize();
    uint32_t const blocks = disk->blockCount();
    line(String::create(diskLead)
             ->append(name)
             ->append(" blocks=")
             ->append(StrConv::str(blocks))
             ->append(" size=")
             ->append(StrConv::str(size)));
    for (uint32_t i = 0; i < BlockDev::descriptionCount; ++i) {
        Ref<String> text = disk->description(i);
        line(String::create(descriptionLead)
                 ->append(name)
                 ->append(" ")
                 ->append(StrConv::str(i))
                 ->append(" ")
                 ->append(text ? text : String::create("")));
    }
    HeapBuffer buffer(size, bufferBlocks);
    checks.check(size != 0 && blocks > tailOffset && bool(buffer), "a disk with blocks and a buffer for them");
    if (size == 0 || blocks <= tailOffset || !buffer)
        return;

    checks.check(disk->read(readStart, readCount, buffer.bytes()) == readCount
                     && holds(buffer.bytes(), id, readStart, readCount, size, false),
                 "blocks read as the image holds them");
    Mem::fill8(buffer.bytes(), buffer.size(), 0);
    uint32_t const tailStart = blocks - tailOffset;
    checks.check(disk->read(tailStart, tailAsked, buffer.bytes()) == tailOffset
                     && holds(buffer.bytes(), id, tailStart, tailOffset, size, false),
                 "a read reaching past the end gives the blocks up to it");
    checks.check(disk->read(blocks, 1, buffer.bytes()) == 0, "no block past the end is read");

    for (uint32_t i = 0; i < writeCount * size; ++i)
        buffer.bytes()[i] = writtenByte(id, writeStart * size + i);
    uint32_t const written = disk->write(writeStart, writeCount, buffer.bytes());
    line(String::create(diskLead)->append(name)->append(" written=")->append(StrConv::str(written)));
    Mem::fill8(buffer.bytes(), buffer.size(), 0);
    checks.check(disk->read(writeStart, writeCount, buffer.bytes()) == writeCount
                     && holds(buffer.bytes(), id, writeStart, writeCount, size, written == writeCount),
                 "the blocks read back as written, or unchanged where the write was refused");
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("scsicheck");
    checks.check(Binary::create(String::create("scsisrv.virtio.srv")) != 0, "the SCSI test service starts");
    Ref<DeviceClient> node = DeviceClient::create(DriveNames::deviceNode(DriveNames::scsiBus, 0), nodeLookMs);
    checks.check(node && node->wait(nodeWaitMs), "its device node SCSI0 is engaged");
    for (uint32_t target = 0; target < targets; ++target) {
        Ref<String> name = DriveNames::scsiDisk(0, target, 0);
        Ref<BlockDev> disk = BlockDev::create(name);
        if (!disk) {
            line(String::create(diskLead)->append(name)->append(" absent"));
            continue;
        }
        useDisk(checks, disk, target, name);
    }
    return checks.finish();
}
