// A packet file as `choice --packet FILE` hands it to the host: the packet source
// reads it (a file without a trailer is the packet), and the host's own program
// loader maps the first two of its files as it maps the loader service and the
// start-up stub. A packet never holds more than the file; an image it loads has
// its entry point inside its own mapping, which the host knows as loaded.
#include "hostkernel/machine/AddonPacket.h"
#include "hostkernel/machine/HostFormat.h"
#include "hostkernel/machine/PacketSource.h"
#include "hostkernel/machine/ProgramImage.h"
#include "hostkernel/posix/HostVirtualMemory.h"
#include "loader/pe/PeFile.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/fuzz/support/MemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace HostKernel;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const quiet = [] {
        hostSetConsoleSink(nullptr);
        return true;
    }();
    (void)quiet;
    if (size > 0x400000)
        return 0;
    setPacketSource(memoryFile(data, size).c_str(), true);
    uint32_t length = 0;
    uint8_t* packet = W32GetAddonAddress(&length);
    fuzzCheck(packet && length <= size);
    AddonDirectory directory;
    if (directory.parse(packet, length)) {
        for (uint32_t i = 0; i < directory.count() && i < 2; ++i) {
            char const* name = directory.entry(i).name;
            uint32_t const entry = loadProgramBytes(name, directory.data(i), directory.entry(i).size);
            if (entry == 0)
                continue;
            PeFile pe;
            fuzzCheck(pe.parse(directory.data(i), directory.entry(i).size) == PeError::none);
            uint32_t const base = entry - pe.entryPoint();
            fuzzCheck(pe.entryPoint() < pe.sizeOfImage() && hostReservationSize(base) >= pe.sizeOfImage());
            LoadedImage image;
            fuzzCheck(findLoadedImage(entry, image));
            // The host keeps its images for life (and their records); the target
            // gives the memory back.
            fuzzCheck(hostRelease(base));
        }
    }
    std::free(packet);
    return 0;
}
