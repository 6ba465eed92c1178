// PeFile against mingw's objdump on images the system build made (sections,
// relocations, imports, exports), relocation in memory, and hostile variants of
// a real image.
#include "loader/pe/PeFile.h"
#include "loader/pe/tests/PeTestImages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row of the objdump section listing, with its hexadecimal columns converted to numbers.
struct ObjdumpSection {
    std::string name;
    uint32_t size;
    // An absolute address that includes the image base, unlike PeSection::virtualAddress, so the
    // comparison subtracts the base first.
    uint32_t vma;
    uint32_t fileOffset;
};

// What objdump reports about one image, in the form the PeFile results are compared with.
// Sections, relocations and imports keep the listing order, so their comparison checks order too;
// exports are keyed by name and have none.
struct ObjdumpView {
    uint32_t imageBase = 0;
    uint32_t entry = 0;
    uint32_t sizeOfImage = 0;
    std::vector<ObjdumpSection> sections;
    std::vector<uint32_t> highLow;
    std::vector<std::pair<std::string, std::vector<std::string>>> imports;
    std::string exportName;
    std::map<std::string, uint32_t> exports;
};

// std::stoul stops at the first character that is not a hexadecimal digit, so text after the
// number does no harm; the relocation rows rely on this. Text that does not start with a number
// throws and fails the test.
uint32_t hexWord(std::string const& text)
{
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

// Runs objdump twice: -h gives the section rows and -p the header fields, relocations, imports and
// exports. The second listing is read line by line, with part remembering which table the current
// line belongs to, because a table row cannot be recognized by its own text alone.
ObjdumpView objdumpView(std::string const& path)
{
    ObjdumpView view;
    std::istringstream headers(runObjdump("-h", path));
    std::string line;
    while (std::getline(headers, line)) {
        std::istringstream fields(line);
        std::string index, name, size, vma, lma, offset;
        // A section row has at least six fields and starts with a digit. The column heading fails
        // the digit test, and the lines of section flags fail one test or the other.
        if (fields >> index >> name >> size >> vma >> lma >> offset && !index.empty()
            && std::isdigit(static_cast<unsigned char>(index[0])))
            view.sections.push_back({ name, hexWord(size), hexWord(vma), hexWord(offset) });
    }

    std::istringstream privateHeaders(runObjdump("-p", path));
    enum { none, imports, importNames, exportNames, exportAddresses } part = none;
    // objdump prints export addresses and export names in separate tables. Both are collected
    // under the index in the row's first brackets and joined after the loop.
    std::map<uint32_t, uint32_t> addressByOrdinal;
    std::map<uint32_t, std::string> nameByOrdinal;
    while (std::getline(privateHeaders, line)) {
        std::istringstream fields(line);
        // Fresh strings for each line: a field the line lacks stays empty, and the tests on third
        // below depend on that to tell table rows from other lines.
        std::string first, second, third;
        fields >> first >> second >> third;
        if (first == "ImageBase")
            view.imageBase = hexWord(second);
        else if (first == "AddressOfEntryPoint")
            view.entry = hexWord(second);
        else if (first == "SizeOfImage")
            view.sizeOfImage = hexWord(second);
        else if (first == "reloc" && line.find("HIGHLOW") != std::string::npos)
            view.highLow.push_back(hexWord(line.substr(line.find('[') + 1)));
        else if (first == "DLL" && second == "Name:") {
            // Opens a new library; the rows that follow add their third field to it. The column
            // heading starting with "vma:" must be skipped before that, or its third word would
            // count as an imported name. The first line with fewer than three fields ends the
            // table.
            view.imports.push_back({ third, {} });
            part = importNames;
        } else if (part == importNames && first == "vma:")
            continue;
        else if (part == importNames && !first.empty() && !third.empty())
            view.imports.back().second.push_back(third);
        else if (part == importNames)
            part = none;
        else if (first == "Name" && !third.empty() && view.exportName.empty())
            view.exportName = third;
        else if (line.find("Export Address Table --") != std::string::npos)
            part = exportAddresses;
        else if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos)
            part = exportNames;
        else if (part == exportAddresses && line.find("Export RVA") != std::string::npos) {
            // Decimal, unlike the addresses: std::stoul skips the padding after the bracket and
            // stops at the closing one.
            uint32_t ordinal = std::stoul(line.substr(line.find('[') + 1));
            // An address row has two bracketed numbers, as in "[ 0] +base[ 1] 1000 Export RVA".
            // Searching for the closing bracket from "+base" on skips both, so the next field is
            // the RVA, here 1000.
            std::istringstream rest(line.substr(line.find(']', line.find("+base")) + 1));
            std::string rva;
            rest >> rva;
            addressByOrdinal[ordinal] = hexWord(rva);
        } else if (part == exportNames && line.find('[') != std::string::npos) {
            uint32_t ordinal = std::stoul(line.substr(line.find('[') + 1));
            std::istringstream rest(line.substr(line.find(']') + 1));
            std::string name;
            rest >> name;
            nameByOrdinal[ordinal] = name;
        } else if (part == exportNames && first.empty())
            part = none;
    }
    // at() throws when a name has no address row, where operator[] would quietly insert the
    // address 0.
    for (auto const& [ordinal, name] : nameByOrdinal)
        view.exports[name] = addressByOrdinal.at(ordinal);
    return view;
}

