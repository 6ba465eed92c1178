#include "gui/compound/StdDialog.h"

#include "gui/base/ActionEv.h"
#include "gui/base/FrameCloseHdlr.h"
#include "gui/base/KeyEv.h"
#include "gui/base/LayoutEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinTimer.h"
#include "gui/base/WinTimerEv.h"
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
// Pixels kept between a box's buttons and the button they keep off.
constexpr int32_t clearance = 8;
// How far a hold reaches either side of the time it is set: input stamped within
// it is dropped until the hold is replaced (the clock wraps after 2^32 ms).
constexpr uint32_t holdReach = 1u << 30;

// The button whose answer came last, on the screen and grown by the clearance:
// the boxes opened from then on keep their buttons off it, until the frame below
// the boxes takes a press elsewhere, which shows that the hand has moved on.
struct KeepOff {
    bool valid = false;
    Rect area;
};
KeepOff g_lastAnswer;

// Ends the keep-off when the frame it watches takes a press outside the area.
class PressWatch final : public Object, public EventHdlr {
public:
    void watch(Ref<Frame> const& frame)
    {
        Ref<EventNode> const channel = frame ? frame->content()->comp()->onMousePress() : Ref<EventNode>();
        if (channel == m_channel)
            return;
        Ref<EventHdlr> const self(this);
        if (m_channel)
            m_channel->del(self);
        m_channel = channel;
        m_frame = frame;
        if (m_channel)
            m_channel->ins(self);
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        Ref<MouseEv> const press = MouseEv::cast(event);
        Ref<Frame> const frame = m_frame.lock();
        if (!press || !frame || !g_lastAnswer.valid)
            return;
        Point const at(frame->pos().x + press->pos().x, frame->pos().y + press->pos().y);
        if (!g_lastAnswer.area.contains(at))
            g_lastAnswer.valid = false;
    }

private:
    Ref<EventNode> m_channel;
    WeakRef<Frame> m_frame;
};
Ref<PressWatch> g_pressWatch;

// The smallest rectangle holding both.
Rect spanOf(Rect a, Rect b)
{
    return Rect(Point(a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top),
                Point(a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom));
}

// How far a move goes, along the axes.
uint32_t distance(Point shift)
{
    return uint32_t(shift.x < 0 ? -shift.x : shift.x) + uint32_t(shift.y < 0 ? -shift.y : shift.y);
}

// Tells the box of its paints; draws nothing.
class PaintWatch final : public Object, public CompPainter {
public:
    explicit PaintWatch(void (*painted)(void*, Rect), void* box)
        : m_painted(painted)
        , m_box(box)
    {
    }
    void paint(Ref<DrawSurface> const&, Rect visible) override { m_painted(m_box, visible); }

private:
    void (*m_painted)(void*, Rect);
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
        , m_parent(parent)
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
        if (opening)
            m_keepOff = g_lastAnswer;
        m_dialog->show();
        if (opening) {
            // Nothing is taken before the box is drawn.
            holdInput();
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
        } else if (WinTimerEv::cast(event)) {
            drawn();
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
        row->ins(m_textColumn);
        panel->ins(m_iconRow);

        Ref<Comp> const root = m_dialog->comp();
        m_paintWatch = Ref<CompPainter>(new PaintWatch(&StdDialogImpl::paintedThunk, this));
        m_drawnTimer = WinTimer::create(0, false);
        if (!m_paintWatch || !m_drawnTimer)
            return;
        root->setPainter(m_paintWatch);
        m_drawnTimer->onTimer()->ins(self);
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
        if (id != 0)
            noteAnswer(buttonArea(id - 1));
        m_dialog->onDialog()->fire(Ref<Event>(new DialogEv(Ref<Object>(this), id)));
    }

    // Boxes opened from now on keep their buttons off the area, while the hand
    // that answered may still click there.
    void noteAnswer(Rect area)
    {
        if (area.isEmpty())
            return;
        g_lastAnswer.valid = true;
        g_lastAnswer.area = Rect(area.left - clearance, area.top - clearance, area.right + clearance,
                                 area.bottom + clearance);
        if (!g_pressWatch)
            g_pressWatch = Ref<PressWatch>(new PressWatch());
        if (g_pressWatch)
            g_pressWatch->watch(m_parent);
    }

