#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// Names with a u32 value each, under a table name. An import table is named
// after the library and holds the imported names with the addresses of the
// import slots; an export table is named after the image's export name and
// holds the exported names with their addresses.
class SymbolTable : public Object {
public:
    // Empty when memory is short.
    static Ref<SymbolTable> create(Ref<String> name);

    virtual Ref<String> name();
    virtual uint32_t count();
    // Sets entry i, growing both lists to i + 1 entries when needed; false when
    // memory is short.
    virtual bool set(uint32_t index, Ref<String> name, uint32_t value);
    virtual Ref<String> nameAt(uint32_t index);
    // 0 for an index out of range.
    virtual uint32_t valueAt(uint32_t index);
    // The first entry whose name equals name exactly, 0xFFFFFFFF when none.
    virtual uint32_t indexOf(Ref<String> name);

    static constexpr uint32_t notFound = 0xFFFFFFFFu;

private:
    SymbolTable() = default;

    Ref<String> m_name;
    Ref<TList<Ref<String>>> m_names;
    Ref<TList<uint32_t>> m_values;
};