// The parameter is the file name of an image, which imagePath() turns into a path.
class PeFileAgainstObjdump : public ::testing::TestWithParam<char const*> {};

// Parses one image with PeFile, walks it with each cursor and compares the results with the
// objdump view of the same file.
TEST_P(PeFileAgainstObjdump, headersSectionsRelocationsImportsAndExportsAgree)
{
    std::string path = imagePath(GetParam());
    std::vector<uint8_t> bytes = readImage(path);
    ASSERT_FALSE(bytes.empty()) << path;
    ObjdumpView expected = objdumpView(path);

    PeFile pe;
    ASSERT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    EXPECT_EQ(pe.imageBase(), expected.imageBase);
    EXPECT_EQ(pe.entryPoint(), expected.entry);
    EXPECT_EQ(pe.sizeOfImage(), expected.sizeOfImage);
    // The expected value comes from the file name: the parameters ending in .dll must have the
    // library flag and the .exe must not.
    EXPECT_EQ(pe.isLibrary(), std::string(GetParam()).find(".dll") != std::string::npos);

    // Must stop the test on a mismatch, since the loop indexes expected.sections with PeFile's
    // count.
    ASSERT_EQ(pe.sectionCount(), expected.sections.size());
    for (uint32_t i = 0; i < pe.sectionCount(); ++i) {
        PeSection s = pe.section(i);
        ObjdumpSection const& e = expected.sections[i];
        if (s.name[0] != '/') { // long names live in the string table
            EXPECT_EQ(std::string(s.name), e.name);
        }
        EXPECT_EQ(s.virtualSize, e.size) << e.name;
        EXPECT_EQ(s.virtualAddress, e.vma - expected.imageBase) << e.name;
        // A section without raw data, such as zero-initialized data, takes no bytes from the file,
        // so its offset carries no meaning and is not compared.
        if (s.rawSize) {
            EXPECT_EQ(s.rawOffset, e.fileOffset) << e.name;
        }
    }

    std::vector<uint32_t> relocations;
    PeRelocationCursor cursor(pe);
    PeRelocation relocation;
    while (cursor.next(relocation))
        relocations.push_back(relocation.rva);
    // next() returns false both at the end and on an error, so only error() shows that the walk
    // was complete.
    EXPECT_EQ(cursor.error(), PeError::none);
    EXPECT_EQ(relocations, expected.highLow);
    // Two empty lists would also compare equal; this makes sure that relocations were really
    // walked.
    EXPECT_FALSE(relocations.empty());

    std::vector<std::pair<std::string, std::vector<std::string>>> imports;
    PeImportCursor libraries(pe);
    PeImportLibrary library;
    while (libraries.next(library)) {
        imports.push_back({ std::string(library.name, library.nameLength), {} });
        PeImportNameCursor names(pe, library);
        PeImportName name;
        uint32_t index = 0;
        while (names.next(name)) {
            imports.back().second.push_back(std::string(name.name, name.nameLength));
            // Slots are 4 bytes apart, in step with the names: the first name belongs to slotRva,
            // the second to slotRva + 4, the third to slotRva + 8.
            EXPECT_EQ(name.slotRva, library.slotRva + 4 * index++);
        }
        EXPECT_EQ(names.error(), PeError::none);
    }
    EXPECT_EQ(libraries.error(), PeError::none);
    // objdump lists a library even when it has no names (oscore.dll's empty table).
    expected.imports.erase(std::remove_if(expected.imports.begin(), expected.imports.end(),
                                          [](auto const& entry) { return entry.second.empty(); }),
                           expected.imports.end());
    EXPECT_EQ(imports, expected.imports);

    PeExportTable exports(pe);
    ASSERT_EQ(exports.open(), PeError::none);
    EXPECT_EQ(std::string(exports.name(), exports.nameLength()), expected.exportName);
    // Keyed by name like the objdump view, so the order in the export table does not matter.
    std::map<std::string, uint32_t> found;
    for (uint32_t i = 0; i < exports.count(); ++i) {
        PeExport entry;
        ASSERT_EQ(exports.at(i, entry), PeError::none);
        found[std::string(entry.name, entry.nameLength)] = entry.rva;
    }
    EXPECT_EQ(found, expected.exports);
}

