#pragma once

#include "platform/gfxproto/DisplayRequests.h"
#include "runtime/Object.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// Up to 256 colours, each 0x00RRGGBB.
class Palette final : public Object {
public:
    static constexpr uint32_t maxColours = DisplayRequest::maxPaletteColours;

    // The first count colours; empty when the count exceeds maxColours.
    static Ref<Palette> create(uint32_t const* colours, uint32_t count);
    // The palette of 3 bits red, 3 green, 2 blue that indexed screens start with.
    static Ref<Palette> createDefault();

    uint32_t count() const { return m_count; }
    // 0 for an index past the end.
    uint32_t colour(uint32_t index) const { return index < m_count ? m_colours[index] : 0; }
    // The value a driver's loadPalette takes: the address of the colour table.
    uint32_t value() const;

private:
    Palette() = default;

    uint32_t m_count = 0;
    uint32_t m_colours[maxColours] {};
};
