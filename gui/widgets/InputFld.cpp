/*
 * Edits one line of text in a component that it paints and measures itself. The real text and the
 * displayed text are parallel strings of equal length, because one index addresses both. The view
 * is a scroll offset plus a caret counted from that offset, so the editing position is their sum.
 * event() starts or stops the caret on focus changes, places it on a mouse press and passes keys
 * on to the editing code, which updates the strings before it repaints and reports the change.
 */
#include "gui/widgets/InputFld.h"

#include "gui/base/Comp.h"
#include "gui/base/CompImpl.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/CaretFld.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/WidgetKeys.h"

namespace {

// Room kept free at the right end for the marker of hidden text.
int32_t const markerRoom = 8;
// Where the first visible character starts.
int32_t const textLeft = 4;

class InputFldImpl : public InputFld, public EventHdlr, public CompPainter, public CompSizer {
public:
    explicit InputFldImpl(uint32_t width)
    {
        lockRef();
        m_onChange = EventNode::create();
        m_caretFld = CaretFld::create();
        m_text = String::create();
        m_shown = String::create();
        if (m_caretFld)
            m_comp = m_caretFld->content();
        m_font = fontGet();
        m_ownSize = Dim(width, fontHeight());
        // Having m_comp implies that the caret field exists too. If a piece is missing, create()
        // drops the object, so the other methods use these members unchecked. A missing font is no
        // failure: heights and widths then count as 0.
        if (m_comp && m_onChange && m_text && m_shown) {
            m_comp->setFocusable(true);
            Ref<EventHdlr> self(this);
            m_comp->onMousePress()->ins(self);
            m_comp->onKeyPress()->ins(self);
            m_comp->onFocus()->ins(self);
            m_comp->setSizer(Ref<CompSizer>(this));
            m_comp->setPainter(Ref<CompPainter>(this));
            impl()->setStretch(0, 0);
            m_caretFld->size(Dim(2, fontHeight()));
            m_complete = true;
        }
        unlockRef();
    }

    bool isComplete() const { return m_complete; }

    // Callers get the caret field's own component; painting, sizing and events work on its
    // content, m_comp.
    Ref<Comp> comp() override { return m_caretFld->comp(); }

    void text(Ref<String> text) override
    {
        if (!text)
            text = String::create();
        // Compares the raw argument, before filtering. With a filter that refuses digits and "a"
        // stored, passing "a1" is not equal, so the same text is built again and the change event
        // still fires.
        if (!text || text->equals(m_text))
            return;
        // Built in locals, so that running out of memory midway leaves the old text, caret and
        // view as they were.
        Ref<String> kept = String::create();
        Ref<String> shown = String::create();
        for (uint32_t i = 0; kept && shown && i < text->length(); ++i) {
            char const c = accepted(text->at(i));
            if (c == 0)
                continue;
            kept = kept->append(c);
            shown = shown->append(displayed(c));
        }
        if (!kept || !shown)
            return;
        m_text = kept;
        m_shown = shown;
        m_offset = 0;
        placeCaret(m_shown->length());
        impl()->repaintAll();
        changed();
    }

    Ref<String> text() override { return m_text; }
    void inputFilter(Ref<CharFilter> filter) override { m_inputFilter = filter; }
    void displayFilter(Ref<CharFilter> filter) override { m_displayFilter = filter; }
    uint32_t maxLength() override { return m_maxLength; }
    void maxLength(uint32_t length) override { m_maxLength = length; }
    Ref<Font> font() override { return m_font; }
    void font(Ref<Font> font) override { m_font = font; }
    uint32_t color() override { return m_colour; }
    void color(uint32_t colour) override { m_colour = colour; }
    uint32_t background() override { return m_background; }
    void background(uint32_t colour) override
    {
        if (colour == m_background)
            return;
        m_background = colour;
        impl()->repaintAll();
    }
    Ref<EventNode> onChange() override { return m_onChange; }
    void flag(bool flag) override { m_flag = flag; }

