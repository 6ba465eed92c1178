/*
 * Wraps a check button around a label and forwards selection and change events to the button, text
 * and font to the label. One flag decides who sets the text colour: while it is clear, events from
 * the button's component go to MarkTextColor to recolour the label; once it is set, they are
 * ignored. Both factories return null when the label or the button could not be made.
 */
#include "gui/compound/TextCheckButton.h"

#include "gui/compound/MarkTextColor.h"
#include "gui/widgets/CheckButton.h"

namespace {

class TextCheckButtonImpl final : public TextCheckButton, public EventHdlr {
public:
    TextCheckButtonImpl(Ref<String> const& text, bool selected, bool fixed, uint32_t color)
        : m_fixed(fixed)
    {
        lockRef();
        m_label = Label::create(text);
        if (m_label)
            m_button = CheckButton::create(m_label, selected);
        // A colour fixed from the start needs no events, so no handler is registered; in the
        // following case the color argument is not used.
        if (m_button) {
            if (fixed)
                m_label->color(color);
            else
                MarkTextColor::listen(m_button->comp(), Ref<EventHdlr>(this));
        }
        unlockRef();
    }

    bool isComplete() const { return m_label && m_button; }

    Ref<EventNode> onChange() override { return m_button->onChange(); }
    void selected(bool selected) override { m_button->selected(selected); }
    bool selected() override { return m_button->selected(); }
    Ref<Comp> comp() override { return m_button->comp(); }

    Ref<String> text() override { return m_label->text(); }
    void setText(Ref<String> text) override { m_label->text(text); }
    Ref<Font> font() override { return m_label->font(); }
    void setFont(Ref<Font> font) override { m_label->font(font); }
    void setColor(uint32_t color) override
    {
        m_label->color(color);
        m_fixed = true;
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // Tested on each event because setColor does not unregister the handler: after
        // setColor(0x123456) the next state change would otherwise replace that colour.
        if (!m_fixed)
            MarkTextColor::follow(event, m_button->comp(), m_label);
    }

private:
    Ref<Label> m_label;
    Ref<CheckButton> m_button;
    bool m_fixed;
};

Ref<TextCheckButton> made(Ref<TextCheckButtonImpl> const& button)
{
    return button && button->isComplete() ? Ref<TextCheckButton>(button) : Ref<TextCheckButton>();
}

}

TextCheckButton::~TextCheckButton() = default;

Ref<TextCheckButton> TextCheckButton::create(Ref<String> text, bool selected)
{
    return made(Ref<TextCheckButtonImpl>(new TextCheckButtonImpl(text, selected, false, MarkTextColor::normal)));
}

Ref<TextCheckButton> TextCheckButton::create(Ref<String> text, bool selected, uint32_t color)
{
    return made(Ref<TextCheckButtonImpl>(new TextCheckButtonImpl(text, selected, true, color)));
}
