// The host's program loader against mingw's objdump: every image the host loads
// itself is mapped as objdump describes it (sections at their addresses with
// their file bytes, zeros elsewhere) and moved by exactly the base relocations
// objdump lists.
#include "support/TinyImage.h"

#include "hostkernel/machine/ProgramImage.h"
#include "loader/pe/tests/PeTestImages.h"
#include "testsupport/ScratchDir.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

// One row of objdump's section table. The vma includes the preferred image base, and contents is
// false for a section that has no bytes in the file and must therefore read as zeros.
struct Section {
    std::string name;
    uint32_t size;
    uint32_t vma;
    uint32_t fileOffset;
    bool contents;
};

struct ObjdumpView {
    uint32_t imageBase = 0;
    uint32_t sizeOfImage = 0;
    std::vector<Section> sections;
    std::vector<uint32_t> highLow; // relocated RVAs
};

// Parsing stops at the first character that is not a hex digit, so "100c] HIGHLOW" gives 0x100C.
// Text without a leading number throws.
uint32_t hex(std::string const& text)
{
    return uint32_t(std::stoul(text, nullptr, 16));
}

ObjdumpView objdumpView(std::string const& path)
{
    ObjdumpView view;
    std::istringstream headers(runObjdump("-h", path));
    std::string line;
    // A section takes two lines: a row with its numbers, then its flags. The column heading also
    // has six words, so only the leading digit tells a row from it.
    while (std::getline(headers, line)) {
        std::istringstream fields(line);
        std::string index, name, size, vma, lma, offset;
        if (fields >> index >> name >> size >> vma >> lma >> offset
            && std::isdigit(static_cast<unsigned char>(index[0]))) {
            // The flags line must be taken from the same stream straight after its row, or it
            // would be tried as a row itself.
            std::string flags;
            std::getline(headers, flags);
            view.sections.push_back(
                { name, hex(size), hex(vma), hex(offset), flags.find("CONTENTS") != std::string::npos });
        }
    }
    std::istringstream privateHeaders(runObjdump("-p", path));
    // Relocation lines carry the RVA in square brackets. Only HIGHLOW entries are kept, since the
    // padding entries in a block move nothing.
    while (std::getline(privateHeaders, line)) {
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        if (first == "ImageBase")
            view.imageBase = hex(second);
        else if (first == "SizeOfImage")
            view.sizeOfImage = hex(second);
        else if (first == "reloc" && line.find("HIGHLOW") != std::string::npos)
            view.highLow.push_back(hex(line.substr(line.find('[') + 1)));
    }
    return view;
}

// What the image should look like once loaded at base, from objdump's view.
std::vector<uint8_t> expectedImage(ObjdumpView const& view, std::vector<uint8_t> const& file, uint32_t base)
{
    // Everything starts as zero and only section bytes are copied in. The file headers belong to
    // no section, so the comparison also expects zeros where they would lie.
    std::vector<uint8_t> memory(view.sizeOfImage, 0);
    std::vector<uint32_t> rawStarts;
    for (Section const& section : view.sections)
        if (section.contents)
            rawStarts.push_back(section.fileOffset);
    std::sort(rawStarts.begin(), rawStarts.end());
    for (Section const& section : view.sections) {
        if (!section.contents)
            continue;
        // The section's file bytes end where the next section's begin.
        auto next = std::upper_bound(rawStarts.begin(), rawStarts.end(), section.fileOffset);
        uint32_t rawEnd = next == rawStarts.end() ? uint32_t(file.size()) : *next;
        // A section may be larger in memory than in the file, or smaller than its padded file
        // bytes. With raw data starting at 0x400 and 0x600, a section of size 0x1000 at 0x400 gets
        // 0x200 bytes and keeps zeros behind them.
        uint32_t count = std::min(section.size, rawEnd - section.fileOffset);
        std::memcpy(&memory[section.vma - view.imageBase], &file[section.fileOffset], count);
    }
    for (uint32_t rva : view.highLow) {
        uint32_t word;
        std::memcpy(&word, &memory[rva], 4);
        // The difference may be negative; unsigned arithmetic wraps to the right result. Moving
        // from 0x400000 to 0x300000 adds 0xFFF00000, which turns 0x402000 into 0x302000.
        word += base - view.imageBase;
        std::memcpy(&memory[rva], &word, 4);
    }
    return memory;
}

void checkAgainstObjdump(std::string const& name, std::string const& path, bool expectRelocations)
{
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = readImage(path);
    ASSERT_FALSE(file.empty()) << path;
    ObjdumpView view = objdumpView(path);
    ASSERT_FALSE(view.sections.empty());
    // Without a single relocation the byte comparison would say nothing about moving the image, so
    // such an input counts as a failure where relocations are expected.
    if (expectRelocations) {
        EXPECT_FALSE(view.highLow.empty());
    }

    uint32_t entry = HostKernel::loadProgramBytes(name.c_str(), file.data(), uint32_t(file.size()));
    ASSERT_NE(entry, 0u);
    // The loader returns only the entry point; the lookup by that address supplies the base it
    // chose, which the expected image needs before it can be built.
    HostKernel::LoadedImage image;
    ASSERT_TRUE(HostKernel::findLoadedImage(entry, image));
    EXPECT_EQ(image.preferredBase, view.imageBase);
    EXPECT_EQ(image.size, view.sizeOfImage);
    EXPECT_NE(image.base, view.imageBase) << "loaded at a base of the host's choice";
    std::vector<uint8_t> expected = expectedImage(view, file, image.base);
    auto const* loaded = reinterpret_cast<uint8_t const*>(image.base);
    for (uint32_t offset = 0; offset < view.sizeOfImage; ++offset)
        ASSERT_EQ(loaded[offset], expected[offset]) << "at offset " << std::hex << offset;
}

}

TEST(ProgramImageAgainstObjdump, SystemImagesLoadAsObjdumpDescribesThem)
{
    for (char const* name : { "hkbootdriver.srv", "bootchild.exe", "oscorebuiltin.exe" })
        checkAgainstObjdump(name, imagePath(name), true);
}

TEST(ProgramImageAgainstObjdump, ASmallImageWithDataAndARelocation)
{
    std::vector<uint8_t> bytes = TinyImage::build(TinyImage::relocatedLayout(0xCAFE0001));
    std::string path = TestKit::temporaryDirectory() + "/hostkernel-image-" + std::to_string(getpid()) + ".exe";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before objdump opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    ObjdumpView view = objdumpView(path);
    // Pins objdump's own view first: exactly one relocation, 12 bytes into the code.
    EXPECT_EQ(view.highLow, std::vector<uint32_t> { TinyImage::codeRva + 12 });
    checkAgainstObjdump("tiny.exe", path, true);
    unlink(path.c_str());
}
