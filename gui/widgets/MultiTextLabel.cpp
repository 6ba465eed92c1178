/*
 * Lays out paragraphs as lines that fit the component's width and draws them aligned. A resize
 * event leads to wrap, which rebuilds the preferred size and two lists kept index for index,
 * m_lines and m_softBreaks. When the height has changed, a new layout is requested, and size then
 * reports the new height. Painting only reads those lists, so no text is drawn before the first
 * resize has wrapped it. A new font measures everything again, while a new colour only repaints.
 */
#include "gui/widgets/MultiTextLabel.h"

#include "gui/base/Comp.h"
#include "gui/base/CompImpl.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/LayoutEv.h"
#include "gui/widgets/WidgetFont.h"

namespace {

class MultiTextLabelImpl : public MultiTextLabel, public CompPainter, public CompSizer, public EventHdlr {
public:
    MultiTextLabelImpl(Ref<TList<Ref<String>>> paragraphs, uint32_t alignment)
        : m_paragraphs(paragraphs)
        , m_alignment(alignment)
        , m_font(fontGet())
    {
        // Holds a reference during construction, so that the temporary Refs to this made below
        // cannot bring the count to zero and delete the object.
        lockRef();
        m_comp = Comp::create();
        m_lines = TList<Ref<String>>::create();
        m_softBreaks = TList<bool>::create();
        if (CompImpl* comp = CompImpl::of(m_comp)) {
            m_comp->setSizer(Ref<CompSizer>(this));
            m_comp->setPainter(Ref<CompPainter>(this));
            m_comp->onResize()->ins(Ref<EventHdlr>(this));
            m_comp->setTransparent(false);
            comp->setStretch(3, 3);
        }
        measureUnwrapped();
        m_preferred = m_unwrapped;
        unlockRef();
    }

    bool isComplete() { return m_comp && m_lines && m_softBreaks; }

    Ref<Comp> comp() override { return m_comp; }

    Ref<Font> font() override { return m_font; }
    void font(Ref<Font> font) override
    {
        if (font.get() == m_font.get())
            return;
        m_font = font;
        // The lines and sizes were measured in the old font.
        measureUnwrapped();
        // Before the first resize there is no width to wrap to, so the unwrapped size serves as
        // the preferred one.
        if (m_wrapped)
            wrap(impl()->size().width);
        else
            m_preferred = m_unwrapped;
        impl()->invalidateLayout(true);
        impl()->repaintAll();
    }

    uint32_t color() override { return m_colour; }
    void color(uint32_t colour) override
    {
        if (colour == m_colour)
            return;
        m_colour = colour;
        impl()->repaintAll();
    }

    // Only the width depends on the kind; the height is the current preferred one in each case,
    // because the number of lines follows from the last wrap.
    void size(Dim* out, uint32_t kind) override
    {
        if (kind == 0)
            *out = Dim(32, m_preferred.height);
        else if (kind == 1)
            *out = m_preferred;
        else
            *out = Dim(Dim::unbounded, m_preferred.height);
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (!LayoutEv::cast(event))
            return;
        // Kept for the comparison below: a new layout is requested only when wrapping changed the
        // height, so a resize that leaves it alone does not set off another round.
        uint32_t const height = m_preferred.height;
        wrap(impl()->size().width);
        if (m_preferred.height != height)
            impl()->invalidateLayout(true);
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        if (!m_font)
            return;
        int32_t const room = static_cast<int32_t>(impl()->size().width);
        int32_t y = 0;
        for (uint32_t i = 0; i < m_lines->count(); ++i) {
            drawLine(surface, m_lines->get(i), m_softBreaks->get(i), room, y);
            y += static_cast<int32_t>(m_font->height());
        }
    }

private:
    CompImpl* impl() { return CompImpl::of(m_comp); }

