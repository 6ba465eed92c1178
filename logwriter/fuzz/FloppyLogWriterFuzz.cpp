// Writes a log onto hostile floppies. The input is the floppy's bytes from block 0
// on, the parameters read from its end: the device size and repeat flag (as the
// FAT volume targets read them), then the number of bytes the log gets, and whether
// the writer first looks for the name. Some blocks may fail to read or write.
// Whatever the floppy holds, the writer stays on the device; a log it reports
// closed whole reads back with its bytes from a fresh look at the floppy.
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/fat/fuzz/support/FatFuzzDevice.h"
#include "copyengine/image/fuzz/support/FuzzSupport.h"
#include "logwriter/FloppyLogWriter.h"
#include "runtime/fuzz/support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A 1.44 MB floppy.
constexpr uint32_t maxBlocks = 2880;
constexpr char const* deviceName = "/dev/floppy/0";
constexpr char const* name11 = "KORVX001LOG";

uint8_t logByte(uint32_t i)
{
    return uint8_t('a' + i % 26);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    imagetest::startFuzzing();
    fatfuzz::Parameters parameters(data, size);
    Ref<MemoryBlockDev> device = fatfuzz::device(data, size, parameters, maxBlocks);
    uint32_t const length = parameters.next(2) % 0x2000;
    uint32_t const flags = parameters.next(1);
    uint32_t const failing = parameters.next(2);
    if (failing & 0x8000)
        device->failReadOf((failing & 0x7FFF) % device->blockCount());
    registerTestDevice(deviceName, Ref<BlockDev>(device));

    bool closedWhole = false;
    {
        FloppyLogWriter writer;
        if (writer.logFloppyOpen(String::create(deviceName))) {
            if ((flags & 1) && writer.logFloppyFindName(name11)) {
                fuzzCheck(!writer.logFloppyPutByte('x')
                          && writer.logFloppyLastError() == FloppyLogWriter::notOpenForWriting);
                fuzzCheck(writer.logFloppyClose());
            }
            if (writer.logFloppyCreate(name11)) {
                bool full = false;
                for (uint32_t i = 0; i < length && !full; ++i)
                    full = !writer.logFloppyPutByte(logByte(i));
                closedWhole = writer.logFloppyClose() && !full;
            }
        }
        writer.logFloppyFree();
    }
    if (closedWhole && !(failing & 0x8000)) {
        Ref<FATVolume> volume = FATVolume::create(Ref<BlockDev>(device));
        fuzzCheck(bool(volume));
        Ref<FatFile> file = volume->openFile(FloppyLogWriter::dottedName(name11), 0);
        fuzzCheck(file && file->getSize() == length);
        std::vector<uint8_t> bytes(length + 1);
        fuzzCheck(file->read(bytes.data(), length + 1) == length);
        for (uint32_t i = 0; i < length; ++i)
            fuzzCheck(bytes[i] == logByte(i));
    }
    clearTestDevices();
    return 0;
}
