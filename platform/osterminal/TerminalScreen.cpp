#include "platform/osterminal/TerminalScreen.h"

#include "platform/hostcall/HostCall.h"
#include "platform/hostcall/HostFunction.h"
#include "platform/osterminal/TerminalFont.h"

namespace {

constexpr uint32_t glyphWidth = 8;
constexpr uint32_t glyphHeight = 16;
// The display's first mode, which the host sets at start.
constexpr uint32_t videoHeight = 480;

struct Cell {
    char character;
    uint32_t foreground;
    uint32_t background;
};

class CellScreen;

// The screen's output face: every byte goes to the screen.
class ScreenOutput final : public OutStrm {
public:
    explicit ScreenOutput(CellScreen* screen)
        : m_screen(screen)
    {
    }
    uint32_t write(void const* source, uint32_t count) override;
    void detach() { m_screen = nullptr; }

private:
    CellScreen* m_screen;
};

class CellScreen final : public TerminalScreen {
public:
    CellScreen(Ref<OutStrm> const& echo, HostCall::LockVideo lock, HostCall::UnlockVideo unlock)
        : m_echo(echo)
        , m_lockVideo(lock)
        , m_unlockVideo(unlock)
    {
        m_output = Ref<ScreenOutput>(new ScreenOutput(this));
        clear();
    }

    ~CellScreen() override
    {
        flushEcho();
        if (m_output)
            m_output->detach();
    }

    Ref<OutStrm> output() override { return Ref<OutStrm>(m_output); }

    void clear() override
    {
        for (Cell& cell : m_cells)
            cell = Cell { ' ', m_foreground, m_background };
        m_column = 0;
        m_row = 0;
        draw(0, 0, columns - 1, rows - 1);
    }

    void setCursor(uint32_t column, uint32_t row) override
    {
        m_column = column < columns ? column : columns - 1;
        m_row = row < rows ? row : rows - 1;
    }

    void setColors(uint32_t foreground, uint32_t background) override
    {
        m_foreground = foreground & 0xFFFFFF;
        m_background = background & 0xFFFFFF;
    }

    char cellCharacter(uint32_t column, uint32_t row) override
    {
        return inside(column, row) ? at(column, row).character : 0;
    }
    uint32_t cellForeground(uint32_t column, uint32_t row) override
    {
        return inside(column, row) ? at(column, row).foreground : 0;
    }
    uint32_t cellBackground(uint32_t column, uint32_t row) override
    {
        return inside(column, row) ? at(column, row).background : 0;
    }

    uint32_t put(uint8_t const* bytes, uint32_t count)
    {
        uint32_t firstRow = m_row, lastRow = m_row;
        uint32_t left = columns, right = 0; // of the cells written
        bool scrolled = false;
        for (uint32_t i = 0; i < count; ++i) {
            char const c = char(bytes[i]);
            echo(c);
            if (c == '\r') {
                m_column = 0;
            } else if (c == '\n') {
                scrolled = nextRow() || scrolled;
            } else {
                if (m_column >= columns) {
                    m_column = 0;
                    scrolled = nextRow() || scrolled;
                }
                at(m_column, m_row) = Cell { c, m_foreground, m_background };
                left = m_column < left ? m_column : left;
                right = m_column > right ? m_column : right;
                ++m_column;
            }
            firstRow = m_row < firstRow ? m_row : firstRow;
            lastRow = m_row > lastRow ? m_row : lastRow;
        }
        if (scrolled)
            draw(0, 0, columns - 1, rows - 1);
        else if (left <= right && firstRow == lastRow)
            draw(left, firstRow, right, lastRow);
        else if (left <= right)
            draw(0, firstRow, columns - 1, lastRow);
        return count;
    }

private:
    static bool inside(uint32_t column, uint32_t row) { return column < columns && row < rows; }
    Cell& at(uint32_t column, uint32_t row) { return m_cells[row * columns + column]; }

    // True when the screen scrolled.
    bool nextRow()
    {
        m_column = 0;
        if (m_row + 1 < rows) {
            ++m_row;
            return false;
        }
        for (uint32_t i = 0; i + columns < columns * rows; ++i)
            m_cells[i] = m_cells[i + columns];
        for (uint32_t c = 0; c < columns; ++c)
            at(c, rows - 1) = Cell { ' ', m_foreground, m_background };
        return true;
    }

    // Whole lines go to the echo stream, so that they stay whole in a shared log.
    void echo(char c)
    {
        if (!m_echo)
            return;
        if (c == '\r')
            return;
        if (m_echoLength == sizeof m_echoLine)
            flushEcho();
        m_echoLine[m_echoLength++] = c;
        if (c == '\n')
            flushEcho();
    }

    void flushEcho()
    {
        if (m_echo && m_echoLength)
            m_echo->write(m_echoLine, m_echoLength);
        m_echoLength = 0;
    }

    void draw(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
    {
        if (!m_lockVideo || !m_unlockVideo)
            return;
        void* address = nullptr;
        uint32_t pitch = 0;
        // A refused lock holds nothing; a granted one is always given back.
        if (!m_lockVideo(&address, &pitch))
            return;
        if (!address) {
            m_unlockVideo(nullptr);
            return;
        }
        uint32_t const visibleColumns = pitch / 4 / glyphWidth < columns ? pitch / 4 / glyphWidth : columns;
        uint32_t const visibleRows = videoHeight / glyphHeight < rows ? videoHeight / glyphHeight : rows;
        auto* base = static_cast<uint8_t*>(address);
        for (uint32_t row = top; row <= bottom && row < visibleRows; ++row) {
            for (uint32_t column = left; column <= right && column < visibleColumns; ++column) {
                Cell const& cell = at(column, row);
                uint8_t const* glyph = TerminalFont::glyph(uint8_t(cell.character));
                for (uint32_t y = 0; y < glyphHeight; ++y) {
                    auto* line = reinterpret_cast<uint32_t*>(base + (row * glyphHeight + y) * pitch)
                        + column * glyphWidth;
                    for (uint32_t x = 0; x < glyphWidth; ++x)
                        line[x] = (glyph[y] & (0x80 >> x)) ? cell.foreground : cell.background;
                }
            }
        }
        HostCall::VideoRect const rectangle = { int32_t(left * glyphWidth), int32_t(top * glyphHeight),
                                                int32_t((right + 1) * glyphWidth - 1),
                                                int32_t((bottom + 1) * glyphHeight - 1) };
        m_unlockVideo(&rectangle);
    }

    Ref<OutStrm> m_echo;
    HostCall::LockVideo m_lockVideo;
    HostCall::UnlockVideo m_unlockVideo;
    Ref<ScreenOutput> m_output;
    Cell m_cells[columns * rows];
    uint32_t m_column = 0;
    uint32_t m_row = 0;
    uint32_t m_foreground = 0xFFFFFF;
    uint32_t m_background = 0x000000;
    char m_echoLine[256];
    uint32_t m_echoLength = 0;
};

uint32_t ScreenOutput::write(void const* source, uint32_t count)
{
    return m_screen && source ? m_screen->put(static_cast<uint8_t const*>(source), count) : 0;
}

}

Ref<TerminalScreen> TerminalScreen::create(Ref<OutStrm> echo, bool withVideo)
{
    auto const lock = withVideo ? HostCall::hostFunction<HostCall::LockVideo>("ddLockVideo") : nullptr;
    auto const unlock = withVideo ? HostCall::hostFunction<HostCall::UnlockVideo>("ddUnlockVideo") : nullptr;
    return Ref<TerminalScreen>(new CellScreen(echo, lock, unlock));
}

TerminalScreen::~TerminalScreen() = default;