    void size(Dim* out, uint32_t) override { *out = m_ownSize; }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<FocusEv> focus = FocusEv::cast(event)) {
            if (focus->id() == FocusEv::gained)
                m_caretFld->start();
            else
                m_caretFld->stop();
        } else if (Ref<MouseEv> mouse = MouseEv::cast(event)) {
            if (mouse->id() == MouseEv::press)
                press(mouse->pos().x);
        } else if (Ref<KeyEv> key = KeyEv::cast(event)) {
            if (key->id() == KeyEv::press)
                keyPress(key->key(), key->chr());
        }
    }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        Dim const size = impl()->size();
        int32_t const width = static_cast<int32_t>(size.width);
        int32_t const middle = static_cast<int32_t>(size.height / 2);
        if (!m_comp->isTransparent())
            surface->fillRect(Rect(Point(0, 0), size), m_background);
        bool cut = false;
        int32_t x = 0;
        for (uint32_t i = m_offset; i < m_shown->length(); ++i) {
            char const c = m_shown->at(i);
            int32_t const w = static_cast<int32_t>(charWidth(c));
            // x is the right edge of this character, not counting the left margin. In a field 100
            // wide with characters of 10, nine are drawn up to x = 90; the tenth reaches 100,
            // beyond 100 - 8 = 92, and sets cut.
            x += w;
            if (width - markerRoom <= x) {
                cut = true;
                break;
            }
            if (m_font)
                m_font->drawText(surface, Point(x - w + textLeft, 0), String::create(c), m_colour);
        }
        // Triangles pointing out of the field where text is hidden.
        for (int32_t k = 0; m_offset != 0 && k < 4; ++k)
            surface->vline(k, middle - k, middle + k, 0x000000);
        for (int32_t k = 0; cut && k < 4; ++k)
            surface->vline(width - k - 1, middle - k, middle + k, 0x000000);
    }