// An image added here needs at least one base relocation, programs included, because the test
// rejects an empty relocation list.
INSTANTIATE_TEST_SUITE_P(SystemImages, PeFileAgainstObjdump,
                         ::testing::Values("oscore.dll", "pefixbase.dll", "pefixuser.dll", "pefixprog.exe"));

// Maps an image flat (RVA r at memory + r), as the host's loader does.
std::vector<uint8_t> mapFlat(PeFile const& pe)
{
    // The zero fill supplies the gaps between sections and the tail that has no file data. With
    // virtualSize 0x1234 and rawSize 0x200, 0x200 bytes are copied and the other 0x1034 stay zero.
    // The copies need no checks here because parse() has bounded both the mapped and the raw
    // ranges.
    std::vector<uint8_t> memory(pe.sizeOfImage(), 0);
    for (uint32_t i = 0; i < pe.sectionCount(); ++i) {
        PeSection s = pe.section(i);
        if (s.mapped())
            std::memcpy(memory.data() + s.virtualAddress, pe.data() + s.rawOffset, s.copySize());
    }
    return memory;
}

// Relocates one of two identical mappings, then uses the cursor as the list of places that may
// differ between them.
TEST(PeFileRelocation, addsTheDeltaToEveryHighLowTargetAndNothingElse)
{
    std::vector<uint8_t> bytes = readImage(imagePath("pefixbase.dll"));
    PeFile pe;
    ASSERT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    std::vector<uint8_t> original = mapFlat(pe);
    std::vector<uint8_t> moved = original;
    // Unsigned, so moving to a lower base wraps modulo 2^32 and still adds up: from 0x66c00000 the
    // delta is 0xab740000, and their sum cut to 32 bits is 0x12340000.
    uint32_t const delta = 0x12340000u - pe.imageBase();
    ASSERT_EQ(pe.applyRelocations(moved.data(), delta), PeError::none);

    // Marks the four bytes of each target, so that the final loop can demand that the remaining
    // bytes are unchanged.
    std::vector<bool> patched(moved.size(), false);
    PeRelocationCursor cursor(pe);
    PeRelocation relocation;
    while (cursor.next(relocation)) {
        uint32_t before, after;
        // Copied with memcpy because a relocation target need not be aligned to 4 bytes.
        std::memcpy(&before, &original[relocation.rva], 4);
        std::memcpy(&after, &moved[relocation.rva], 4);
        EXPECT_EQ(after, before + delta);
        // Every target points into the image as linked.
        EXPECT_GE(before, pe.imageBase());
        EXPECT_LT(before - pe.imageBase(), pe.sizeOfImage());
        for (uint32_t k = 0; k < 4; ++k)
            patched[relocation.rva + k] = true;
    }
    for (size_t i = 0; i < moved.size(); ++i)
        if (!patched[i]) {
            // ASSERT ends the test at the first wrong byte instead of reporting perhaps thousands
            // of them.
            ASSERT_EQ(moved[i], original[i]) << "byte " << i;
        }
}

// Hostile variants of a real library, each breaking one field.
struct Patch {
    // Names the case in the trace of a failing check.
    char const* what;
    // Changes the image; gets the bytes and the parsed original.
    void (*apply)(std::vector<uint8_t>& bytes, PeFile const& original);
    PeError parseError; // what parse() says
    PeError walkError; // what the cursors say, when parse() accepts it
};