    // Button index's area in screen pixels; empty when there is no such button.
    Rect buttonArea(uint32_t index)
    {
        Ref<Comp> const bar = m_buttonBar->comp();
        if (index >= bar->count())
            return Rect();
        Ref<Comp> const button = bar->child(index)->comp();
        Point const window = m_dialog->frame()->pos();
        Point const at = button->screenPos();
        Dim const size = layoutOf(button)->size();
        return Rect(Point(window.x + at.x, window.y + at.y), size);
    }

    // Drops the input stamped from well before now until the hold is replaced.
    void holdInput() { m_dialog->frame()->ignoreInputBefore(Sys::info(SysInfo::ticks) + holdReach); }

    static void paintedThunk(void* box, Rect visible) { static_cast<StdDialogImpl*>(box)->painted(visible); }

    // A paint of more than the buttons (the box shown, uncovered, or drawn anew)
    // holds the input until the main loop has drawn everything: its due timers run
    // only then. The repaint of a button that changed its look does not.
    void painted(Rect visible)
    {
        Ref<Frame> const window = m_dialog->frame();
        Ref<Comp> const bar = m_buttonBar->comp();
        Rect const barArea(bar->screenPos(), layoutOf(bar)->size());
        bool const buttonsOnly = bar->count() != 0 && barArea.intersect(visible).size().equal(visible.size());
        if (!window->isVisible() || buttonsOnly)
            return;
        holdInput();
        m_drawnTimer->stop();
        m_drawnTimer->start();
    }

    // The box is on the screen whole: it takes input after the guard.
    void drawn()
    {
        m_drawnTimer->stop();
        Ref<Frame> const window = m_dialog->frame();
        if (window->isVisible())
            window->ignoreInputBefore(Sys::info(SysInfo::ticks) + inputGuardMs);
    }

    // Moves the shown box the shortest way up, down, left or right that keeps it
    // on the screen until none of its buttons meets the area it keeps off.
    void keepButtonsOff()
    {
        Ref<Frame> const window = m_dialog->frame();
        uint32_t const buttons = m_buttonBar->comp()->count();
        if (!m_keepOff.valid || !window->isVisible() || buttons == 0)
            return;
        bool met = false;
        Rect span;
        for (uint32_t i = 0; i < buttons; ++i) {
            Rect const area = buttonArea(i);
            if (area.isEmpty())
                continue;
            met = met || area.intersects(m_keepOff.area);
            span = span.isEmpty() ? area : spanOf(span, area);
        }
        if (!met)
            return;
        Rect const off = m_keepOff.area;
        Point const shifts[] = { Point(0, off.bottom + 1 - span.top), Point(0, off.top - 1 - span.bottom),
                                 Point(off.right + 1 - span.left, 0), Point(off.left - 1 - span.right, 0) };
        Dim screen(640, 480);
        if (Ref<WinMan> winMan = WinMan::create())
            winMan->screenSize(WinMan::currentDisplay, &screen);
        Rect const box(window->pos(), window->size());
        Rect const onScreen(Point(0, 0), screen);
        bool found = false;
        Point best;
        for (Point const shift : shifts) {
            Rect moved = box;
            moved.add(shift);
            bool const fits = moved.intersect(onScreen).size().equal(moved.size());
            if (fits && (!found || distance(shift) < distance(best))) {
                best = shift;
                found = true;
            }
        }
        if (found)
            window->setPos(box.left + best.x, box.top + best.y);
    }

    uint32_t m_flags;
    bool m_complete = false;
    // What the box keeps its buttons off, taken when it opened.
    KeepOff m_keepOff;
    Ref<Frame> m_parent;
    Ref<CompPainter> m_paintWatch;
    Ref<WinTimer> m_drawnTimer;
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
