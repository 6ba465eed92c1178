#pragma once

// Where an interface's operations stand in its table of virtual functions, for the
// tables that pin an interface's slot order. C++ has no constant expression that
// tells a virtual function's entry, so the entry is read from a pointer to the
// member as the common C++ ABI of our compilers (GCC and Clang, on Linux and
// MinGW alike) writes it: one plus the byte offset of the entry, in the first
// word. A table names each operation with the slot number its interface gives
// it; numbered slots stand one after another from the first operation on.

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

// The rows whose operation does not stand where its number puts it: slot 1 at
// slotOneEntry, each further number one entry on. Empty when every row holds.
inline std::vector<std::string> misplacedSlots(uint32_t slotOneEntry, std::vector<Slot> const& table)
{
    std::vector<std::string> misplaced;
    for (Slot const& row : table) {
        int64_t const stands = int64_t(row.entry) - int64_t(slotOneEntry) + 1;
        if (row.entry == notVirtual)
            misplaced.push_back("slot " + std::to_string(row.number) + " " + row.name + " is not virtual");
        else if (stands != int64_t(row.number))
            misplaced.push_back("slot " + std::to_string(row.number) + " " + row.name + " stands in slot "
                                + std::to_string(stands));
    }
    return misplaced;
}

}
