/*
 * Copies, fills, searches and compares raw memory, with wider units in the copies, the fills and
 * the forward comparison, and single bytes for what is left. probeProcessor sets mmxAvailable,
 * which copy and fillPattern read to choose between units of 8 and 4 bytes; while it is 0 they use
 * 4, so they give the same result before the probe. The public fills pass a byte image of the
 * element to fillPattern, and the public searches go through two templates that look at one
 * element at a time.
 */
#include "runtime/Mem.h"

uint8_t mmxAvailable = 0;

namespace {

constexpr uint32_t idFlag = 1u << 21;
// Bit 23 of edx as cpuid leaf 1 answers it.
constexpr uint32_t mmxFeature = 1u << 23;

// Unaligned loads and stores of whole units; they become single moves.
template <class Unit> Unit load(uint8_t const* from)
{
    Unit unit;
    __builtin_memcpy(&unit, from, sizeof(Unit));
    return unit;
}

template <class Unit> void store(uint8_t* to, Unit unit)
{
    __builtin_memcpy(to, &unit, sizeof(Unit));
}

// Moves the caller's pointers and length along, so the caller can finish the remainder, less than
// one unit, byte by byte. Each unit is loaded whole before it is stored, so a destination below an
// overlapping source works at any distance.
template <class Unit> void copyUnitsForward(uint8_t const*& from, uint8_t*& to, uint32_t& length)
{
    while (length >= sizeof(Unit)) {
        store(to, load<Unit>(from));
        from += sizeof(Unit);
        to += sizeof(Unit);
        length -= sizeof(Unit);
    }
}

// Copies length bytes ending at from and to, a unit at a time from the end.
template <class Unit> void copyUnitsBackward(uint8_t const* fromEnd, uint8_t* toEnd, uint32_t length)
{
    // The length must be a multiple of the unit; a remainder would stay uncopied at the front.
    while (length >= sizeof(Unit)) {
        fromEnd -= sizeof(Unit);
        toEnd -= sizeof(Unit);
        store(toEnd, load<Unit>(fromEnd));
        length -= sizeof(Unit);
    }
}

// Fills total bytes with an element of elementSize bytes repeated; the element
// starts at the destination.
void fillPattern(uint8_t* to, uint32_t total, uint8_t const* element, uint32_t elementSize)
{
    uint32_t phase = 0;
    // Aligning takes at most 7 bytes, so from 16 bytes on at least one whole unit follows.
    if (total > 15) {
        while (reinterpret_cast<uintptr_t>(to) & 7) {
            *to++ = element[phase];
            phase = (phase + 1) % elementSize;
            --total;
        }
        // The pattern rotated to the element byte that lands on the aligned address.
        uint8_t rotated[8];
        // With a 4-byte element e0 to e3 and a destination 6 bytes past a boundary, two bytes go
        // first, phase is 2, and rotated holds e2 e3 e0 e1 twice.
        for (uint32_t i = 0; i < 8; ++i)
            rotated[i] = element[(phase + i) % elementSize];
        if (mmxAvailable) {
            uint64_t unit = load<uint64_t>(rotated);
            for (; total >= 8; total -= 8, to += 8)
                store(to, unit);
        } else {
            uint32_t unit = load<uint32_t>(rotated);
            for (; total >= 4; total -= 4, to += 4)
                store(to, unit);
        }
        // Whole units keep the phase: 4 and 8 are multiples of every element size.
    }
    while (total--) {
        *to++ = element[phase];
        phase = (phase + 1) % elementSize;
    }
}

// Stops reading at the first match, so count may exceed the data as long as a match lies inside
// it. Reading ahead in larger steps would break the text length use of find8.
template <class Unit> uint32_t findUnit(void const* data, uint32_t count, Unit value)
{
    auto const* bytes = static_cast<uint8_t const*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        if (load<Unit>(bytes + i * sizeof(Unit)) == value)
            return i;
    }
    return count;
}

template <class Unit> int32_t findLastUnit(void const* data, uint32_t count, Unit value)
{
    auto const* bytes = static_cast<uint8_t const*>(data);
    // The test comes before the decrement: i runs from count - 1 down to 0, and a count of 0 skips
    // the loop.
    for (uint32_t i = count; i-- > 0;) {
        if (load<Unit>(bytes + i * sizeof(Unit)) == value)
            return int32_t(i);
    }
    return -1;
}

// The processor has cpuid when bit 21 of the flags keeps a changed value. The flags are written
// back with that bit flipped and read again; the last push and pop restore them.
bool canToggleIdFlag()
{
    uint32_t original;
    uint32_t toggled;
    __asm__ volatile("pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl %2, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "pushl %0\n\t"
                     "popfl"
                     : "=&r"(original), "=&r"(toggled)
                     : "i"(idFlag)
                     : "cc");
    return ((original ^ toggled) & idFlag) != 0;
}

// The first exchange parks ebx in the register of b, the second puts it back and leaves cpuid's
// ebx in b. ecx goes in as 0.
void identify(uint32_t leaf, uint32_t& a, uint32_t& d)
{
    uint32_t b;
    uint32_t c;
    // ebx may hold the GOT pointer in position-independent host code.
    __asm__ volatile("xchgl %%ebx, %1\n\t"
                     "cpuid\n\t"
                     "xchgl %%ebx, %1"
                     : "=a"(a), "=&r"(b), "=c"(c), "=d"(d)
                     : "0"(leaf), "2"(0u));
}

}

