#pragma once

// PeFile: a validating reader of 32-bit PE images (i386 programs and libraries),
// shared by every loader in the tree: the program loader service and the host
// kernel's own loader. Freestanding: no allocation, no library calls; it compiles
// for system images and host code alike.
//
// parse() checks the headers and the section table against the file size and
// SizeOfImage; afterwards every read by RVA is bounded by a mapped section (a
// section with VirtualSize != 0 occupies [VirtualAddress, VirtualAddress +
// VirtualSize); bytes past its raw data read as zero, as they do once mapped).
// The cursors below walk base relocations, imports by name and exports by name
// and stop with an error at the first field that points outside the image.
//
// Typical loader:
//   PeFile pe;
//   if (pe.parse(bytes, size) != PeError::none) fail;
//   reserve pe.sizeOfImage() bytes at base; for each pe.section(i) with
//   virtualSize != 0: make base + virtualAddress .. + virtualSize, copy
//   copySize() bytes from bytes + rawOffset;
//   pe.applyRelocations(base, base - pe.imageBase());
//   PeImportCursor / PeExportTable for linking; entry = base + pe.entryPoint().

#include <cstddef>
#include <cstdint>

enum class PeError : uint32_t {
    none = 0,
    tooSmall, // shorter than a DOS header
    noDosHeader, // no "MZ"
    headerOutsideFile, // the PE header offset or the headers run past the file
    noPeSignature, // no "PE\0\0"
    wrongMachine, // not i386
    notPe32, // optional header magic is not 0x10B
    optionalHeaderTooSmall,
    noSections,
    tooManySections,
    sectionTableOutsideFile,
    sectionOutsideImage, // VirtualAddress + VirtualSize beyond SizeOfImage
    sectionRawOutsideFile, // PointerToRawData + SizeOfRawData beyond the file
    sectionsOverlap, // mapped ranges overlap or are out of order
    entryOutsideImage, // entry point not inside a mapped section
    directoryOutsideImage, // a data directory not inside a mapped section
    relocationBlockTooSmall,
    relocationBlockPastDirectory,
    relocationTargetOutsideImage,
    relocationTypeUnsupported,
    importOutsideImage, // descriptor, lookup table, slot or name outside the image
    importByOrdinal,
    exportOutsideImage,
    emptyImage, // SizeOfImage 0: no address range to load into
};

// A short English text for log lines ("relocation block smaller than 8 bytes").
char const* peErrorText(PeError error);

struct PeSection {
    char name[9]; // up to 8 characters, always terminated
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawOffset;
    uint32_t characteristics;

    bool mapped() const { return virtualSize != 0; }
    bool writable() const { return (characteristics & 0x80000000u) != 0; }
    // Bytes of file data that belong in the mapped section: the raw data, cut to
    // the section's size (raw data is padded to the file alignment).
    uint32_t copySize() const { return rawSize < virtualSize ? rawSize : virtualSize; }
};

class PeFile {
public:
    static constexpr uint32_t sectionHeaderSize = 40;
    static constexpr uint32_t maxSections = 96; // what the format allows
    static constexpr uint32_t directoryExport = 0;
    static constexpr uint32_t directoryImport = 1;
    static constexpr uint32_t directoryBaseRelocation = 5;

    PeFile() = default;

    // Checks and reads the headers and the section table. The bytes must stay
    // valid and unchanged while the PeFile is used.
    PeError parse(uint8_t const* data, uint32_t size);

    uint8_t const* data() const { return m_data; }
    uint32_t size() const { return m_size; }
    uint32_t headerOffset() const { return m_headerOffset; } // the u32 at 0x3C
    uint16_t machine() const { return m_machine; }
    uint16_t characteristics() const { return m_characteristics; }
    bool isLibrary() const { return (m_characteristics & 0x2000) != 0; }
    uint32_t entryPoint() const { return m_entryPoint; } // RVA; 0 for none
    uint32_t imageBase() const { return m_imageBase; }
    uint32_t sizeOfImage() const { return m_sizeOfImage; }
    uint32_t sizeOfHeaders() const { return m_sizeOfHeaders; }
    uint32_t sectionCount() const { return m_sectionCount; }
    PeSection section(uint32_t index) const; // index < sectionCount()
    // Offset of the section table in the file.
    uint32_t sectionTableOffset() const { return m_sectionTableOffset; }
    // Data directory RVA and size; 0, 0 when the header has no such entry.
    uint32_t directoryRva(uint32_t index) const;
    uint32_t directorySize(uint32_t index) const;

