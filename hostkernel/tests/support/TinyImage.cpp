#include "TinyImage.h"

#include <cstring>

namespace TinyImage {

void putU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value)
{
    std::memcpy(&bytes[offset], &value, 4);
}
void putU16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value)
{
    std::memcpy(&bytes[offset], &value, 2);
}

uint32_t getU32(std::vector<uint8_t> const& bytes, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, &bytes[offset], 4);
    return value;
}

namespace {

uint32_t alignUp(uint32_t value, uint32_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

struct Section {
    char const* name;
    uint32_t rva;
    std::vector<uint8_t> bytes;
    uint32_t characteristics;
};

// One block per 4 KiB page, each padded to a multiple of four bytes.
std::vector<uint8_t> relocationBlocks(std::vector<uint32_t> const& targets)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < targets.size()) {
        uint32_t page = targets[i] & ~0xFFFu;
        std::vector<uint16_t> entries;
        for (; i < targets.size() && (targets[i] & ~0xFFFu) == page; ++i)
            entries.push_back(uint16_t(0x3000 | (targets[i] & 0xFFF)));
        if (entries.size() % 2)
            entries.push_back(0);
        size_t at = out.size();
        out.resize(at + 8 + entries.size() * 2);
        putU32(out, uint32_t(at), page);
        putU32(out, uint32_t(at + 4), uint32_t(8 + entries.size() * 2));
        std::memcpy(&out[at + 8], entries.data(), entries.size() * 2);
    }
    return out;
}

void append(std::vector<uint8_t>& out, std::vector<uint8_t> const& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

std::vector<uint8_t> word(uint32_t value)
{
    return { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
}

}

std::vector<uint8_t> build(Layout const& layout)
{
    std::vector<Section> sections;
    sections.push_back({ ".text", codeRva, layout.code, 0x60000020 });
    if (!layout.data.empty())
        sections.push_back({ ".data", dataRva, layout.data, 0xC0000040 });
    if (!layout.highLow.empty())
        sections.push_back({ ".reloc", relocRva, relocationBlocks(layout.highLow), 0x42000040 });

    uint32_t headers = alignUp(sectionTable + uint32_t(sections.size()) * sectionHeaderSize, fileAlignment);
    uint32_t sizeOfImage = sections.back().rva + alignUp(uint32_t(sections.back().bytes.size()), 0x1000);
    std::vector<uint8_t> image(headers, 0);
    image[0] = 'M';
    image[1] = 'Z';
    putU32(image, 0x3C, peHeader);
    std::memcpy(&image[peHeader], "PE\0\0", 4);
    uint32_t coff = peHeader + 4;
    putU16(image, coff, 0x14C); // i386
    putU16(image, coff + 2, uint16_t(sections.size()));
    putU16(image, coff + 16, 0xE0); // optional header size
    putU16(image, coff + 18, 0x0102); // executable, 32-bit
    uint32_t optional = coff + 20;
    putU16(image, optional, 0x10B); // PE32
    putU32(image, optional + 16, codeRva); // entry point
    putU32(image, optional + 28, imageBase);
    putU32(image, optional + 32, 0x1000); // section alignment
    putU32(image, optional + 36, fileAlignment);
    putU16(image, optional + 40, 4); // OS version
    putU16(image, optional + 48, 4); // subsystem version
    putU32(image, optional + 56, sizeOfImage);
    putU32(image, optional + 60, headers);
    putU16(image, optional + 68, 3); // console subsystem
    putU32(image, optional + 92, 16); // data directories
    if (!layout.highLow.empty()) {
        putU32(image, optional + 96 + 5 * 8, relocRva);
        putU32(image, optional + 96 + 5 * 8 + 4, uint32_t(sections.back().bytes.size()));
    }
    for (uint32_t i = 0; i < sections.size(); ++i) {
        Section const& section = sections[i];
        uint32_t raw = alignUp(uint32_t(section.bytes.size()), fileAlignment);
        uint32_t offset = uint32_t(image.size());
        std::memcpy(&image[sectionField(i, 0)], section.name, std::strlen(section.name));
        putU32(image, sectionField(i, 8), uint32_t(section.bytes.size()));
        putU32(image, sectionField(i, 12), section.rva);
        putU32(image, sectionField(i, 16), raw);
        putU32(image, sectionField(i, 20), offset);
        putU32(image, sectionField(i, 36), section.characteristics);
        image.resize(offset + raw, 0);
        std::memcpy(&image[offset], section.bytes.data(), section.bytes.size());
    }
    return image;
}

Layout relocatedLayout(uint32_t value)
{
    Layout layout;
    layout.code = exitWith(loadAbsolute(imageBase + dataRva));
    layout.data = word(value);
    layout.highLow = { codeRva + 12 }; // the address operand, after the 11-byte prologue
    return layout;
}

std::vector<uint8_t> exitWith(std::vector<uint8_t> const& body)
{
    std::vector<uint8_t> code = {
        0x56, // push esi
        0x57, // push edi
        0x8B, 0x74, 0x24, 0x14, // mov esi, [esp+0x14]: the KernelTable
        0xFF, 0x56, 0x08, // call [esi+8]: callBlock
        0x89, 0xC7, // mov edi, eax
    };
    append(code, body);
    append(code,
           {
               0x89, 0x87, 0x54, 0x01, 0x00, 0x00, // mov [edi+340], eax: exit code
               0xC7, 0x47, 0x0C, 0x60, 0x00, 0x00, 0x00, // mov dword [edi+12], 96: exitProcess
               0xFF, 0x56, 0x0C, // call [esi+12]: kernelCall
               0x5F, 0x5E, // pop edi; pop esi
               0xC2, 0x0C, 0x00, // ret 12
           });
    return code;
}

std::vector<uint8_t> ownPrivilege()
{
    return {
        0xC7, 0x47, 0x0C, 0x5B, 0x00, 0x00, 0x00, // mov dword [edi+12], 91: currentProcess
        0xFF, 0x56, 0x0C, // call [esi+12]
        0x8B, 0x47, 0x10, // mov eax, [edi+16]: result
    };
}

std::vector<uint8_t> firstStartWord()
{
    return {
        0xC7, 0x47, 0x0C, 0x5F, 0x00, 0x00, 0x00, // mov dword [edi+12], 95: startParameters
        0xFF, 0x56, 0x0C, // call [esi+12]
        0x8B, 0x87, 0x38, 0x01, 0x00, 0x00, // mov eax, [edi+312]
        0x8B, 0x00, // mov eax, [eax]
    };
}

std::vector<uint8_t> loadAbsolute(uint32_t address)
{
    std::vector<uint8_t> code = { 0xA1 }; // mov eax, [address]
    append(code, word(address));
    return code;
}

std::vector<uint8_t> readNull()
{
    return { 0xA1, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00 };
}

std::vector<uint8_t> undefinedInstruction()
{
    return { 0x0F, 0x0B, 0xC2, 0x0C, 0x00 };
} // ud2

std::vector<uint8_t> divideByZero()
{
    return { 0x31, 0xC9, 0xF7, 0xF1, 0xC2, 0x0C, 0x00 }; // xor ecx, ecx; div ecx
}

}
