#pragma once

#include "platform/osterminal/OsterminalApi.h"
#include "runtime/Object.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// The terminal's screen: columns x rows character cells, each with its own
// foreground and background colour (24-bit RGB), and a cursor where the output
// stream writes next. "\n" ends a line, "\r" returns to its start, a full screen
// scrolls up. Every finished line also goes to the echo stream when there is one.
// With video memory the cells are drawn there in 8 x 16 pixel glyphs. Other images
// call these by slot, so their order is fixed.
class OSTERMINAL_API TerminalScreen : public Object {
public:
    static constexpr uint32_t columns = 80;
    static constexpr uint32_t rows = 30;

    // withVideo: draw into the host's video memory when the host offers it.
    static Ref<TerminalScreen> create(Ref<OutStrm> echo, bool withVideo);

    ~TerminalScreen() override;

    virtual Ref<OutStrm> output() = 0;
    // Fills every cell with a space in the current colours; the cursor goes home.
    virtual void clear() = 0;
    // Values past the screen are cut to its last column or row.
    virtual void setCursor(uint32_t column, uint32_t row) = 0;
    virtual void setColors(uint32_t foreground, uint32_t background) = 0;

    // The character in a cell and its colours (for tests and redraws); 0 outside.
    virtual char cellCharacter(uint32_t column, uint32_t row) = 0;
    virtual uint32_t cellForeground(uint32_t column, uint32_t row) = 0;
    virtual uint32_t cellBackground(uint32_t column, uint32_t row) = 0;

protected:
    TerminalScreen() = default;
};