    // Without a font every measure is 0, so measuring and wrapping still run while paint draws
    // nothing.
    uint32_t width(Ref<String> const& text) { return m_font ? m_font->width(text) : 0; }
    uint32_t charWidth(char c) { return m_font ? m_font->charWidth(c) : 0; }
    uint32_t lineHeight() { return m_font ? m_font->height() : 0; }
    uint32_t paragraphCount() { return m_paragraphs ? m_paragraphs->count() : 0; }

    // Takes one line per paragraph and adds up the widths: two paragraphs 40 and 60 wide at line
    // height 12 give 100 by 24.
    void measureUnwrapped()
    {
        uint32_t total = 0;
        for (uint32_t i = 0; i < paragraphCount(); ++i)
            total += width(m_paragraphs->get(i));
        m_unwrapped = Dim(total, paragraphCount() * lineHeight());
    }

    static bool isBlank(Ref<String> const& text)
    {
        for (uint32_t i = 0; text && i < text->length(); ++i) {
            if (text->at(i) != ' ')
                return false;
        }
        return true;
    }

    // The characters start to end of the paragraph without the spaces at either end.
    static Ref<String> trimmed(Ref<String> const& paragraph, uint32_t start, uint32_t end)
    {
        while (start < end && paragraph->at(start) == ' ')
            ++start;
        while (end > start && paragraph->at(end - 1) == ' ')
            --end;
        return paragraph->sub(start, end - start);
    }

    // Breaks before a word that no longer fits, or inside one wider than the whole room. With
    // characters 10 wide and a room of 50, "abc defg" breaks at the d: the word needs 40 and "abc
    // " leaves 10, so the rows are "abc" and "defg".
    void wrapParagraph(Ref<String> const& paragraph, uint32_t room)
    {
        Ref<TList<Ref<String>>> rows = TList<Ref<String>>::create();
        if (!rows)
            return;
        uint32_t const length = paragraph ? paragraph->length() : 0;
        uint32_t start = 0;
        uint32_t x = 0;
        for (uint32_t j = 0; j < length; ++j) {
            char const c = paragraph->at(j);
            uint32_t const w = charWidth(c);
            bool breakHere = false;
            if (c != ' ' && j > 0 && paragraph->at(j - 1) == ' ') {
                uint32_t const wordEnd = paragraph->find(' ', j);
                uint32_t const word = width(paragraph->sub(j, wordEnd - j));
                // Signed, so that a row measured wider than the room gives a negative rest instead
                // of wrapping round.
                int64_t const left = int64_t(room) - int64_t(width(paragraph->sub(start, j - start)));
                breakHere = int64_t(word) > left && word <= room;
            }
            // x adds up the character widths since start, so this cuts a word too wide for a row
            // of its own between two characters. It also breaks at a space that overflows, which
            // trimmed then removes.
            if (x + w > room)
                breakHere = true;
            if (breakHere) {
                rows->ins(rows->count(), trimmed(paragraph, start, j));
                start = j;
                x = 0;
            }
            x += w;
        }
        // The text after the last break, or one empty line for an empty paragraph. With this row
        // in place the list is not empty, so count() - 1 below cannot wrap round.
        if (!rows->ins(rows->count(), length ? trimmed(paragraph, start, length) : String::create()))
            return;
        // A break at a space can leave a line of spaces behind; in a paragraph
        // with text such a line is dropped, and one of nothing but spaces keeps
        // one empty line.
        bool hasText = false;
        for (uint32_t i = 0; i < rows->count(); ++i)
            hasText = hasText || !isBlank(rows->get(i));
        uint32_t last = rows->count() - 1;
        // hasText guarantees a row with text, which stops the loop before it runs past index 0.
        while (hasText && isBlank(rows->get(last)))
            --last;
        for (uint32_t i = 0; i <= last; ++i) {
            Ref<String> row = rows->get(i);
            if (i == last || (hasText && !isBlank(row))) {
                m_lines->ins(m_lines->count(), row ? row : String::create());
                // True when the paragraph goes on in the next line; a paragraph's last line gets
                // false and is therefore not justified.
                m_softBreaks->ins(m_softBreaks->count(), i != last);
            }
        }
    }

