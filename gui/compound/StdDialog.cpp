#include "gui/compound/StdDialog.h"

#include "gui/base/ActionEv.h"
#include "gui/base/FrameCloseHdlr.h"
#include "gui/base/KeyEv.h"
#include "gui/base/LayoutEv.h"
#include "gui/compound/CompoundResources.h"
#include "gui/compound/DialogButtonTheme.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Dialog.h"
#include "gui/widgets/DialogEv.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "platform/oswindows/WinMan.h"
#include "runtime/Sys.h"
#include "runtime/TList.h"
#include "runtime/WeakRef.h"

namespace {

constexpr uint32_t panelColor = 0xFFFFE1;
constexpr uint32_t centreFlag = 2;
constexpr uint32_t escapeFlag = 4;
// Pixels kept between a box's buttons and the point they stay off.
constexpr int32_t clearance = 8;

// The screen centre of the button whose answer is being handled now: boxes shown
// by that answer keep their buttons off it.
struct AnsweringButton {
    bool valid = false;
    Point centre;
};
AnsweringButton g_answering;

// Tells the box of its paints; draws nothing.
class PaintWatch final : public Object, public CompPainter {
public:
    explicit PaintWatch(void (*painted)(void*), void* box)
        : m_painted(painted)
        , m_box(box)
    {
    }
    void paint(Ref<DrawSurface> const&, Rect) override { m_painted(m_box); }

private:
    void (*m_painted)(void*);
    void* m_box;
};

Ref<TextButton> dialogButton(Ref<String> const& text)
{
    Ref<TextButton> const button = TextButton::create(text, DialogButtonTheme::create());
    if (!button)
        return button;
    button->setColor(0x808080);
    button->setHoverColor(0x000000);
    button->setFocusColor(0x808080);
    button->setHoverFocusColor(0x000000);
    button->setDisabledColor(0xC0C0C0);
    int32_t left, top, right, bottom;
    LayoutItem* const item = layoutOf(button);
    item->insets(&left, &top, &right, &bottom);
    item->setInsets(8, top, 8, bottom);
    return button;
}

// Passes the window manager's close requests on to the dialog without keeping it
// alive: the frame holds its close handler.
class CloseRelay final : public Object, public FrameCloseHdlr {
public:
    explicit CloseRelay(FrameCloseHdlr* target)
        : m_target(target)
    {
    }
    void close(Ref<Frame> const& frame) override
    {
        if (Ref<FrameCloseHdlr> target = m_target.lock())
            target->close(frame);
    }

private:
    WeakRef<FrameCloseHdlr> m_target;
};

class StdDialogImpl final : public StdDialog, public EventHdlr, public FrameCloseHdlr {
public:
    StdDialogImpl(Ref<Frame> const& parent, Ref<String> const& title, uint32_t flags)
        : m_flags(flags)
    {
        lockRef();
        build(parent, title);
        unlockRef();
    }

    bool isComplete() const { return m_complete; }

    void addText(Ref<String> text, Ref<Font> font, uint32_t color) override
    {
        Ref<Label> const label = Label::create(text);
        if (!label)
            return;
        label->font(font);
        label->color(color);
        m_textColumn->comp()->ins(label);
    }

    void addText(Ref<String> text, Ref<Font> font) override { addText(text, font, 0); }

    void addText(Ref<String> text) override { addText(text, normalFont(), 0); }

    void setIconImage(Ref<Image> image) override
    {
        if (makeIcon())
            m_icon->image(image);
    }

    void setIcon(uint32_t kind) override
    {
        if (!makeIcon())
            return;
        if (kind == 0)
            m_icon->image(xmIcon());
        else if (kind == 1)
            m_icon->image(infoIcon());
        else if (kind == 2)
            m_icon->image(errorIcon());
    }

    void addButton(Ref<String> text) override
    {
        Ref<TextButton> const button = dialogButton(text);
        Ref<ActionEv> const action(new ActionEv());
        if (!button || !action || !m_actions->ins(m_actions->count(), action))
            return;
        button->action(action);
        button->onAction()->ins(Ref<EventHdlr>(this));
        Ref<Comp> const bar = m_buttonBar->comp();
        bar->ins(button);
        if (bar->count() == 1) {
            // The buttons take the keys from here on; the first takes the focus.
            Ref<Comp> const root = m_dialog->comp();
            root->setFocusable(false);
            if (root->hasFocus())
                m_dialog->frame()->focusAway();
            m_panel->comp()->ins(m_buttonBar);
        }
    }

