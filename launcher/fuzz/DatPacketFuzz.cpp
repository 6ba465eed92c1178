// Any bytes as the executable with appended packets and as a packet file: the
// trailer and directory walk, the header checks and every item read, also as
// an icon and as a bitmap.
#include "launcher/DatPacket.h"
#include "platform/packetformat/PacketFormat.h"
#include "runtime/fuzz/support/MemoryFile.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string path = memoryFile(data, size);
    datUseExecutable(path.c_str());
    for (uint32_t tag : { PacketFormat::chooserTag, PacketFormat::addonTag })
        exeHasPacket(tag);
    int handle = datOpen(path.c_str(), true, PacketFormat::chooserTag);
    if (handle != datInvalidHandle) {
        std::vector<DatEntry> directory = datReadDirectory(handle);
        for (DatEntry const& entry : directory) {
            datReadItem(handle, entry.id, directory);
            datLastError();
            for (uint32_t size : { 16u, 32u, 48u })
                datLoadIcon(handle, entry.id, size);
            datLoadBitmap(handle, entry.id);
            datLastError();
        }
        datGetString(handle, 10000);
        datLastError();
        datClose(handle);
    }
    datLastError();
    return 0;
}