private:
    CompImpl* impl() { return CompImpl::of(m_comp); }
    uint32_t fontHeight() { return m_font ? m_font->height() : 0; }
    uint32_t charWidth(char c) { return m_font ? m_font->charWidth(c) : 0; }

    // The width of the shown characters from one index up to another.
    uint32_t widthOf(uint32_t from, uint32_t to)
    {
        uint32_t sum = 0;
        for (uint32_t i = from; i < to && i < m_shown->length(); ++i)
            sum += charWidth(m_shown->at(i));
        return sum;
    }

    uint32_t length() { return m_text->length(); }
    bool atEnd() { return m_offset + m_caret >= length(); }

    // What the input filter makes of a typed character; 0 refuses it.
    char accepted(char c) { return m_inputFilter ? m_inputFilter->filter(c) : c; }

    // A filter result of 0 becomes a space, so that m_shown keeps one character for each one in
    // m_text.
    char displayed(char c)
    {
        char const shown = m_displayFilter ? m_displayFilter->filter(c) : c;
        return shown ? shown : ' ';
    }

    // The caret counts from m_offset, not from the start of the text. With m_offset 2, caret 3 and
    // characters of 10 it is placed at 30 + 4 = 34.
    void placeCaret(uint32_t caret)
    {
        m_caret = caret;
        m_caretFld->pos(Point(static_cast<int32_t>(widthOf(m_offset, m_offset + caret)) + textLeft, 0));
    }

    // Scrolls until the text before the caret fits with room for the marker; a
    // field too narrow for any text stops with the caret at its left end.
    // True when it scrolled.
    bool scrollToCaret()
    {
        uint32_t const room = impl()->size().width;
        bool scrolled = false;
        // Each turn moves one character from the caret count to the offset, so the editing
        // position stays the same. With room 50, characters of 10 and caret 5 at offset 0, 50 + 8
        // is too wide; offset 1 and caret 4 give 48, which fits.
        while (m_caret > 0 && widthOf(m_offset, m_offset + m_caret) + markerRoom >= room) {
            ++m_offset;
            --m_caret;
            scrolled = true;
        }
        placeCaret(m_caret);
        return scrolled;
    }

    // Called last in each edit, so a handler that reads text() gets the new one.
    void changed() { m_onChange->fire(Ref<Event>(new Event())); }

    // Replaces both strings or neither, so a failed allocation cannot leave them with different
    // lengths.
    void removeAt(uint32_t index)
    {
        Ref<String> text = cut(m_text, index);
        Ref<String> shown = cut(m_shown, index);
        if (!text || !shown)
            return;
        m_text = text;
        m_shown = shown;
    }

    static Ref<String> cut(Ref<String> const& from, uint32_t index)
    {
        Ref<String> head = from->sub(0, index);
        Ref<String> tail = from->sub(index + 1);
        return head && tail ? head->append(tail) : Ref<String>();
    }

    // Puts the caret before the first character whose running width exceeds x. With characters of
    // 10 and x = 25 the sums are 10, 20 and 30, so it lands before the third visible one; beyond
    // the last it goes after the text.
    void press(int32_t x)
    {
        m_comp->requestFocus();
        int32_t sum = 0;
        for (uint32_t i = m_offset; i < m_shown->length(); ++i) {
            sum += static_cast<int32_t>(charWidth(m_shown->at(i)));
            if (sum > x) {
                placeCaret(i - m_offset);
                return;
            }
        }
        placeCaret(m_shown->length() - m_offset);
    }

    void keyPress(uint32_t key, char chr)
    {
        switch (key) {
        case WidgetKeys::backspace:
            if (m_caret > 0) {
                removeAt(m_offset + m_caret - 1);
                placeCaret(m_caret - 1);
            } else if (m_offset > 0) {
                // The caret is at the left end with text hidden before it. The nearest hidden
                // character goes, and the offset drops by one to keep naming the character after
                // the caret.
                removeAt(m_offset - 1);
                --m_offset;
            } else {
                return;
            }
            impl()->repaintAll();
            changed();
            return;
        case WidgetKeys::del:
            if (atEnd())
                return;
            removeAt(m_offset + m_caret);
            impl()->repaintAll();
            changed();
            return;
        case WidgetKeys::home:
            placeCaret(0);
            if (m_offset != 0) {
                m_offset = 0;
                impl()->repaintAll();
            }
            return;
        case WidgetKeys::end: {
            bool scrolled = false;
            while (!atEnd()) {
                placeCaret(m_caret + 1);
                // The call stands first because it would be skipped once scrolled is true, and the
                // view would stop following the caret. Scrolling keeps offset plus caret
                // unchanged, so each turn gains one character and the loop ends.
                scrolled = scrollToCaret() || scrolled;
            }
            if (scrolled)
                impl()->repaintAll();
            return;
        }
        case WidgetKeys::left:
            if (m_caret > 0) {
                placeCaret(m_caret - 1);
            } else if (m_offset > 0) {
                // The caret stays at the left margin while the text shifts right, so it needs no
                // new position.
                --m_offset;
                impl()->repaintAll();
            }
            return;
        case WidgetKeys::right:
            if (atEnd())
                return;
            placeCaret(m_caret + 1);
            if (scrollToCaret())
                impl()->repaintAll();
            return;
        default:
            typed(chr);
            return;
        }
    }

    void typed(char chr)
    {
        // Drops codes below 0x20, including 0. The cast matters where char is signed: 0xE4 would
        // be negative there and be dropped as well.
        if (static_cast<unsigned char>(chr) < 0x20)
            return;
        char const c = accepted(chr);
        if (c == 0 || length() >= m_maxLength)
            return;
        uint32_t const at = m_offset + m_caret;
        Ref<String> text = m_text->insert(c, at);
        Ref<String> shown = m_shown->insert(displayed(c), at);
        if (!text || !shown)
            return;
        m_text = text;
        m_shown = shown;
        placeCaret(m_caret + 1);
        scrollToCaret();
        impl()->repaintAll();
        changed();
    }

    Ref<CaretFld> m_caretFld;
    Ref<Comp> m_comp;
    Ref<String> m_text;
    Ref<String> m_shown;
    // Index of the first visible character; when it is not 0, paint() marks hidden text on the
    // left.
    uint32_t m_offset = 0;
    // Characters between m_offset and the caret; the sum of the two stays within the text length.
    uint32_t m_caret = 0;
    Ref<CharFilter> m_inputFilter;
    Ref<CharFilter> m_displayFilter;
    uint32_t m_maxLength = 0xFFFFFFFFu;
    Ref<Font> m_font;
    uint32_t m_colour = 0x000000;
    uint32_t m_background = 0xFFFFFF;
    Dim m_ownSize;
    bool m_flag = false;
    Ref<EventNode> m_onChange;
    bool m_complete = false;
};

}

InputFld::~InputFld() = default;

Ref<InputFld> InputFld::create(uint32_t width)
{
    Ref<InputFldImpl> field(new InputFldImpl(width));
    if (!field || !field->isComplete())
        return Ref<InputFld>();
    return field;
}

// Gives 0 without a font or a text. A text 90 wide yields 4 + 90 + 8 = 102.
uint32_t InputFld::widthFor(Ref<Font> const& font, Ref<String> const& text)
{
    // A character is shown only while it ends left of the marker's room.
    return font && text ? uint32_t(textLeft) + font->width(text) + uint32_t(markerRoom) : 0;
}
