#include "gui/compound/TextButton.h"

#include "gui/base/Comp.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/MouseEv.h"
#include "gui/compound/CompoundResources.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/Label.h"

namespace {

class TextButtonImpl final : public TextButton, public EventHdlr {
public:
    TextButtonImpl(Ref<String> text, Ref<CompTheme> const& theme)
    {
        lockRef();
        if (!text)
            text = String::create();
        m_button = Button::create(theme);
        m_label = Label::create(text);
        if (m_button && m_label) {
            m_label->font(textButtonFont());
            m_label->color(0xCEE7FF);
            Ref<Comp> const comp = m_button->comp();
            comp->ins(m_label);
            Ref<EventHdlr> const self(this);
            comp->onEnable()->ins(self);
            comp->onMouseEnter()->ins(self);
            comp->onMouseLeave()->ins(self);
            comp->onFocus()->ins(self);
            m_button->setSource(Ref<ButtonInt>(this));
        }
        unlockRef();
    }

    bool isComplete() const { return m_button && m_label; }

    // ButtonInt, ActionInt, ContainerInt: the inner button's.
    bool pressed() override { return m_button->pressed(); }
    void setSource(Ref<ButtonInt> const& source) override { m_button->setSource(source); }
    Ref<EventNode> onPress() override { return m_button->onPress(); }
    Ref<EventNode> onRelease() override { return m_button->onRelease(); }
    Ref<EventNode> onClick() override { return m_button->onClick(); }
    Ref<EventNode> onAction() override { return m_button->onAction(); }
    Ref<ActionEv> action() override { return m_button->action(); }
    void action(Ref<ActionEv> const& action) override { m_button->action(action); }
    Ref<Comp> comp() override { return m_button->comp(); }

    Ref<String> text() override { return m_label->text(); }
    void setText(Ref<String> text) override { m_label->text(text); }
    Ref<Font> font() override { return m_label->font(); }
    void setFont(Ref<Font> font) override { m_label->font(font); }
    uint32_t color() override { return m_color; }
    void setColor(uint32_t color) override { set(&m_color, color); }
    uint32_t hoverColor() override { return m_hoverColor; }
    void setHoverColor(uint32_t color) override { set(&m_hoverColor, color); }
    uint32_t focusColor() override { return m_focusColor; }
    void setFocusColor(uint32_t color) override { set(&m_focusColor, color); }
    uint32_t hoverFocusColor() override { return m_hoverFocusColor; }
    void setHoverFocusColor(uint32_t color) override { set(&m_hoverFocusColor, color); }
    uint32_t disabledColor() override { return m_disabledColor; }
    void setDisabledColor(uint32_t color) override { set(&m_disabledColor, color); }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event))
            m_hover = mouse->id() == MouseEv::entered;
        else if (FocusEv::cast(event))
            m_focused = m_button->comp()->hasFocus();
        updateColor();
    }

private:
    void set(uint32_t* slot, uint32_t color)
    {
        *slot = color;
        updateColor();
    }

    void updateColor()
    {
        uint32_t color = m_color;
        if (!m_button->comp()->isEnabled())
            color = m_disabledColor;
        else if (m_hover && m_focused)
            color = m_hoverFocusColor;
        else if (m_hover)
            color = m_hoverColor;
        else if (m_focused)
            color = m_focusColor;
        m_label->color(color);
    }

    Ref<Button> m_button;
    Ref<Label> m_label;
    uint32_t m_color = 0xCEE7FF;
    uint32_t m_focusColor = 0xCEE7FF;
    uint32_t m_hoverColor = 0xFFFFFF;
    uint32_t m_hoverFocusColor = 0xFFFFFF;
    uint32_t m_disabledColor = 0x407FC0;
    bool m_hover = false;
    bool m_focused = false;
};

}

TextButton::~TextButton() = default;

Ref<TextButton> TextButton::create()
{
    return create(Ref<String>(), Ref<CompTheme>());
}

Ref<TextButton> TextButton::create(Ref<String> text)
{
    return create(text, Ref<CompTheme>());
}

Ref<TextButton> TextButton::create(Ref<String> text, Ref<CompTheme> theme)
{
    Ref<TextButtonImpl> button(new TextButtonImpl(text, theme));
    if (!button || !button->isComplete())
        return Ref<TextButton>();
    return button;
}
