/*
 * Checks a PE32 image for i386 held in memory and reads its sections, relocations, imports and
 * exports by relative virtual address (RVA). parse() comes first: it validates the headers and
 * keeps a pointer to the caller's bytes, so these must outlive the PeFile and the names taken from
 * it. Later reads find the section that holds an address and take its bytes from the file, or zero
 * past the section's file data. The cursors walk tables that parse() has not checked inside, so
 * they validate each entry as they reach it and stop at the first error.
 */
#include "loader/pe/PeFile.h"

#include "runtime/ByteOrder.h"

namespace {

// Header field offsets, relative to the "PE\0\0" signature.
constexpr uint32_t fileHeaderMachine = 4;
constexpr uint32_t fileHeaderSectionCount = 6;
constexpr uint32_t fileHeaderOptionalSize = 20;
constexpr uint32_t fileHeaderCharacteristics = 22;
// The signature takes 4 bytes and the file header 20. The optional offsets below already include
// these 24.
constexpr uint32_t optionalHeader = 24;
constexpr uint32_t optionalMagic = 24;
constexpr uint32_t optionalEntryPoint = 40;
constexpr uint32_t optionalImageBase = 52;
constexpr uint32_t optionalSizeOfImage = 80;
constexpr uint32_t optionalSizeOfHeaders = 84;
// The last field of the fixed part: it ends at 120, which is 24 + 96, where the directories begin.
constexpr uint32_t optionalDirectoryCount = 116;
constexpr uint32_t optionalDirectories = 120;
// The optional header up to NumberOfRvaAndSizes and the directories after it.
constexpr uint32_t optionalFixedSize = 96;
constexpr uint32_t directoryEntrySize = 8;
constexpr uint32_t maxDirectories = 16;

constexpr uint16_t machineI386 = 0x14C;
constexpr uint16_t magicPe32 = 0x10B;
// Longest accepted name without its terminator; it bounds the scan for the terminating zero.
constexpr uint32_t maxNameLength = 4096;

// Absolute entries are padding and change nothing; a high-low entry adds the load offset to a
// whole 32-bit word.
constexpr uint32_t relocationAbsolute = 0;
constexpr uint32_t relocationHighLow = 3;

using ByteOrder::readLe16;
using ByteOrder::readLe32;

// Whether length bytes from start end within limit. Subtracting instead of adding avoids overflow:
// start 0x1800 with length 0x1000 fails for limit 0x2000, since only 0x800 bytes are left. An
// empty range exactly at the limit fits.
bool fits(uint64_t start, uint64_t length, uint64_t limit)
{
    return start <= limit && length <= limit - start;
}

}

char const* peErrorText(PeError error)
{
    // Without a default case, a compiler that warns about unhandled enumerators can point out a
    // new error that has no text. The return after the switch serves values outside the
    // enumeration.
    switch (error) {
    case PeError::none:
        return "no error";
    case PeError::tooSmall:
        return "file too small for a PE image";
    case PeError::noDosHeader:
        return "no MZ header";
    case PeError::headerOutsideFile:
        return "PE headers outside the file";
    case PeError::noPeSignature:
        return "no PE signature";
    case PeError::wrongMachine:
        return "not an i386 image";
    case PeError::notPe32:
        return "not a PE32 optional header";
    case PeError::optionalHeaderTooSmall:
        return "optional header too small";
    case PeError::noSections:
        return "no sections";
    case PeError::tooManySections:
        return "more sections than the format allows";
    case PeError::sectionTableOutsideFile:
        return "section table outside the file";
    case PeError::sectionOutsideImage:
        return "section outside SizeOfImage";
    case PeError::sectionRawOutsideFile:
        return "section raw data outside the file";
    case PeError::sectionsOverlap:
        return "sections overlap or are out of order";
    case PeError::entryOutsideImage:
        return "entry point outside the sections";
    case PeError::directoryOutsideImage:
        return "data directory outside the sections";
    case PeError::relocationBlockTooSmall:
        return "relocation block smaller than 8 bytes";
    case PeError::relocationBlockPastDirectory:
        return "relocation block runs past the directory";
    case PeError::relocationTargetOutsideImage:
        return "relocation target outside the sections";
    case PeError::relocationTypeUnsupported:
        return "unsupported relocation type";
    case PeError::importOutsideImage:
        return "import table outside the sections";
    case PeError::importByOrdinal:
        return "import by ordinal";
    case PeError::exportOutsideImage:
        return "export table outside the sections";
    case PeError::emptyImage:
        return "SizeOfImage is 0";
    }
    return "unknown PE error";
}