// Stores in the host's byte order, which matches the file format on a little-endian host. The
// index is not checked: offset + 4 must not exceed the size of the vector.
void putU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value)
{
    std::memcpy(&bytes[offset], &value, 4);
}
void putU16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value)
{
    std::memcpy(&bytes[offset], &value, 2);
}
// File offset of a 40-byte section header. The patches add 8 for VirtualSize, 12 for
// VirtualAddress and 20 for PointerToRawData.
uint32_t sectionHeader(PeFile const& pe, uint32_t index)
{
    return pe.sectionTableOffset() + index * 40;
}

// File offset of the first relocation block: its page RVA is at 0, its size at 4 and its first
// 16-bit entry at 8.
uint32_t relocationDirectory(PeFile const& pe)
{
    return fileOffsetOf(pe, pe.directoryRva(5));
}
// File offset of the first lookup entry of the first imported library. EXPECT is used because the
// fatal ASSERT macros work only in functions returning void.
uint32_t firstLookupEntry(PeFile const& pe)
{
    PeImportCursor libraries(pe);
    PeImportLibrary library;
    EXPECT_TRUE(libraries.next(library));
    return fileOffsetOf(pe, library.lookupRva);
}

// Offsets added to headerOffset(): 4 machine, 6 section count, 20 optional header size, 24 magic,
// 40 entry point, 80 SizeOfImage, 160 and 164 RVA and size of the relocation directory. The
// lambdas take these positions from the unpatched original. The wrapping cases aim at sums that
// overflow 32 bits: a size of 0xFFFFF000 at address 0x1000 would end at 0 and seem to fit. A case
// that parse() refuses leaves walkError at none, which is not looked at.
Patch const patches[] = {
    { "no MZ", [](auto& b, auto const&) { b[0] = 'X'; }, PeError::noDosHeader, PeError::none },
    { "header offset past the end", [](auto& b, auto const&) { putU32(b, 0x3C, uint32_t(b.size()) - 10); },
      PeError::headerOutsideFile, PeError::none },
    { "no PE signature", [](auto& b, auto const& pe) { b[pe.headerOffset() + 1] = 'X'; }, PeError::noPeSignature,
      PeError::none },
    { "machine x86-64", [](auto& b, auto const& pe) { putU16(b, pe.headerOffset() + 4, 0x8664); },
      PeError::wrongMachine, PeError::none },
    { "PE32+ magic", [](auto& b, auto const& pe) { putU16(b, pe.headerOffset() + 24, 0x20B); }, PeError::notPe32,
      PeError::none },
    { "optional header of 20 bytes", [](auto& b, auto const& pe) { putU16(b, pe.headerOffset() + 20, 20); },
      PeError::optionalHeaderTooSmall, PeError::none },
    { "no sections", [](auto& b, auto const& pe) { putU16(b, pe.headerOffset() + 6, 0); }, PeError::noSections,
      PeError::none },
    { "SizeOfImage 0", [](auto& b, auto const& pe) { putU32(b, pe.headerOffset() + 80, 0); }, PeError::emptyImage,
      PeError::none },
    { "section table past the end", [](auto& b, auto const& pe) { b.resize(pe.sectionTableOffset() + 60); },
      PeError::sectionTableOutsideFile, PeError::none },
    { "more sections than the format allows", [](auto& b, auto const& pe) { putU16(b, pe.headerOffset() + 6, 97); },
      PeError::tooManySections, PeError::none },
    { "second section on top of the first",
      [](auto& b, auto const& pe) { putU32(b, sectionHeader(pe, 1) + 12, pe.section(0).virtualAddress); },
      PeError::sectionsOverlap, PeError::none },
    { "section past SizeOfImage",
      [](auto& b, auto const& pe) { putU32(b, sectionHeader(pe, 0) + 8, pe.sizeOfImage()); },
      PeError::sectionOutsideImage, PeError::none },
    { "section size wrapping around", [](auto& b, auto const& pe) { putU32(b, sectionHeader(pe, 0) + 8, 0xFFFFF000u); },
      PeError::sectionOutsideImage, PeError::none },
    { "raw data past the end",
      [](auto& b, auto const& pe) { putU32(b, sectionHeader(pe, 0) + 20, uint32_t(b.size()) - 16); },
      PeError::sectionRawOutsideFile, PeError::none },
    { "raw offset wrapping around", [](auto& b, auto const& pe) { putU32(b, sectionHeader(pe, 0) + 20, 0xFFFFFF00u); },
      PeError::sectionRawOutsideFile, PeError::none },
    { "entry point in no section", [](auto& b, auto const& pe) { putU32(b, pe.headerOffset() + 40, 0x10); },
      PeError::entryOutsideImage, PeError::none },
    { "relocation directory past the image",
      [](auto& b, auto const& pe) { putU32(b, pe.headerOffset() + 160, pe.sizeOfImage() - 4); },
      PeError::directoryOutsideImage, PeError::none },
    { "relocation block of size 0", [](auto& b, auto const& pe) { putU32(b, relocationDirectory(pe) + 4, 0); },
      PeError::none, PeError::relocationBlockTooSmall },
    { "relocation block of size 4", [](auto& b, auto const& pe) { putU32(b, relocationDirectory(pe) + 4, 4); },
      PeError::none, PeError::relocationBlockTooSmall },
    { "relocation block longer than the directory",
      [](auto& b, auto const& pe) { putU32(b, relocationDirectory(pe) + 4, pe.directorySize(5) + 8); }, PeError::none,
      PeError::relocationBlockPastDirectory },
    { "relocation directory size not a whole block",
      [](auto& b, auto const& pe) { putU32(b, pe.headerOffset() + 164, pe.directorySize(5) - 4); }, PeError::none,
      PeError::relocationBlockPastDirectory },
    { "relocation of type 10", [](auto& b, auto const& pe) { putU16(b, relocationDirectory(pe) + 8, 0xA000 | 0x10); },
      PeError::none, PeError::relocationTypeUnsupported },
    { "relocation page outside the image",
      [](auto& b, auto const& pe) { putU32(b, relocationDirectory(pe), pe.sizeOfImage()); }, PeError::none,
      PeError::relocationTargetOutsideImage },
    { "import by ordinal", [](auto& b, auto const& pe) { putU32(b, firstLookupEntry(pe), 0x80000005u); }, PeError::none,
      PeError::importByOrdinal },
    { "import name outside the image",
      [](auto& b, auto const& pe) { putU32(b, firstLookupEntry(pe), pe.sizeOfImage() + 0x100); }, PeError::none,
      PeError::importOutsideImage },
    { "export name count beyond the section",
      [](auto& b, auto const& pe) { putU32(b, fileOffsetOf(pe, pe.directoryRva(0)) + 24, 0x01000000); }, PeError::none,
      PeError::exportOutsideImage },
    { "export ordinal beyond the functions",
      [](auto& b, auto const& pe) {
          // Offset 36 of the export directory holds the RVA of the ordinal array, which has to be
          // turned into a file offset before it can be patched.
          uint32_t directory = fileOffsetOf(pe, pe.directoryRva(0));
          uint32_t ordinals;
          std::memcpy(&ordinals, &b[directory + 36], 4);
          // Replaces the ordinal of the first name. The arrays stay where they were; only the
          // index into the function array, now 32767, is out of range.
          putU16(b, fileOffsetOf(pe, ordinals), 0x7FFF);
      },
      PeError::none, PeError::exportOutsideImage },
};