void probeProcessor()
{
    mmxAvailable = 0;
    if (!canToggleIdFlag())
        return;
    uint32_t highestLeaf;
    uint32_t features;
    identify(0, highestLeaf, features);
    // Leaf 0 answers the highest leaf in eax; without leaf 1 there are no feature bits to read.
    if (highestLeaf < 1)
        return;
    uint32_t signature;
    identify(1, signature, features);
    if (features & mmxFeature)
        mmxAvailable = 1;
}

void Mem::copy(void const* source, void* destination, uint32_t length)
{
    auto const* from = static_cast<uint8_t const*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    auto const fromAddress = reinterpret_cast<uintptr_t>(from);
    auto const toAddress = reinterpret_cast<uintptr_t>(to);
    // From 100 to 104 with length 10 the distance 4 is below 10, and a forward copy would
    // overwrite source bytes before reading them. Ranges that merely touch go forward.
    if (fromAddress < toAddress && toAddress - fromAddress < length) {
        // The destination starts inside the source: from the end backwards.
        uint32_t const unit = mmxAvailable ? 8 : 4;
        // The odd bytes at the end go first so that whole units reach down to the start: 10 bytes
        // in units of 4 copy 9 and 8, then 4 to 7, then 0 to 3.
        uint32_t tail = length % unit;
        uint8_t const* fromEnd = from + length;
        uint8_t* toEnd = to + length;
        while (tail--)
            *--toEnd = *--fromEnd;
        if (mmxAvailable)
            copyUnitsBackward<uint64_t>(fromEnd, toEnd, length - length % unit);
        else
            copyUnitsBackward<uint32_t>(fromEnd, toEnd, length - length % unit);
        return;
    }
    if (length >= 16) {
        // Aligns the destination; the source becomes aligned too only if both had the same offset.
        // Unit moves work unaligned, so skipping this changes no result.
        if ((fromAddress & 7) && (toAddress & 7)) {
            while (reinterpret_cast<uintptr_t>(to) & 7) {
                *to++ = *from++;
                --length;
            }
        }
        if (mmxAvailable)
            copyUnitsForward<uint64_t>(from, to, length);
        else
            copyUnitsForward<uint32_t>(from, to, length);
    }
    while (length--)
        *to++ = *from++;
}

void Mem::fill8(void* destination, uint32_t count, uint8_t value)
{
    fillPattern(static_cast<uint8_t*>(destination), count, &value, 1);
}

void Mem::fill16(void* destination, uint32_t count, uint16_t value)
{
    // Low byte first, the processor's own order: 0x1234 fills as 34 12.
    uint8_t const element[2] = { uint8_t(value), uint8_t(value >> 8) };
    fillPattern(static_cast<uint8_t*>(destination), count * 2, element, 2);
}

void Mem::fill32(void* destination, uint32_t count, uint32_t value)
{
    uint8_t const element[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    fillPattern(static_cast<uint8_t*>(destination), count * 4, element, 4);
}

uint32_t Mem::find8(void const* data, uint32_t count, uint8_t value)
{
    return findUnit<uint8_t>(data, count, value);
}

uint32_t Mem::find16(void const* data, uint32_t count, uint16_t value)
{
    return findUnit<uint16_t>(data, count, value);
}

uint32_t Mem::find32(void const* data, uint32_t count, uint32_t value)
{
    return findUnit<uint32_t>(data, count, value);
}

int32_t Mem::findLast8(void const* data, uint32_t count, uint8_t value)
{
    return findLastUnit<uint8_t>(data, count, value);
}

int32_t Mem::findLast16(void const* data, uint32_t count, uint16_t value)
{
    return findLastUnit<uint16_t>(data, count, value);
}

int32_t Mem::findLast32(void const* data, uint32_t count, uint32_t value)
{
    return findLastUnit<uint32_t>(data, count, value);
}

bool Mem::equal(void const* a, void const* b, uint32_t length)
{
    if (int32_t(length) < 1)
        return true;
    return compare(a, b, length) == length;
}

uint32_t Mem::compare(void const* a, void const* b, uint32_t length)
{
    // Handing the length back unchanged means no difference to equal.
    if (int32_t(length) < 1)
        return length;
    auto const* left = static_cast<uint8_t const*>(a);
    auto const* right = static_cast<uint8_t const*>(b);
    uint32_t index = 0;
    // Whole words while they match, then the differing word byte by byte.
    while (length - index >= 4 && load<uint32_t>(left + index) == load<uint32_t>(right + index))
        index += 4;
    // If 10 bytes differ at index 6, the word loop stops at 4 and this one steps on to 6. It also
    // handles the last one to three bytes.
    while (index < length && left[index] == right[index])
        ++index;
    return index;
}

// The length counts as unsigned here, unlike in compare; a length of 0 answers 0.
uint32_t Mem::compareBack(void const* a, void const* b, uint32_t length)
{
    auto const* left = static_cast<uint8_t const*>(a);
    auto const* right = static_cast<uint8_t const*>(b);
    for (uint32_t i = length; i-- > 0;) {
        if (left[i] != right[i])
            return i;
    }
    return length;
}