    void show() override
    {
        Ref<Frame> const window = m_dialog->frame();
        bool const opening = !window->isVisible();
        if (opening) {
            m_painted = false;
            m_keepOff = g_answering;
        }
        m_dialog->show();
        if (opening) {
            // Input of the time before the first paint is dropped; the paint
            // moves the mark on.
            window->ignoreInputBefore(Sys::info(SysInfo::ticks) + inputGuardMs);
            keepButtonsOff();
        }
    }
    void hide() override { m_dialog->hide(); }
    Ref<Frame> frame() override { return m_dialog->frame(); }
    Ref<EventNode> onDialog() override { return m_dialog->onDialog(); }

    void close(Ref<Frame> const&) override
    {
        answer(0);
        hide();
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<ActionEv> action = ActionEv::cast(event)) {
            for (uint32_t i = 0; i < m_actions->count(); ++i) {
                if (m_actions->get(i).get() == action.get()) {
                    answer(i + 1);
                    return;
                }
            }
        } else if (LayoutEv::cast(event)) {
            if (m_icon)
                alignIcon();
            keepButtonsOff();
        } else if (Ref<KeyEv> key = KeyEv::cast(event)) {
            this->key(key->key());
        }
    }

private:
    void build(Ref<Frame> const& parent, Ref<String> const& title)
    {
        m_dialog = Dialog::create(parent, title, m_flags | centreFlag);
        m_panel = Container::create(1, panelColor);
        m_textColumn = Container::create(0);
        m_iconRow = Container::create(0);
        m_buttonBar = Container::create(0);
        m_actions = TList<Ref<ActionEv>>::create();
        if (!m_dialog || !m_panel || !m_textColumn || !m_iconRow || !m_buttonBar || !m_actions)
            return;

        Ref<Comp> const panel = m_panel->comp();
        panel->setLayout(VLayout::create());
        layoutOf(panel)->setInsets(16, 16, 16, 12);
        layoutOf(panel)->setSpacing(20, 20);
        layoutOf(panel)->setAlignment(Align::centre, Align::middle);

        Ref<Comp> const column = m_textColumn->comp();
        column->setLayout(VLayout::create());
        layoutOf(column)->setSpacing(2, 2);

        Ref<Comp> const row = m_iconRow->comp();
        row->setLayout(HLayout::create());
        layoutOf(row)->setAlignment(Align::centre, Align::middle);
        layoutOf(row)->setSpacing(16, 16);

        Ref<Comp> const bar = m_buttonBar->comp();
        bar->setLayout(HLayout::create());
        LayoutItem* const barItem = layoutOf(bar);
        barItem->setContentAlignment(Align::centre, Align::top);
        barItem->setAlignment(Align::centre, Align::top);
        barItem->setSpacing(4, 4);
        barItem->setExpand(true, false);
        barItem->setFill(true, false);

        Ref<EventHdlr> const self(this);
        column->onResize()->ins(self);
        bar->onResize()->ins(self);
        bar->onMove()->ins(self);
        m_paintWatch = Ref<CompPainter>(new PaintWatch(&StdDialogImpl::paintedThunk, this));
        if (m_paintWatch)
            column->setPainter(m_paintWatch);
        row->ins(m_textColumn);
        panel->ins(m_iconRow);

        Ref<Comp> const root = m_dialog->comp();
        // Keys reach the dialog through the focused component: until it has a
        // button, the dialog's root holds the focus (for Escape).
        root->setFocusable(true);
        root->ins(m_panel);
        root->onKeyPress()->ins(self);
        Ref<FrameCloseHdlr> const relay(new CloseRelay(this));
        if (!relay)
            return;
        m_dialog->frame()->setCloseHandler(relay);
        m_complete = true;
    }

    // The icon field, made and put left of the text column on first use.
    bool makeIcon()
    {
        if (m_icon)
            return true;
        m_icon = ImageField::create(Ref<Image>());
        if (!m_icon)
            return false;
        m_icon->comp()->onResize()->ins(Ref<EventHdlr>(this));
        m_iconRow->comp()->ins(0, m_icon);
        return true;
    }

    // A text taller than the icon puts the icon at its top; otherwise it is centred.
    void alignIcon()
    {
        LayoutItem* const row = layoutOf(m_iconRow);
        if (layoutOf(m_textColumn)->size().height > layoutOf(m_icon)->size().height) {
            row->setAlignment(Align::left, Align::top);
        } else {
            row->setAlignment(Align::left, Align::middle);
            row->invalidateLayout(true);
        }
    }