// Every cursor over the whole image; the first error met.
PeError walkAll(PeFile const& pe)
{
    // The order decides which error is returned when an image has several: relocations, then
    // imports, then exports.
    PeRelocationCursor relocations(pe);
    PeRelocation relocation;
    while (relocations.next(relocation)) {}
    if (relocations.error() != PeError::none)
        return relocations.error();
    PeImportCursor libraries(pe);
    PeImportLibrary library;
    while (libraries.next(library)) {
        PeImportNameCursor names(pe, library);
        PeImportName name;
        while (names.next(name)) {}
        // Checked for each library, because an error in the name cursor stays in that cursor and
        // libraries.error() does not show it.
        if (names.error() != PeError::none)
            return names.error();
    }
    if (libraries.error() != PeError::none)
        return libraries.error();
    PeExportTable exports(pe);
    if (PeError error = exports.open(); error != PeError::none)
        return error;
    for (uint32_t i = 0; i < exports.count(); ++i) {
        PeExport entry;
        if (PeError error = exports.at(i, entry); error != PeError::none)
            return error;
    }
    return PeError::none;
}

// Each case breaks a fresh copy of a good image. Depending on the case, either parse() must refuse
// it with the expected error or the cursors must report it afterwards.
TEST(PeFileHostile, eachBrokenFieldIsReportedAndNothingIsReadOutside)
{
    // The user library has relocations, imports and exports.
    std::vector<uint8_t> const original = readImage(imagePath("pefixuser.dll"));
    PeFile reference;
    ASSERT_EQ(reference.parse(original.data(), uint32_t(original.size())), PeError::none);
    // The unpatched image has to walk without an error; otherwise an error found later could not
    // be put down to the patch.
    ASSERT_EQ(walkAll(reference), PeError::none);
    for (Patch const& patch : patches) {
        SCOPED_TRACE(patch.what);
        // Starts again from the original, so patches do not add up and the offsets taken from
        // reference still fit.
        std::vector<uint8_t> bytes = original;
        patch.apply(bytes, reference);
        // An exact-size heap copy lets the address sanitizer see any read past the end.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        PeFile pe;
        EXPECT_EQ(pe.parse(exact.data(), uint32_t(exact.size())), patch.parseError);
        if (patch.parseError == PeError::none) {
            EXPECT_EQ(walkAll(pe), patch.walkError);
            EXPECT_NE(std::string(peErrorText(patch.walkError)), "unknown PE error");
        } else {
            // After a refusal, a caller that loops over the sections regardless finds none.
            EXPECT_EQ(pe.sectionCount(), 0u) << "a refused image describes nothing";
        }
    }
}