// Each check makes the next read possible, so their order matters. On any error the object is left
// in its empty state, without sections or directories, even if it held an image before.
PeError PeFile::parse(uint8_t const* data, uint32_t size)
{
    *this = PeFile();
    // 64 bytes cover the DOS header, whose last field, at 0x3C, is the offset of the PE signature
    // read below.
    if (!data || size < 64)
        return PeError::tooSmall;
    if (data[0] != 'M' || data[1] != 'Z')
        return PeError::noDosHeader;
    uint32_t header = readLe32(data + 0x3C);
    if (!fits(header, optionalHeader, size))
        return PeError::headerOutsideFile;
    uint8_t const* pe = data + header;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
        return PeError::noPeSignature;
    if (readLe16(pe + fileHeaderMachine) != machineI386)
        return PeError::wrongMachine;
    uint32_t optionalSize = readLe16(pe + fileHeaderOptionalSize);
    // From here on, every fixed field up to the directory count lies within the optional header.
    if (optionalSize < optionalFixedSize)
        return PeError::optionalHeaderTooSmall;
    if (!fits(uint64_t(header) + optionalHeader, optionalSize, size))
        return PeError::headerOutsideFile;
    if (readLe16(pe + optionalMagic) != magicPe32)
        return PeError::notPe32;

    uint32_t sectionCount = readLe16(pe + fileHeaderSectionCount);
    if (sectionCount == 0)
        return PeError::noSections;
    if (sectionCount > maxSections)
        return PeError::tooManySections;
    // The section table follows the optional header at its declared size, not at a fixed place.
    // The 64-bit sum cannot wrap, and once it fits the file it can be narrowed to 32 bits.
    uint64_t tableOffset = uint64_t(header) + optionalHeader + optionalSize;
    if (!fits(tableOffset, uint64_t(sectionCount) * sectionHeaderSize, size))
        return PeError::sectionTableOutsideFile;

    uint32_t directoryCount = readLe32(pe + optionalDirectoryCount);
    // The declared count is cut to what the header has room for: an optional header of 224 bytes
    // holds (224 - 96) / 8 = 16 directories. Without this, directory reads could run into the
    // section table or past the file.
    uint32_t directoriesInHeader = (optionalSize - optionalFixedSize) / directoryEntrySize;
    if (directoryCount > directoriesInHeader)
        directoryCount = directoriesInHeader;
    if (directoryCount > maxDirectories)
        directoryCount = maxDirectories;

    // The fields are set before the remaining checks because section(), sectionAt() and
    // directoryRva() work from them. A failure below clears them again.
    m_data = data;
    m_size = size;
    m_headerOffset = header;
    m_machine = machineI386;
    m_characteristics = readLe16(pe + fileHeaderCharacteristics);
    m_entryPoint = readLe32(pe + optionalEntryPoint);
    m_imageBase = readLe32(pe + optionalImageBase);
    m_sizeOfImage = readLe32(pe + optionalSizeOfImage);
    m_sizeOfHeaders = readLe32(pe + optionalSizeOfHeaders);
    m_sectionCount = sectionCount;
    m_sectionTableOffset = static_cast<uint32_t>(tableOffset);
    m_directoryCount = directoryCount;
    m_directoryOffset = header + optionalDirectories;

    // A loaded image spans [base, base + SizeOfImage): an empty one has no range.
    PeError result = m_sizeOfImage == 0 ? PeError::emptyImage : PeError::none;
    // Mapped sections must come in ascending order without overlap; they may touch. After a
    // section at 0x1000 of size 0x1800, the next may start at 0x2800 but not at 0x2000.
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < sectionCount && result == PeError::none; ++i) {
        PeSection s = section(i);
        // File data is checked even for a section that is not mapped. With a raw size of 0 the raw
        // offset is ignored.
        if (s.rawSize != 0 && !fits(s.rawOffset, s.rawSize, size))
            result = PeError::sectionRawOutsideFile;
        else if (!s.mapped())
            continue;
        else if (!fits(s.virtualAddress, s.virtualSize, m_sizeOfImage))
            result = PeError::sectionOutsideImage;
        else if (s.virtualAddress < previousEnd)
            result = PeError::sectionsOverlap;
        else
            previousEnd = uint64_t(s.virtualAddress) + s.virtualSize;
    }
    // An entry point of 0 means the image has none and is accepted.
    if (result == PeError::none && m_entryPoint != 0 && sectionAt(m_entryPoint) < 0)
        result = PeError::entryOutsideImage;
    uint32_t const checked[] = { directoryExport, directoryImport, directoryBaseRelocation };
    for (uint32_t index : checked) {
        if (result != PeError::none)
            break;
        uint32_t rva = directoryRva(index);
        // A directory with an address but size 0 is checked as one byte, so its start must still
        // lie in a section. The whole directory must fit in a single section.
        if (rva != 0 && !mappedRange(rva, directorySize(index) ? directorySize(index) : 1))
            result = PeError::directoryOutsideImage;
    }
    if (result != PeError::none)
        *this = PeFile();
    return result;
}

