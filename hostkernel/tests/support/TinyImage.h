#pragma once

// Small PE32 program images made byte by byte for the loader tests: a code
// section, an optional data section and an optional relocation section. The code
// runs as a program's entry point (stdcall, three arguments) on the host kernel.

#include <cstdint>
#include <string>
#include <vector>

namespace TinyImage {

constexpr uint32_t imageBase = 0x400000;
constexpr uint32_t codeRva = 0x1000;
constexpr uint32_t dataRva = 0x2000;
constexpr uint32_t relocRva = 0x3000;
constexpr uint32_t fileAlignment = 0x200;

// File offsets of the headers, for patching.
constexpr uint32_t peHeader = 0x40;
constexpr uint32_t sectionTable = peHeader + 24 + 0xE0;
constexpr uint32_t sectionHeaderSize = 40;

struct Layout {
    std::vector<uint8_t> code;
    std::vector<uint8_t> data; // none when empty
    std::vector<uint32_t> highLow; // RVAs patched by base relocations
};

std::vector<uint8_t> build(Layout const& layout);

// A program with a data word that it reads through a base relocation and exits
// with.
Layout relocatedLayout(uint32_t word);

// Code pieces: a body between them sets eax, which becomes the exit code.
std::vector<uint8_t> exitWith(std::vector<uint8_t> const& body);
// Bodies.
std::vector<uint8_t> ownPrivilege(); // KernelCall::currentProcess
std::vector<uint8_t> firstStartWord(); // the first u32 of the start data
std::vector<uint8_t> loadAbsolute(uint32_t address); // mov eax, [address]
// Code that reads address 0, that executes an undefined instruction, that divides
// by zero.
std::vector<uint8_t> readNull();
std::vector<uint8_t> undefinedInstruction();
std::vector<uint8_t> divideByZero();

// The file offset of the u32 field at offset within section header index.
inline uint32_t sectionField(uint32_t index, uint32_t offset)
{
    return sectionTable + index * sectionHeaderSize + offset;
}

void putU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value);
void putU16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value);
uint32_t getU32(std::vector<uint8_t> const& bytes, uint32_t offset);

}
