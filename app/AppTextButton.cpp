/*
 * Joins a Button and a Label into one control. Button operations are passed on to the inner button
 * and text operations to the label, while create makes both parts and init connects them. The
 * enable event then keeps the label's colour in step with the button's state.
 */
#include "app/AppTextButton.h"

#include "app/AppResources.h"
#include "gui/base/Comp.h"
#include "gui/base/EnableEv.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/Label.h"

namespace {

constexpr uint32_t enabledColour = 0xCEE7FF;
constexpr uint32_t disabledColour = 0x407FC0;

class AppTextButtonImpl : public AppTextButton, public EventHdlr {
public:
    AppTextButtonImpl(Ref<Button> button, Ref<Label> label)
        : m_button(button)
        , m_label(label)
    {
    }

    // Kept apart from the constructor because it hands out Refs to this object; create already
    // holds one by then, so a passing Ref cannot be the last.
    void init()
    {
        if (Ref<Font> font = appFont(AppFont::bold))
            m_label->font(font);
        m_label->color(enabledColour);
        m_button->comp()->ins(m_label);
        m_button->comp()->onEnable()->ins(Ref<EventHdlr>(this));
        // Makes events name this object rather than the inner button.
        m_button->setSource(Ref<ButtonInt>(this));
    }

    Ref<Comp> comp() override { return m_button->comp(); }
    Ref<ActionEv> action() override { return m_button->action(); }
    void action(Ref<ActionEv> const& action) override { m_button->action(action); }
    bool pressed() override { return m_button->pressed(); }
    void setSource(Ref<ButtonInt> const& source) override { m_button->setSource(source); }
    Ref<EventNode> onPress() override { return m_button->onPress(); }
    Ref<EventNode> onRelease() override { return m_button->onRelease(); }
    Ref<EventNode> onClick() override { return m_button->onClick(); }
    Ref<EventNode> onAction() override { return m_button->onAction(); }

    Ref<String> text() override { return m_label->text(); }
    // An empty Ref becomes an empty string, so the label always gets a String.
    void setText(Ref<String> text) override { m_label->text(text ? text : String::create()); }

    // Ignores the event's content and asks the button for its present state.
    void event(Ref<EventNode> const&, Ref<Event> const&) override
    {
        m_label->color(m_button->comp()->isEnabled() ? enabledColour : disabledColour);
    }

private:
    Ref<Button> m_button;
    Ref<Label> m_label;
};

} // namespace

Ref<AppTextButton> AppTextButton::create(Ref<String> text)
{
    Ref<Button> button = Button::create();
    Ref<Label> label = Label::create(text ? text : String::create());
    // Both parts are checked here, so the methods can use them without a test.
    if (!button || !label)
        return Ref<AppTextButton>();
    Ref<AppTextButtonImpl> made(new AppTextButtonImpl(button, label));
    if (made)
        made->init();
    return made;
}