PeSection PeFile::section(uint32_t index) const
{
    // An index past the table gives an all-zero section rather than an error.
    PeSection s {};
    if (index >= m_sectionCount)
        return s;
    uint8_t const* raw = m_data + m_sectionTableOffset + index * sectionHeaderSize;
    for (uint32_t k = 0; k < 8; ++k)
        s.name[k] = static_cast<char>(raw[k]);
    // The name field is not terminated when all 8 characters are used, so the copy has a ninth for
    // the zero.
    s.name[8] = 0;
    s.virtualSize = readLe32(raw + 8);
    s.virtualAddress = readLe32(raw + 12);
    s.rawSize = readLe32(raw + 16);
    s.rawOffset = readLe32(raw + 20);
    s.characteristics = readLe32(raw + 36);
    return s;
}

// Answers 0 for a directory the header does not have, which callers treat the same as an absent
// one.
uint32_t PeFile::directoryRva(uint32_t index) const
{
    if (index >= m_directoryCount)
        return 0;
    return readLe32(m_data + m_directoryOffset + index * directoryEntrySize);
}

uint32_t PeFile::directorySize(uint32_t index) const
{
    if (index >= m_directoryCount)
        return 0;
    return readLe32(m_data + m_directoryOffset + index * directoryEntrySize + 4);
}

