#pragma once

// Where an interface's operations stand in its table of virtual functions, for the
// tables that pin an interface's slot order. C++ has no constant expression that
// tells a virtual function's entry, so the entry is read from a pointer to the
// member as the common C++ ABI of our compilers (GCC and Clang, on Linux and
// MinGW alike) writes it: one plus the byte offset of the entry, in the first
// word. A table names each operation with the slot number its interface gives
// it; numbered slots stand one after another from the first operation on. Where
// an interface counts its destructor as one of its numbered slots, the
// destructor fills destructorEntries() entries of the table (the ABI's complete
// and deleting destructors), and the slots after it stand that much further on.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#if !defined(__i386__) && !defined(__x86_64__)
#error "the form of a pointer to a member is known here for x86 only"
#endif

namespace TestKit {

// The entry of a member that is not virtual.
constexpr uint32_t notVirtual = 0xFFFFFFFF;

template <class Member> uint32_t tableEntry(Member member)
{
    static_assert(std::is_member_function_pointer<Member>::value, "a pointer to a member function");
    struct Form {
        uintptr_t function;
        ptrdiff_t adjustment;
    };
    static_assert(sizeof(Member) == sizeof(Form), "a pointer to a member function is two words");
    Form form;
    std::memcpy(&form, &member, sizeof form);
    if ((form.function & 1) == 0)
        return notVirtual;
    return uint32_t((form.function - 1) / sizeof(void*));
}

// One row of a slot table: the operation's number and name as the interface
// gives them, and where the operation stands.
struct Slot {
    uint32_t number;
    char const* name;
    uint32_t entry;
};

template <class Member> Slot slot(uint32_t number, char const* name, Member member)
{
    return { number, name, tableEntry(member) };
}

// One of a set of overloads, by its signature: member<bool(char*)>(&Reader::read).
template <class Signature, class Class> Signature Class::*member(Signature Class::*pointer)
{
    return pointer;
}

// The entries a virtual destructor fills.
inline uint32_t destructorEntries()
{
    struct Probe {
        virtual ~Probe() {}
        virtual void first() = 0;
    };
    return tableEntry(&Probe::first);
}

// Where slot 1 of an interface on Base stands (its destructor taken as slot 0):
// the entry of the first operation a class on the same base declares after its
// destructor. The second form for an interface that takes Base as a virtual base.
template <class Base> uint32_t firstSlotEntry()
{
    struct Probe : Base {
        virtual ~Probe() {}
        virtual void first() = 0;
    };
    return tableEntry(&Probe::first);
}

template <class Base> uint32_t firstSlotEntryOnVirtualBase()
{
    struct Probe : virtual Base {
        virtual ~Probe() {}
        virtual void first() = 0;
    };
    return tableEntry(&Probe::first);
}

// Where the destructor of a class on Base stands when it declares its destructor
// before its operations: for a table that counts the destructor as its first slot.
template <class Base> uint32_t destructorEntry()
{
    return firstSlotEntry<Base>() - destructorEntries();
}

// Where the operations of a class on the virtual Base begin when no destructor
// comes first: the first entry after Base's own (on RefCount, or on an Object,
// whose table holds RefCount's, the entry after RefCount's eight).
template <class Base> uint32_t firstOperationEntryOnVirtualBase()
{
    struct Probe : virtual Base {
        virtual void first() = 0;
    };
    return tableEntry(&Probe::first);
}

// How a table numbers its slots: the slot numbered firstNumber stands at
// firstEntry, each further number one entry on. destructor is the number the
// table gives the destructor, when it counts it (uncounted otherwise).
struct SlotNumbering {
    static constexpr uint32_t uncounted = 0xFFFFFFFF;

    uint32_t firstNumber;
    uint32_t firstEntry;
    uint32_t destructor = uncounted;
};

// The rows whose operation does not stand where its number puts it. Empty when
// every row holds.
inline std::vector<std::string> misplacedSlots(SlotNumbering const& numbering, std::vector<Slot> const& table)
{
    bool const counted = numbering.destructor != SlotNumbering::uncounted;
    int64_t const destructorAt = int64_t(numbering.destructor) - int64_t(numbering.firstNumber);
    int64_t const destructorExtra = int64_t(destructorEntries()) - 1;
    std::vector<std::string> misplaced;
    for (Slot const& row : table) {
        std::string const named = "slot " + std::to_string(row.number) + " " + row.name;
        if (row.entry == notVirtual) {
            misplaced.push_back(named + " is not virtual");
            continue;
        }
        int64_t offset = int64_t(row.entry) - int64_t(numbering.firstEntry);
        if (counted && offset >= destructorAt && offset <= destructorAt + destructorExtra) {
            misplaced.push_back(named + " stands in the destructor's slot");
            continue;
        }
        if (counted && offset > destructorAt)
            offset -= destructorExtra;
        int64_t const stands = int64_t(numbering.firstNumber) + offset;
        if (stands != int64_t(row.number))
            misplaced.push_back(named + " stands in slot " + std::to_string(stands));
    }
    return misplaced;
}

// The same for a table that numbers from 1, slot 1 standing at slotOneEntry.
inline std::vector<std::string> misplacedSlots(uint32_t slotOneEntry, std::vector<Slot> const& table)
{
    return misplacedSlots(SlotNumbering { 1, slotOneEntry }, table);
}

}
