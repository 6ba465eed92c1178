#pragma once

#include "gui/compound/CellStyle.h"
#include "gui/compound/GuicompoundApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The 16 looks of a text list row, indexed by its state bits.
class GUICOMPOUND_API CellStyleTable : public Object {
public:
    static constexpr uint32_t size = 16;
    // State bits of the index.
    enum : uint32_t { selectedBit = 1, enabledBit = 2, hoverBit = 4, focusBit = 8 };

    // A table of 16 new entries (no font, colours 0); empty when memory is short.
    static Ref<CellStyleTable> create();
    ~CellStyleTable() override;

    // The entry itself (changes show in the table); empty past the last index.
    Ref<CellStyle> at(uint32_t index);

private:
    CellStyleTable() = default;
    Ref<CellStyle> m_entries[size];
};