    // Whether [rva, rva + length) lies inside one mapped section.
    bool mappedRange(uint32_t rva, uint32_t length) const;
    // Reads at an RVA inside a mapped section; false outside.
    bool readU16(uint32_t rva, uint16_t& value) const;
    bool readU32(uint32_t rva, uint32_t& value) const;
    // A zero-terminated name inside the raw data of one section (at most 4096
    // characters); false when it is outside or not terminated there.
    bool readName(uint32_t rva, char const*& text, uint32_t& length) const;

    // Adds delta to every HIGHLOW target of the base relocations, in memory
    // where RVA r lives at mapped + r. Checks every block and target first and
    // writes nothing when one is bad. No relocation directory: none.
    PeError applyRelocations(uint8_t* mapped, uint32_t delta) const;

private:
    // The mapped section holding rva, or -1.
    int32_t sectionAt(uint32_t rva) const;
    uint8_t byteAt(uint32_t sectionIndex, uint32_t rva) const;

    uint8_t const* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_headerOffset = 0;
    uint16_t m_machine = 0;
    uint16_t m_characteristics = 0;
    uint32_t m_entryPoint = 0;
    uint32_t m_imageBase = 0;
    uint32_t m_sizeOfImage = 0;
    uint32_t m_sizeOfHeaders = 0;
    uint32_t m_sectionCount = 0;
    uint32_t m_sectionTableOffset = 0;
    uint32_t m_directoryCount = 0;
    uint32_t m_directoryOffset = 0;
};

// One base relocation entry: its type (high 4 bits) and the RVA it patches.
struct PeRelocation {
    uint32_t type;
    uint32_t rva;
};

// Walks the base relocation blocks in order. A block smaller than 8 bytes or
// running past the directory, a HIGHLOW target outside the mapped sections and
// any type other than ABSOLUTE (0) and HIGHLOW (3) stop the walk with an error.
// ABSOLUTE entries are skipped.
class PeRelocationCursor {
public:
    explicit PeRelocationCursor(PeFile const& file);
    // False at the end or on an error.
    bool next(PeRelocation& relocation);
    PeError error() const { return m_error; }

private:
    PeFile const& m_file;
    uint32_t m_blockRva = 0; // RVA of the current block
    uint32_t m_remaining = 0; // directory bytes from the current block on
    uint32_t m_page = 0;
    uint32_t m_blockSize = 0;
    uint32_t m_entry = 0; // index of the next entry of the block
    uint32_t m_entryCount = 0;
    bool m_inBlock = false;
    PeError m_error = PeError::none;
};

struct PeImportLibrary {
    char const* name;
    uint32_t nameLength;
    uint32_t lookupRva; // OriginalFirstThunk, or FirstThunk when that is 0
    uint32_t slotRva; // FirstThunk: the import slots the loader fills
};

struct PeImportName {
    char const* name;
    uint32_t nameLength;
    uint32_t slotRva; // where the symbol's address goes
};

// Walks the import descriptors up to the one whose Name is 0.
class PeImportCursor {
public:
    explicit PeImportCursor(PeFile const& file);
    bool next(PeImportLibrary& library);
    PeError error() const { return m_error; }

private:
    PeFile const& m_file;
    uint32_t m_descriptorRva = 0;
    bool m_done = false;
    PeError m_error = PeError::none;
};

// Walks the names imported from one library, up to the entry whose low 31 bits
// are 0. An entry with bit 31 set (import by ordinal) is an error: images of
// this system import by name only.
class PeImportNameCursor {
public:
    PeImportNameCursor(PeFile const& file, PeImportLibrary const& library);
    bool next(PeImportName& name);
    PeError error() const { return m_error; }

private:
    PeFile const& m_file;
    uint32_t m_lookupRva;
    uint32_t m_slotRva;
    uint32_t m_index = 0;
    bool m_done = false;
    PeError m_error = PeError::none;
};

struct PeExport {
    char const* name;
    uint32_t nameLength;
    uint32_t rva;
};

// The exports by name. open() checks the directory and its three arrays; at()
// checks the entry it reads.
class PeExportTable {
public:
    explicit PeExportTable(PeFile const& file)
        : m_file(file)
    {
    }
    PeError open();
    // The image's own export name ("" when the image exports nothing).
    char const* name() const { return m_name; }
    uint32_t nameLength() const { return m_nameLength; }
    uint32_t count() const { return m_count; }
    PeError at(uint32_t index, PeExport& entry) const;

private:
    PeFile const& m_file;
    char const* m_name = "";
    uint32_t m_nameLength = 0;
    uint32_t m_count = 0;
    uint32_t m_functionCount = 0;
    uint32_t m_functionsRva = 0;
    uint32_t m_namesRva = 0;
    uint32_t m_ordinalsRva = 0;
};