// Puts the bad entry behind good ones, so an implementation that patched while checking would
// already have changed memory.
TEST(PeFileHostile, badRelocationLaterInTheDirectoryLeavesMemoryUntouched)
{
    std::vector<uint8_t> bytes = readImage(imagePath("pefixbase.dll"));
    PeFile pe;
    ASSERT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    // Break the last entry of the first block; the entries before it are good.
    uint32_t directory = relocationDirectory(pe);
    uint32_t blockSize;
    std::memcpy(&blockSize, &bytes[directory + 4], 4);
    // Entries are 2 bytes, so the last starts at blockSize - 2: a block of 12 bytes has entries at
    // 8 and 10. The high four bits of 0x7004 give type 7, which is neither ABSOLUTE nor HIGHLOW.
    putU16(bytes, directory + blockSize - 2, 0x7004);
    // Parsed again because the bytes changed under the PeFile. It still succeeds, since parse()
    // does not look into relocation blocks.
    ASSERT_EQ(pe.parse(bytes.data(), uint32_t(bytes.size())), PeError::none);
    std::vector<uint8_t> memory = mapFlat(pe);
    std::vector<uint8_t> before = memory;
    // The delta is not zero, so a target patched by mistake would differ in the comparison below.
    EXPECT_EQ(pe.applyRelocations(memory.data(), 0x10000), PeError::relocationTypeUnsupported);
    EXPECT_EQ(memory, before);
}

// Cuts the image at many lengths. Each cut must be refused, or else be walked without a read past
// its end.
TEST(PeFileHostile, everyTruncationIsRefusedOrStillInBounds)
{
    std::vector<uint8_t> const original = readImage(imagePath("pefixuser.dll"));
    PeFile reference;
    ASSERT_EQ(reference.parse(original.data(), uint32_t(original.size())), PeError::none);
    // The end of the raw data that reaches furthest into the file. A shorter cut loses section
    // data and must be refused; a longer one loses only what follows the sections, so either
    // outcome is accepted.
    uint32_t lastRawEnd = 0;
    for (uint32_t i = 0; i < reference.sectionCount(); ++i) {
        PeSection s = reference.section(i);
        // The sum cannot wrap, because parse() has checked it against the file size.
        lastRawEnd = std::max(lastRawEnd, s.rawOffset + s.rawSize);
    }
    // Tries each length below 1024, then goes on in steps of 61. The odd step makes the cuts fall
    // on varying alignments.
    for (uint32_t length = 0; length < original.size(); length += (length < 1024 ? 1 : 61)) {
        std::vector<uint8_t> cut(original.begin(), original.begin() + length);
        PeFile pe;
        PeError error = pe.parse(cut.data(), length);
        if (length < lastRawEnd) {
            EXPECT_NE(error, PeError::none) << "cut at " << length;
        }
        // The result is ignored on purpose: an error is acceptable here, and the walk serves to
        // expose reads outside the buffer.
        if (error == PeError::none)
            walkAll(pe);
    }
    // The size has to be tested before the first byte is read, since the pointer is null.
    PeFile nothing;
    EXPECT_EQ(nothing.parse(nullptr, 0), PeError::tooSmall);
}

}