    void wrap(uint32_t room)
    {
        Ref<TList<Ref<String>>> lines = TList<Ref<String>>::create();
        Ref<TList<bool>> softBreaks = TList<bool>::create();
        // Short of memory the old lines stay.
        if (!lines || !softBreaks)
            return;
        m_wrapped = true;
        // The new lists must be in place first, since wrapParagraph appends to the members.
        m_lines = lines;
        m_softBreaks = softBreaks;
        for (uint32_t i = 0; i < paragraphCount(); ++i)
            wrapParagraph(m_paragraphs->get(i), room);
        uint32_t widest = 0;
        for (uint32_t i = 0; i < m_lines->count(); ++i) {
            uint32_t const w = width(m_lines->get(i));
            widest = w > widest ? w : widest;
        }
        m_preferred = Dim(widest, m_lines->count() * lineHeight());
    }

    void drawLine(Ref<DrawSurface> const& surface, Ref<String> const& line, bool soft, int32_t room, int32_t y)
    {
        uint32_t const n = line->length();
        if (n == 0)
            return;
        int32_t const used = static_cast<int32_t>(width(line));
        // A line wider than the component starts at its left edge.
        int32_t const free = room > used ? room - used : 0;
        int32_t x = 0;
        if (m_alignment == right)
            x = free;
        else if (m_alignment == centred)
            x = free >> 1;
        else if (m_alignment != left && used <= room && free < used * 3 / 10 && n > 10 && soft) {
            drawSpread(surface, line, free, y);
            return;
        }
        m_font->drawText(surface, Point(x, y), line, m_colour);
    }

    // Spreads the room left over the spaces, up to one space width more each, and
    // whatever remains over the gaps between the characters.
    void drawSpread(Ref<DrawSurface> const& surface, Ref<String> const& line, int32_t free, int32_t y)
    {
        uint32_t const n = line->length();
        int32_t spaces = 0;
        for (uint32_t k = 0; k < n; ++k)
            spaces += line->at(k) == ' ' ? 1 : 0;
        // With 30 free and two spaces 4 wide, the spaces take 8 and the character gaps 22. The
        // last of 12 characters then moves by 22 * 11 / 11 plus 2 * 8 / 2, together 30, which
        // brings it to the right edge.
        int32_t const spaceRoom = static_cast<int32_t>(charWidth(' ')) * spaces;
        int32_t const spaceShare = free > spaceRoom ? spaceRoom : free;
        int32_t const letterShare = free > spaceRoom ? free - spaceRoom : 0;
        int32_t before = 0;
        int32_t seen = 0;
        for (uint32_t k = 0; k < n; ++k) {
            char const c = line->at(k);
            seen += c == ' ' ? 1 : 0;
            // Multiplied before dividing, so rounding does not add up along the line. The caller
            // passes more than 10 characters, so n - 1 is not 0.
            int32_t x = before + static_cast<int32_t>(k) * letterShare / static_cast<int32_t>(n - 1);
            // Without spaces the letters take all the room.
            if (spaces > 0)
                x += seen * spaceShare / spaces;
            m_font->drawText(surface, Point(x, y), String::create(c), m_colour);
            before += static_cast<int32_t>(charWidth(c));
        }
    }

    Ref<Comp> m_comp;
    Ref<TList<Ref<String>>> m_paragraphs;
    Ref<TList<Ref<String>>> m_lines;
    Ref<TList<bool>> m_softBreaks;
    Dim m_unwrapped;
    Dim m_preferred;
    uint32_t m_alignment;
    Ref<Font> m_font;
    uint32_t m_colour = 0;
    bool m_wrapped = false;
};

}

MultiTextLabel::~MultiTextLabel() = default;

Ref<MultiTextLabel> MultiTextLabel::create(Ref<TList<Ref<String>>> paragraphs, uint32_t alignment)
{
    Ref<MultiTextLabelImpl> label(new MultiTextLabelImpl(paragraphs, alignment));
    if (!label || !label->isComplete())
        return Ref<MultiTextLabel>();
    return label;
}