    void key(uint32_t code)
    {
        switch (code) {
        case WidgetKeys::escape:
            if (m_flags & escapeFlag) {
                answer(0);
                hide();
            }
            break;
        case WidgetKeys::enter:
        case WidgetKeys::keypadEnter: {
            Ref<Comp> const bar = m_buttonBar->comp();
            for (uint32_t i = 0; i < bar->count(); ++i) {
                Ref<Comp> const button = bar->child(i)->comp();
                if (button->hasFocus() || button->containsFocus()) {
                    answer(i + 1);
                    break;
                }
            }
            break;
        }
        case WidgetKeys::left:
            m_dialog->frame()->focusPrev();
            break;
        case WidgetKeys::right:
            m_dialog->frame()->focusNext();
            break;
        default:
            break;
        }
    }

    void answer(uint32_t id)
    {
        // While the answer is handled, boxes it opens keep off this button.
        AnsweringButton const before = g_answering;
        g_answering = buttonCentre(id);
        m_dialog->onDialog()->fire(Ref<Event>(new DialogEv(Ref<Object>(this), id)));
        g_answering = before;
    }

    // The screen centre of button id (1 the first); not valid for 0.
    AnsweringButton buttonCentre(uint32_t id)
    {
        AnsweringButton centre;
        Ref<Comp> const bar = m_buttonBar->comp();
        if (id == 0 || id > bar->count())
            return centre;
        Ref<Comp> const button = bar->child(id - 1)->comp();
        Point const window = m_dialog->frame()->pos();
        Point const at = button->screenPos();
        Dim const size = layoutOf(button)->size();
        centre.valid = true;
        centre.centre = Point(window.x + at.x + int32_t(size.width / 2), window.y + at.y + int32_t(size.height / 2));
        return centre;
    }

    static void paintedThunk(void* box) { static_cast<StdDialogImpl*>(box)->painted(); }

    void painted()
    {
        Ref<Frame> const window = m_dialog->frame();
        if (m_painted || !window->isVisible())
            return;
        m_painted = true;
        window->ignoreInputBefore(Sys::info(SysInfo::ticks) + inputGuardMs);
    }

    // Moves the shown box up or down until none of its buttons covers the point
    // it keeps off.
    void keepButtonsOff()
    {
        Ref<Frame> const window = m_dialog->frame();
        Ref<Comp> const bar = m_buttonBar->comp();
        if (!m_keepOff.valid || !window->isVisible() || bar->count() == 0)
            return;
        Point const pos = window->pos();
        Point const spot(m_keepOff.centre.x - pos.x, m_keepOff.centre.y - pos.y);
        bool covered = false;
        int32_t top = 0;
        int32_t bottom = -1;
        for (uint32_t i = 0; i < bar->count(); ++i) {
            Ref<Comp> const button = bar->child(i)->comp();
            Point const at = button->screenPos();
            Dim const size = layoutOf(button)->size();
            Rect const area(at.x, at.y, at.x + int32_t(size.width) - 1, at.y + int32_t(size.height) - 1);
            covered = covered || (size.width > 0 && area.contains(spot));
            top = i == 0 || at.y < top ? at.y : top;
            bottom = area.bottom > bottom ? area.bottom : bottom;
        }
        if (!covered)
            return;
        Dim screen(640, 480);
        if (Ref<WinMan> winMan = WinMan::create())
            winMan->screenSize(WinMan::currentDisplay, &screen);
        int32_t const height = int32_t(window->size().height);
        // Down, the buttons below the point; else up, above it.
        int32_t const down = spot.y + clearance - top;
        int32_t const up = spot.y - clearance - bottom;
        int32_t const shift = pos.y + down + height <= int32_t(screen.height) || pos.y + up < 0 ? down : up;
        window->setPos(pos.x, pos.y + shift);
    }

    uint32_t m_flags;
    bool m_complete = false;
    bool m_painted = false;
    // The button centre of the answer that opened the box, if one did.
    AnsweringButton m_keepOff;
    Ref<CompPainter> m_paintWatch;
    Ref<Dialog> m_dialog;
    Ref<ImageField> m_icon;
    Ref<Container> m_textColumn;
    Ref<Container> m_buttonBar;
    Ref<Container> m_iconRow;
    Ref<Container> m_panel;
    Ref<TList<Ref<ActionEv>>> m_actions;
};

}

StdDialog::~StdDialog() = default;

Ref<StdDialog> StdDialog::create(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    Ref<StdDialogImpl> dialog(new StdDialogImpl(parent, title, flags));
    if (!dialog || !dialog->isComplete())
        return Ref<StdDialog>();
    return dialog;
}

Ref<TextButton> StdDialog::create(Ref<String> text)
{
    return dialogButton(text);
}
