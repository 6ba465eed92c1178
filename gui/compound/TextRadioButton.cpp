/*
 * Wraps a radio button around a label whose text colour is run in one of three ways, chosen by the
 * factory used: left to MarkTextColor, held at one colour, or switched between two colours with
 * the focus. That choice decides which events are listened to, and setColor can later turn the
 * first way into the second. Selection and change events go to the button, text and font to the
 * label. The factories return null when either part could not be made.
 */
#include "gui/compound/TextRadioButton.h"

#include "gui/compound/MarkTextColor.h"
#include "gui/widgets/RadioButton.h"

namespace {

class TextRadioButtonImpl final : public TextRadioButton, public EventHdlr {
public:
    enum class Colors { following, fixed, fixedWithFocus };

    // For a following button both colour arguments are stored but not read until setColor has
    // replaced them.
    TextRadioButtonImpl(Ref<String> const& text, Colors colors, uint32_t color, uint32_t focusColor)
        : m_fixed(colors != Colors::following)
        , m_hasFocusColor(colors != Colors::following)
        , m_color(color)
        , m_focusColor(focusColor)
    {
        lockRef();
        m_label = Label::create(text);
        if (m_label)
            m_button = RadioButton::create(m_label);
        if (m_button) {
            Ref<EventHdlr> const self(this);
            // Following needs whatever events MarkTextColor listens for, two fixed colours need
            // the focus alone, and a single fixed colour needs none.
            if (colors == Colors::following) {
                MarkTextColor::listen(m_button->comp(), self);
            } else {
                m_label->color(color);
                if (colors == Colors::fixedWithFocus)
                    m_button->comp()->onFocus()->ins(self);
            }
        }
        unlockRef();
    }

    bool isComplete() const { return m_label && m_button; }

    bool selected() override { return m_button->selected(); }
    void selected(bool selected) override { m_button->selected(selected); }
    Ref<EventNode> onChange() override { return m_button->onChange(); }
    Ref<Comp> comp() override { return m_button->comp(); }

    Ref<String> text() override { return m_label->text(); }
    void setText(Ref<String> text) override { m_label->text(text); }
    Ref<Font> font() override { return m_label->font(); }
    void setFont(Ref<Font> font) override { m_label->font(font); }
    void setColor(uint32_t color) override
    {
        m_label->color(color);
        m_color = color;
        // A button made without a focus colour stays at this one.
        if (!m_hasFocusColor)
            m_focusColor = color;
        m_fixed = true;
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (!m_fixed) {
            MarkTextColor::follow(event, m_button->comp(), m_label);
            return;
        }
        // The focus is read from the component, not from the event. Made with 0x030303 and
        // 0xA0A0A0, the label turns 0xA0A0A0 on gaining the focus and 0x030303 on losing it. Equal
        // colours leave the label alone, which also covers a following button after setColor: it
        // still hears its events, but both colours are then the same.
        if (m_color != m_focusColor)
            m_label->color(m_button->comp()->hasFocus() ? m_focusColor : m_color);
    }

private:
    Ref<Label> m_label;
    Ref<RadioButton> m_button;
    bool m_fixed;
    // False just for a button made to follow its state, which lets setColor overwrite the focus
    // colour as well.
    bool m_hasFocusColor;
    uint32_t m_color;
    uint32_t m_focusColor;
};

Ref<TextRadioButton> made(Ref<TextRadioButtonImpl> const& button)
{
    return button && button->isComplete() ? Ref<TextRadioButton>(button) : Ref<TextRadioButton>();
}

}

TextRadioButton::~TextRadioButton() = default;

Ref<TextRadioButton> TextRadioButton::create(Ref<String> text)
{
    return made(Ref<TextRadioButtonImpl>(new TextRadioButtonImpl(text, TextRadioButtonImpl::Colors::following,
                                                                 MarkTextColor::normal, MarkTextColor::normal)));
}

Ref<TextRadioButton> TextRadioButton::create(Ref<String> text, uint32_t color)
{
    return made(
        Ref<TextRadioButtonImpl>(new TextRadioButtonImpl(text, TextRadioButtonImpl::Colors::fixed, color, color)));
}

Ref<TextRadioButton> TextRadioButton::create(Ref<String> text, uint32_t color, uint32_t focusColor)
{
    return made(Ref<TextRadioButtonImpl>(
        new TextRadioButtonImpl(text, TextRadioButtonImpl::Colors::fixedWithFocus, color, focusColor)));
}
