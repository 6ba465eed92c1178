#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

class NtfsAttribute;
class NtfsBootInfo;

// The entries of an attribute list: which record of a file holds each of its
// attributes, or each piece of one that is spread over several records.
class COPYENGINE_API NtfsAttributeList : public Object {
public:
    // A file reference is a record number (the low 48 bits) and a sequence number.
    static constexpr uint64_t recordNumberMask = 0x0000FFFFFFFFFFFFull;
    // No list is longer; a longer one is damage.
    static constexpr uint32_t maxBytes = 0x40000;
    // Bytes of an entry up to its name.
    static constexpr uint32_t entryHeaderBytes = 0x1A;

    struct Entry {
        uint32_t type;
        uint32_t nameLength; // 16-bit units; 0 for an unnamed attribute
        uint64_t startVcn; // the first virtual cluster of the piece that record holds
        uint64_t record;
    };

    // The list that the attribute's value holds, read from the record (resident)
    // or from its clusters; empty, logged, when it is longer than maxBytes, cannot
    // be read whole, or an entry lies outside it.
    static Ref<NtfsAttributeList> read(NtfsAttribute& attribute, Ref<NtfsBootInfo> const& boot);
    // The entries of the bytes; empty, logged, when an entry is shorter than its
    // header, runs past the end, or holds its name outside it.
    static Ref<NtfsAttributeList> decode(uint8_t const* bytes, uint32_t size);

    ~NtfsAttributeList() override;

    uint32_t count() const { return m_entries->count(); }
    Entry get(uint32_t index) const { return m_entries->get(index); }

private:
    explicit NtfsAttributeList(Ref<TList<Entry>> const& entries);

    Ref<TList<Entry>> m_entries;
};
