#include "hostkernel/machine/ProgramImage.h"

#include "hostkernel/machine/AddonPacket.h"
#include "hostkernel/machine/HostFormat.h"
#include "hostkernel/machine/KernelAddons.h"
#include "hostkernel/posix/HostThread.h"
#include "hostkernel/posix/HostTls.h"
#include "hostkernel/posix/HostVirtualMemory.h"
#include "loader/pe/DebuggerLine.h"
#include "loader/pe/PeFile.h"
#include "runtime/KernelInterface.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace HostKernel {

namespace {

// Read by the exception report outside the kernel lock; both live as long as the
// host, as the images do.
std::mutex& imagesLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<LoadedImage>& loadedImages()
{
    static auto* images = new std::vector<LoadedImage>;
    return *images;
}

void remember(char const* name, uint32_t base, uint32_t size, uint32_t preferredBase)
{
    LoadedImage image {};
    std::strncpy(image.name, name, sizeof image.name - 1);
    image.base = base;
    image.size = size;
    image.preferredBase = preferredBase;
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(imagesLock());
    loadedImages().push_back(image);
}

uint32_t refuse(char const* name, char const* why)
{
    hostPrint("cannot load %t: %t\n", name, why);
    return 0;
}

}

uint32_t loadProgramBytes(char const* name, uint8_t const* bytes, uint32_t size)
{
    PeFile pe;
    if (PeError error = pe.parse(bytes, size); error != PeError::none)
        return refuse(name, peErrorText(error));
    if (pe.entryPoint() == 0)
        return refuse(name, "no entry point");
    // Every relocation block is checked before any memory is taken.
    PeRelocationCursor relocations(pe);
    PeRelocation relocation;
    while (relocations.next(relocation)) {}
    if (relocations.error() != PeError::none)
        return refuse(name, peErrorText(relocations.error()));

    // Fresh zero-filled pages, readable, writable and executable; they belong to no
    // process and are never freed. The headers are not copied.
    uint32_t base = hostCommit(0, pe.sizeOfImage());
    if (base == 0)
        return refuse(name, "no memory for the image");
    auto* mapped = reinterpret_cast<uint8_t*>(base);
    for (uint32_t i = 0; i < pe.sectionCount(); ++i) {
        PeSection section = pe.section(i);
        if (section.rawSize && section.virtualSize)
            std::memcpy(mapped + section.virtualAddress, bytes + section.rawOffset, section.copySize());
    }
    if (PeError error = pe.applyRelocations(mapped, base - pe.imageBase()); error != PeError::none)
        return refuse(name, peErrorText(error));
    remember(name, base, pe.sizeOfImage(), pe.imageBase());
    char line[debuggerLineCapacity];
    debuggerLine(line, name, base, pe.imageBase());
    hostPrint("%t\n", line);
    return base + pe.entryPoint();
}

uint32_t loadProgramImage(char const* name)
{
    int32_t index = addonReady() ? addonDirectory().find(name) : -1;
    if (index < 0) {
        hostPrint("file not found: %t\n", name);
        setTlsLastError(KernelError::addonFileNotFound);
        return 0;
    }
    AddonDirectory const& files = addonDirectory();
    uint32_t size = files.entry(static_cast<uint32_t>(index)).size;
    uint8_t const* data = files.data(static_cast<uint32_t>(index));
    // A private copy while the image is read.
    std::vector<uint8_t> bytes(data, data + size);
    return loadProgramBytes(name, bytes.data(), size);
}

bool findLoadedImage(uint32_t address, LoadedImage& image)
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(imagesLock());
    for (LoadedImage const& loaded : loadedImages()) {
        if (address >= loaded.base && address - loaded.base < loaded.size) {
            image = loaded;
            return true;
        }
    }
    return false;
}

}