// Index of the mapped section that holds rva, or -1, which includes the gaps between sections and
// the headers. Testing the lower bound first keeps the subtraction from wrapping.
int32_t PeFile::sectionAt(uint32_t rva) const
{
    for (uint32_t i = 0; i < m_sectionCount; ++i) {
        PeSection s = section(i);
        if (s.mapped() && rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualSize)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The whole range must lie in the one section that holds its first byte; a range that runs on into
// an adjacent section is refused.
bool PeFile::mappedRange(uint32_t rva, uint32_t length) const
{
    int32_t index = sectionAt(rva);
    if (index < 0)
        return false;
    PeSection s = section(static_cast<uint32_t>(index));
    return fits(rva - s.virtualAddress, length, s.virtualSize);
}

// Expects an rva inside the given section. Bytes past the section's file data read as 0, as they
// do in the loaded image.
uint8_t PeFile::byteAt(uint32_t sectionIndex, uint32_t rva) const
{
    PeSection s = section(sectionIndex);
    uint32_t offset = rva - s.virtualAddress;
    return offset < s.copySize() ? m_data[s.rawOffset + offset] : 0;
}

bool PeFile::readU16(uint32_t rva, uint16_t& value) const
{
    if (!mappedRange(rva, 2))
        return false;
    // mappedRange() has just succeeded, so sectionAt() cannot answer -1, and both bytes belong to
    // this section.
    uint32_t index = static_cast<uint32_t>(sectionAt(rva));
    value = static_cast<uint16_t>(byteAt(index, rva) | byteAt(index, rva + 1) << 8);
    return true;
}

bool PeFile::readU32(uint32_t rva, uint32_t& value) const
{
    if (!mappedRange(rva, 4))
        return false;
    uint32_t index = static_cast<uint32_t>(sectionAt(rva));
    value = 0;
    // Put together byte by byte, since a word may begin in the file data and end in the zero fill.
    for (uint32_t k = 0; k < 4; ++k)
        value |= uint32_t(byteAt(index, rva + k)) << (8 * k);
    return true;
}

// The text is not copied: it points into the file's bytes. text and length are set only on
// success.
bool PeFile::readName(uint32_t rva, char const*& text, uint32_t& length) const
{
    int32_t index = sectionAt(rva);
    if (index < 0)
        return false;
    PeSection s = section(static_cast<uint32_t>(index));
    uint32_t offset = rva - s.virtualAddress;
    // A name must lie in the section's file data (the zero fill holds none).
    if (offset >= s.copySize())
        return false;
    uint32_t available = s.copySize() - offset;
    uint8_t const* start = m_data + s.rawOffset + offset;
    // The zero must come before the file data ends and at index 4096 at the latest, so a name of
    // exactly 4096 characters is still accepted.
    for (uint32_t k = 0; k < available && k <= maxNameLength; ++k) {
        if (start[k] == 0) {
            text = reinterpret_cast<char const*>(start);
            length = k;
            return true;
        }
    }
    return false;
}

// mapped is the address of RVA 0 of the loaded image, and the relocated sections must be writable.
// The addition works modulo 2^32, so moving down works too: from 0x10000000 to 0x0FFFE000, delta
// is 0xFFFFE000 and a stored 0x10001234 becomes 0x0FFFF234.
PeError PeFile::applyRelocations(uint8_t* mapped, uint32_t delta) const
{
    PeRelocation relocation;
    {
        // A first pass walks the whole table without writing, so a bad entry near its end cannot
        // leave the image half relocated.
        PeRelocationCursor check(*this);
        while (check.next(relocation)) {}
        if (check.error() != PeError::none)
            return check.error();
    }
    PeRelocationCursor cursor(*this);
    while (cursor.next(relocation)) {
        uint8_t* target = mapped + relocation.rva;
        ByteOrder::writeLe32(target, readLe32(target) + delta);
    }
    return cursor.error();
}

PeRelocationCursor::PeRelocationCursor(PeFile const& file)
    : m_file(file)
    , m_blockRva(file.directoryRva(PeFile::directoryBaseRelocation))
    , m_remaining(m_blockRva ? file.directorySize(PeFile::directoryBaseRelocation) : 0)
{
}

// Steps to the next word to be patched, passing over block headers and padding. False means either
// the end or an error, so callers must look at error() afterwards; an error ends the walk for
// good.
bool PeRelocationCursor::next(PeRelocation& relocation)
{
    while (m_error == PeError::none) {
        if (!m_inBlock) {
            if (m_remaining == 0)
                return false;
            // One to seven bytes left over cannot hold a block header, which is a page address and
            // a size.
            if (m_remaining < 8 || !m_file.readU32(m_blockRva, m_page)
                || !m_file.readU32(m_blockRva + 4, m_blockSize)) {
                m_error = PeError::relocationBlockPastDirectory;
                return false;
            }
            // The size includes the header. Refusing less than 8 keeps the entry count below from
            // wrapping and ensures that every block moves the walk forward.
            if (m_blockSize < 8) {
                m_error = PeError::relocationBlockTooSmall;
                return false;
            }
            if (m_blockSize > m_remaining) {
                m_error = PeError::relocationBlockPastDirectory;
                return false;
            }
            // An odd trailing byte belongs to the block but holds no entry.
            m_entryCount = (m_blockSize - 8) / 2;
            m_entry = 0;
            m_inBlock = true;
        }
        // Also reached at once for a block of size 8, which has no entries.
        if (m_entry == m_entryCount) {
            m_blockRva += m_blockSize;
            m_remaining -= m_blockSize;
            m_inBlock = false;
            continue;
        }
        uint16_t entry = 0;
        if (!m_file.readU16(m_blockRva + 8 + m_entry * 2, entry)) {
            m_error = PeError::relocationBlockPastDirectory;
            return false;
        }
        ++m_entry;
        // The upper 4 bits are the type, the lower 12 the offset in the page: entry 0x3010 in page
        // 0x2000 is type 3 at 0x2010.
        uint32_t type = entry >> 12;
        if (type == relocationAbsolute)
            continue;
        if (type != relocationHighLow) {
            m_error = PeError::relocationTypeUnsupported;
            return false;
        }
        uint64_t target = uint64_t(m_page) + (entry & 0xFFF);
        // All four bytes must lie in one section, since applyRelocations() writes there without
        // another check.
        if (target > 0xFFFFFFFFull || !m_file.mappedRange(static_cast<uint32_t>(target), 4)) {
            m_error = PeError::relocationTargetOutsideImage;
            return false;
        }
        relocation.type = type;
        relocation.rva = static_cast<uint32_t>(target);
        return true;
    }
    return false;
}

PeImportCursor::PeImportCursor(PeFile const& file)
    : m_file(file)
    , m_descriptorRva(file.directoryRva(PeFile::directoryImport))
    , m_done(m_descriptorRva == 0)
{
}

// Walks the 20-byte descriptors up to the one whose name address is 0. The directory's size is not
// consulted; a list without an end stops with an error once it leaves its section.
bool PeImportCursor::next(PeImportLibrary& library)
{
    if (m_done || m_error != PeError::none)
        return false;
    uint32_t originalFirstThunk = 0;
    uint32_t nameRva = 0;
    uint32_t firstThunk = 0;
    if (!m_file.mappedRange(m_descriptorRva, 20) || !m_file.readU32(m_descriptorRva, originalFirstThunk)
        || !m_file.readU32(m_descriptorRva + 12, nameRva) || !m_file.readU32(m_descriptorRva + 16, firstThunk)) {
        m_error = PeError::importOutsideImage;
        return false;
    }
    if (nameRva == 0) {
        m_done = true;
        return false;
    }
    if (!m_file.readName(nameRva, library.name, library.nameLength)) {
        m_error = PeError::importOutsideImage;
        return false;
    }
    // Without a separate lookup table the names are read from the slot table itself, which holds
    // the same entries in the file until it is bound.
    library.lookupRva = originalFirstThunk ? originalFirstThunk : firstThunk;
    library.slotRva = firstThunk;
    m_descriptorRva += 20;
    return true;
}

PeImportNameCursor::PeImportNameCursor(PeFile const& file, PeImportLibrary const& library)
    : m_file(file)
    , m_lookupRva(library.lookupRva)
    , m_slotRva(library.slotRva)
{
}

// Reads entry m_index of the lookup table and pairs it with the slot at the same index: with
// tables at 0x3000 and 0x4000, index 2 gives 0x3008 and 0x4008. As with the other cursors, false
// needs a look at the error.
bool PeImportNameCursor::next(PeImportName& name)
{
    if (m_done || m_error != PeError::none)
        return false;
    // 64-bit sums, so that an address past 4 GiB is refused instead of wrapping to a low one.
    uint64_t lookup = uint64_t(m_lookupRva) + uint64_t(m_index) * 4;
    uint64_t slot = uint64_t(m_slotRva) + uint64_t(m_index) * 4;
    uint32_t entry = 0;
    if (lookup > 0xFFFFFFFFull || !m_file.readU32(static_cast<uint32_t>(lookup), entry)) {
        m_error = PeError::importOutsideImage;
        return false;
    }
    if ((entry & 0x7FFFFFFF) == 0) {
        m_done = true;
        return false;
    }
    // The top bit marks an import by number; only imports by name are supported.
    if (entry & 0x80000000u) {
        m_error = PeError::importByOrdinal;
        return false;
    }
    // The slot's four bytes are checked here but not read. The name follows a 2-byte hint, hence
    // entry + 2.
    if (slot > 0xFFFFFFFFull || !m_file.mappedRange(static_cast<uint32_t>(slot), 4) || entry > 0xFFFFFFFDu
        || !m_file.readName(entry + 2, name.name, name.nameLength)) {
        m_error = PeError::importOutsideImage;
        return false;
    }
    name.slotRva = static_cast<uint32_t>(slot);
    ++m_index;
    return true;
}

// Must succeed before at() is used. An image without an export directory is no error, but a
// directory that is present needs a readable library name even when it exports nothing.
PeError PeExportTable::open()
{
    uint32_t rva = m_file.directoryRva(PeFile::directoryExport);
    if (rva == 0)
        return PeError::none;
    uint32_t nameRva = 0;
    if (!m_file.mappedRange(rva, 40) || !m_file.readU32(rva + 12, nameRva) || !m_file.readU32(rva + 20, m_functionCount)
        || !m_file.readU32(rva + 24, m_count) || !m_file.readU32(rva + 28, m_functionsRva)
        || !m_file.readU32(rva + 32, m_namesRva) || !m_file.readU32(rva + 36, m_ordinalsRva)) {
        // A count of 0 makes at() refuse every index after a failed open.
        m_count = 0;
        return PeError::exportOutsideImage;
    }
    bool good = m_file.readName(nameRva, m_name, m_nameLength);
    // Each array must lie in one mapped section; counts are bounded by that.
    if (good && m_count != 0) {
        // The limit keeps m_count * 4 within 32 bits: 0x40000000 entries would multiply to 0 and
        // pass the range check.
        good = m_count <= 0x3FFFFFFF && m_file.mappedRange(m_namesRva, m_count * 4)
            && m_file.mappedRange(m_ordinalsRva, m_count * 2);
    }
    if (good && m_functionCount != 0)
        good = m_functionCount <= 0x3FFFFFFF && m_file.mappedRange(m_functionsRva, m_functionCount * 4);
    if (!good) {
        m_name = "";
        m_nameLength = 0;
        m_count = 0;
        return PeError::exportOutsideImage;
    }
    return PeError::none;
}

// Goes from name to function through the ordinal table: if its element at index holds 5, the
// address is the sixth in the function table. The ordinal is checked against the function count
// because it comes from the file. entry is complete only when the answer is none, and its rva is
// not checked to lie in a section.
PeError PeExportTable::at(uint32_t index, PeExport& entry) const
{
    uint16_t function = 0;
    uint32_t nameRva = 0;
    if (index >= m_count || !m_file.readU16(m_ordinalsRva + index * 2, function) || function >= m_functionCount
        || !m_file.readU32(m_functionsRva + uint32_t(function) * 4, entry.rva)
        || !m_file.readU32(m_namesRva + index * 4, nameRva) || !m_file.readName(nameRva, entry.name, entry.nameLength))
        return PeError::exportOutsideImage;
    return PeError::none;
}
