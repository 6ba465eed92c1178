/*
 * Puts a transparent label with black text inside an opaque component and paints that component's
 * whole area in the background colour, so the fill shows behind the text. Text, font and text
 * colour live in the label; the background colour is held here and read at each paint. The factory
 * hands out a cell just when both inner objects exist, which lets the accessors use them
 * unchecked.
 */
#include "gui/compound/TextCell.h"

#include "gui/base/CompPainter.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Label.h"

namespace {

class TextCellImpl final : public TextCell, public CompPainter {
public:
    explicit TextCellImpl(Ref<String> const& text)
    {
        // Held before a Ref to this is made below, since no caller owns the cell yet and a
        // temporary Ref going away could otherwise end it.
        lockRef();
        m_comp = Comp::create();
        m_label = Label::create(text);
        if (m_comp && m_label) {
            m_label->comp()->setTransparent(true);
            m_label->color(0);
            m_label->ellipsis(true);
            LayoutItem* const item = layoutOf(m_comp);
            item->setExpand(true, false);
            m_comp->setTransparent(false);
            item->setInsets(4, 4, 4, 4);
            m_comp->ins(m_label);
            m_comp->setPainter(Ref<CompPainter>(this));
        }
        unlockRef();
    }

    bool isComplete() const { return m_comp && m_label; }

    Ref<Comp> comp() override { return m_comp; }
    Ref<String> text() override { return m_label->text(); }
    void setText(Ref<String> text) override { m_label->text(text); }
    uint32_t color() override { return m_label->color(); }
    void setColor(uint32_t color) override { m_label->color(color); }
    uint32_t background() override { return m_background; }
    void setBackground(uint32_t color) override
    {
        if (color == m_background)
            return;
        m_background = color;
        layoutOf(m_comp)->repaintAll();
    }
    Ref<Font> font() override { return m_label->font(); }
    void setFont(Ref<Font> font) override { m_label->font(font); }

    void paint(Ref<DrawSurface> const& surface, Rect) override
    {
        // The Rect passed in is not used: the fill runs from (0, 0) to the component's full size.
        surface->fillRect(Rect(Point(0, 0), layoutOf(m_comp)->size()), m_background);
    }

private:
    Ref<Comp> m_comp;
    Ref<Label> m_label;
    uint32_t m_background = 0xFFFFFF;
};

}

TextCell::~TextCell() = default;

Ref<TextCell> TextCell::create()
{
    return create(String::create());
}

Ref<TextCell> TextCell::create(Ref<String> text)
{
    Ref<TextCellImpl> cell(new TextCellImpl(text));
    if (!cell || !cell->isComplete())
        return Ref<TextCell>();
    return cell;
}
