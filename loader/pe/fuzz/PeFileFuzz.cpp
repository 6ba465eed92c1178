// Any bytes through PeFile: parse, every cursor, and relocation into a flat
// mapping of the image when it is small enough.
#include "loader/pe/PeFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Returns 0 on each path, so a failure shows up only as a crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The 1 MiB cap also keeps the narrowing to uint32_t below lossless.
    if (size > 0x100000)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    PeFile pe;
    if (pe.parse(bytes.data(), uint32_t(bytes.size())) != PeError::none)
        return 0;
    PeRelocationCursor relocations(pe);
    PeRelocation relocation;
    while (relocations.next(relocation)) {}
    PeImportCursor libraries(pe);
    PeImportLibrary library;
    while (libraries.next(library)) {
        PeImportNameCursor names(pe, library);
        PeImportName name;
        while (names.next(name)) {}
    }
    PeExportTable exports(pe);
    if (exports.open() == PeError::none) {
        // count() comes from the input, so the cap bounds the work.
        for (uint32_t i = 0; i < exports.count() && i < 4096; ++i) {
            PeExport entry;
            exports.at(i, entry);
        }
    }
    // SizeOfImage is independent of the input's length: a tiny file may claim gigabytes, hence the
    // 4 MiB limit before allocating.
    if (pe.sizeOfImage() <= 0x400000) {
        std::vector<uint8_t> memory(pe.sizeOfImage());
        pe.applyRelocations(memory.data(), 0x1000);
    }
    return 0;
}
