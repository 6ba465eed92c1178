#include "gui/compound/StdDialog.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/Scheduler.h"
#include "gui/base/WindowEv.h"
#include "gui/compound/DialogButtonTheme.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/tests/CompoundFiles.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/DialogEv.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/oswindows/WinMessage.h"

#include <functional>

namespace {

using namespace WidgetKeys;
constexpr uint32_t keypadEnter = 103;

class Answers : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<DialogEv> answer = DialogEv::cast(event)) {
            ids.push_back(int(answer->id()));
            EXPECT_FALSE(answer->value());
            dialogs.push_back(answer->dialog().get());
        }
    }
    std::vector<int> ids;
    std::vector<Object*> dialogs;
};

// Images that keep only their size: the application keeps its frames, and the
// fields in them their images, for the life of the process.
class SizedImage final : public Image {
public:
    explicit SizedImage(Dim size)
        : m_size(size)
    {
    }
    Dim size() override { return m_size; }
    Ref<Image> copy() override { return Ref<Image>(new SizedImage(m_size)); }
    uint32_t serverHandle() override { return 0; }

private:
    Dim m_size;
};

class SizedImages final : public BitmapFactoryInt {
public:
    Ref<Image> createImage(Dim size, uint32_t const*) override { return Ref<Image>(new SizedImage(size)); }
};

// The drawing log on a slow display: every shape takes msPerShape of the test's
// clock, so that a box's buttons are on the screen only well after its text.
class SlowLog final : public DrawLog {
public:
    SlowLog(uint32_t& clock, uint32_t msPerShape)
        : m_clock(clock)
        , m_ms(msPerShape)
    {
    }
    void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override
    {
        DrawLog::hline(x1, y, x2, colour);
        m_clock += m_ms;
    }
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override
    {
        DrawLog::vline(x, y1, y2, colour);
        m_clock += m_ms;
    }
    void fillRect(Rect rect, uint32_t colour) override
    {
        DrawLog::fillRect(rect, colour);
        m_clock += m_ms;
    }

private:
    uint32_t& m_clock;
    uint32_t m_ms;
};

class StdDialogTest : public CompoundHarness {
protected:
    StdDialogTest()
    {
        addCompoundFiles(files);
        CompoundResources::setUp(Ref<SizedImages>(new SizedImages()));
    }

    // Shown at once, or by the test once it added what it checks.
    Ref<StdDialog> make(uint32_t flags, uint32_t buttons, bool shown = true)
    {
        Ref<StdDialog> dialog = StdDialog::create(frame, String::create("Question"), flags);
        EXPECT_TRUE(dialog);
        dialog->addText(String::create("Copy the disk?"));
        for (uint32_t i = 0; i < buttons; ++i)
            dialog->addButton(String::create("Yes")); // the same text: told apart by number
        answers = Ref<Answers>(new Answers());
        dialog->onDialog()->ins(answers);
        if (shown)
            show(dialog);
        return dialog;
    }

    // Shown, drawn, and read by the user for the time a box takes no input.
    void show(Ref<StdDialog> const& dialog)
    {
        dialog->show();
        settle(dialog->frame());
        runDueTimers();
        now += StdDialog::inputGuardMs;
    }

    // The main loop has drawn what was pending and runs its due timers.
    static void runDueTimers() { Scheduler::get()->runDue(); }

    // The screen rectangle of button i.
    static Rect buttonArea(Ref<StdDialog> const& dialog, uint32_t i)
    {
        Ref<Comp> const button = buttonBar(dialog)->child(i)->comp();
        Point const window = dialog->frame()->pos();
        Point const at = button->screenPos();
        Dim const size = layoutOf(button)->size();
        return Rect(window.x + at.x, window.y + at.y, window.x + at.x + int32_t(size.width) - 1,
                    window.y + at.y + int32_t(size.height) - 1);
    }

    // The panel's rows: the icon row, then the button bar once there is a button.
    static Ref<Comp> panel(Ref<StdDialog> const& dialog)
    {
        return dialog->frame()->content()->comp()->child(0)->comp();
    }
    static Ref<Comp> iconRow(Ref<StdDialog> const& dialog) { return panel(dialog)->child(0)->comp(); }
    static Ref<Comp> buttonBar(Ref<StdDialog> const& dialog) { return panel(dialog)->child(1)->comp(); }

    // A press and release inside button i of the dialog's bar.
    void clickButton(Ref<StdDialog> const& dialog, uint32_t i)
    {
        Ref<Comp> const button = buttonBar(dialog)->child(i)->comp();
        Point const p = button->screenPos();
        Ref<Frame> const window = dialog->frame();
        pointer(window, MouseEv::move, p.x + 2, p.y + 2);
        pointer(window, MouseEv::press, p.x + 2, p.y + 2);
        pointer(window, MouseEv::release, p.x + 2, p.y + 2);
    }

    FakeEmbeddedFiles files { kernel };
    Ref<Answers> answers;
};

TEST_F(StdDialogTest, ButtonsAnswerWithTheirNumbersAndTheDialogStaysOpen)
{
    Ref<StdDialog> dialog = make(0, 2);
    EXPECT_TRUE(dialog->frame()->isVisible());
    EXPECT_EQ(panel(dialog)->count(), 2u);
    clickButton(dialog, 1);
    clickButton(dialog, 0);
    EXPECT_EQ(answers->ids, (std::vector<int> { 2, 1 }));
    EXPECT_EQ(answers->dialogs.at(0), static_cast<Object*>(dialog.get()));
    EXPECT_TRUE(dialog->frame()->isVisible());
    dialog->hide();
    EXPECT_FALSE(dialog->frame()->isVisible());
}

// A box takes input only the guard's time after it is on the screen whole, its
// buttons included, however slowly they are drawn after the text; a box drawn
// anew (uncovered, shown again) starts the guard again, while a button that only
// changes its look under the pointer does not. The press's time, from the start or
// the end of the box's last whole drawing, or from the end of the button's.
TEST_F(StdDialogTest, ABoxTakesInputTheGuardsTimeAfterItIsDrawnWhole)
{
    enum class Then { nothing, drawnAgain, buttonHovered };
    enum class From { drawingStart, drawingEnd };
    struct Case {
        char const* what;
        Then then;
        From from;
        int32_t pressAfter; // ms
        bool answered;
    } const cases[] = {
        { "pressed before the box was drawn", Then::nothing, From::drawingStart, -50, false },
        { "pressed while its buttons were drawn", Then::nothing, From::drawingStart, 200, false },
        { "pressed within the guard", Then::nothing, From::drawingEnd, int32_t(StdDialog::inputGuardMs) - 1, false },
        { "pressed after the guard", Then::nothing, From::drawingEnd, int32_t(StdDialog::inputGuardMs) + 1, true },
        { "pressed while drawn again", Then::drawnAgain, From::drawingStart, 200, false },
        { "pressed within the guard after drawn again", Then::drawnAgain, From::drawingEnd,
          int32_t(StdDialog::inputGuardMs) - 1, false },
        { "pressed after the guard after drawn again", Then::drawnAgain, From::drawingEnd,
          int32_t(StdDialog::inputGuardMs) + 1, true },
        { "pressed just after the button showed the pointer over it", Then::buttonHovered, From::drawingEnd, 5, true },
    };
    // Each shape 5 ms: the box's text is drawn in a few, its buttons in many more.
    Ref<SlowLog> const slow(new SlowLog(now, 5));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<StdDialog> dialog = make(0, 2, false);
        Ref<Frame> const window = dialog->frame();
        dialog->show();
        // The main loop comes to draw the box a while after it was shown.
        now += 300;
        impl(window->content())->setSurface(slow);
        uint32_t start = now;
        settle(window);
        uint32_t end = now;
        runDueTimers();
        ASSERT_GT(end - start, 300u) << "the buttons are drawn slowly";
        Point const p = buttonArea(dialog, 1).pos();
        Point const in(p.x - window->pos().x + 2, p.y - window->pos().y + 2);
        if (c.then == Then::drawnAgain) {
            now += 1000;
            // The window manager exposes the box whole.
            start = now;
            surface->addDamage(Region::create(Rect(Point(0, 0), window->size())));
            settle(window);
            end = now;
            runDueTimers();
        } else if (c.then == Then::buttonHovered) {
            now += 1000;
            pointer(window, MouseEv::move, in.x, in.y);
            slow->drawn.clear();
            settle(window);
            EXPECT_FALSE(slow->drawn.empty()) << "the button shows the pointer over it";
            end = now;
            runDueTimers();
        }
        uint32_t const pressAt = (c.from == From::drawingStart ? start : end) + uint32_t(c.pressAfter);
        now = pressAt > now ? pressAt : now;
        // The input was made at its time and reaches the box only now.
        for (uint32_t id : { MouseEv::move, MouseEv::press })
            window->input(Ref<Object>(), Ref<Event>(new MouseEv(id, in, Point(), 0, pressAt)));
        now += 500;
        window->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::release, in, Point(), 0, now)));
        EXPECT_EQ(answers->ids, c.answered ? std::vector<int> { 2 } : std::vector<int> {});
        dialog->hide();
        impl(window->content())->setSurface(surface);
        now += 1000;
    }
}

// A box is answered only by a press made after it was drawn whole and its guard
// passed: a key held from before it (the keyboard repeats it past the guard), a
// key or a button pressed within the guard and held on, answers nothing; a fresh
// press does.
TEST_F(StdDialogTest, OnlyAPressMadeAfterTheGuardAnswers)
{
    constexpr uint32_t theButton = 0;
    struct Case {
        char const* what;
        uint32_t key; // theButton: the mouse on the first button
        bool pressedWithinTheGuard; // else held from before the box
    } const cases[] = {
        { "Return held from before the box", enter, false },
        { "Return pressed within the guard and held", enter, true },
        { "Space held from before the box", space, false },
        { "the button pressed within the guard, held and moved", theButton, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<StdDialog> dialog = make(0, 2, false);
        Ref<Frame> const window = dialog->frame();
        dialog->show();
        settle(window);
        runDueTimers();
        Rect const first = buttonArea(dialog, 0);
        Point const in(first.left - window->pos().x + 2, first.top - window->pos().y + 2);
        bool const mouse = c.key == theButton;
        auto send = [&](uint32_t id, uint32_t flags = 0) {
            if (mouse)
                pointer(window, id, in.x, in.y);
            else
                window->input(Ref<Object>(), Ref<Event>(new KeyEv(id, c.key, flags, 0, ++now)));
        };
        // The press, its repeat (the button's move), its end.
        uint32_t const press = mouse ? uint32_t(MouseEv::press) : uint32_t(KeyEv::press);
        uint32_t const letGo = mouse ? uint32_t(MouseEv::release) : uint32_t(KeyEv::release);
        if (mouse)
            send(MouseEv::move);
        if (c.pressedWithinTheGuard)
            send(press);
        now += StdDialog::inputGuardMs;
        for (int i = 0; i < 3; ++i)
            mouse ? send(MouseEv::drag) : send(KeyEv::press, WinKeyFlag::repeat);
        send(letGo);
        EXPECT_TRUE(answers->ids.empty());
        send(press);
        send(letGo);
        EXPECT_EQ(answers->ids, std::vector<int> { 1 });
        dialog->hide();
    }
}

// A box opened after a button's answer keeps every button of its own clear of
// that button's whole area grown by 8 pixels, where more clicks of the same hand
// land: two boxes of the same look would otherwise put their buttons in the same
// places. So do the boxes that open later, as long as the window below takes no
// press elsewhere; once it does, the hand has moved on and boxes open centred.
TEST_F(StdDialogTest, BoxesOpenedAfterAnAnswerKeepTheirButtonsClearOfTheAnsweringButton)
{
    class OpenNext : public Object, public EventHdlr {
    public:
        explicit OpenNext(std::function<Ref<StdDialog>()> open)
            : m_open(std::move(open))
        {
        }
        void event(Ref<EventNode> const&, Ref<Event> const&) override
        {
            if (m_open && !next)
                next = m_open();
        }
        Ref<StdDialog> next;

    private:
        std::function<Ref<StdDialog>()> m_open;
    };
    enum class Opened { byTheAnswer, later, afterAStrayPress, afterAPressElsewhere };
    struct Case {
        char const* what;
        uint32_t clicked;
        Opened opened;
        bool keptClear;
    } const cases[] = {
        { "first button, by the answer", 0, Opened::byTheAnswer, true },
        { "middle button, by the answer", 1, Opened::byTheAnswer, true },
        { "last button, by the answer", 2, Opened::byTheAnswer, true },
        { "opened a second later", 2, Opened::later, true },
        { "after a press 3 pixels beside the button", 1, Opened::afterAStrayPress, true },
        { "after a press elsewhere", 1, Opened::afterAPressElsewhere, false },
    };
    constexpr int32_t clearance = 8;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The hand starts elsewhere.
        click(10, 10);
        Ref<StdDialog> first = make(0, 3);
        Ref<StdDialog> const plain = make(0, 3);
        Point const centred = plain->frame()->pos();
        plain->hide();
        Ref<OpenNext> opener(new OpenNext(c.opened == Opened::byTheAnswer
                                              ? std::function<Ref<StdDialog>()>([this] { return make(0, 3); })
                                              : std::function<Ref<StdDialog>()>()));
        first->onDialog()->ins(opener);
        Rect area = buttonArea(first, c.clicked);
        clickButton(first, c.clicked);
        first->hide();
        now += 1000;
        Point const inMain(area.left - frame->pos().x, area.top - frame->pos().y);
        if (c.opened == Opened::afterAStrayPress)
            click(inMain.x - 3, inMain.y + 2);
        else if (c.opened == Opened::afterAPressElsewhere)
            click(10, 10);
        Ref<StdDialog> const next = opener->next ? opener->next : make(0, 3);
        settle(next->frame());
        area = Rect(area.left - clearance, area.top - clearance, area.right + clearance, area.bottom + clearance);
        if (c.keptClear) {
            for (uint32_t i = 0; i < 3; ++i) {
                Rect const met = buttonArea(next, i).intersect(area);
                EXPECT_TRUE(met.isEmpty()) << "button " << i << " meets it over " << met.size().width << " x "
                                           << met.size().height << " pixels";
            }
        } else {
            EXPECT_TRUE(next->frame()->pos().equal(centred));
        }
        Rect const box(next->frame()->pos(), next->frame()->size());
        EXPECT_TRUE(box.intersect(Rect(0, 0, 639, 479)).size().equal(box.size())) << "the box stays on the screen";
        next->hide();
    }
}

TEST_F(StdDialogTest, KeysChooseTheFocusedButtonMoveTheFocusAndDismiss)
{
    struct Case {
        char const* what;
        uint32_t flags;
        uint32_t buttons;
        std::vector<uint32_t> keys;
        std::vector<int> ids;
        bool shown;
    };
    Case const cases[] = {
        { "enter on the first button", 0, 2, { enter }, { 1 }, true },
        { "keypad enter after right", 0, 2, { right, keypadEnter }, { 2 }, true },
        { "right then left", 0, 2, { right, left, enter }, { 1 }, true },
        { "escape without flag 4", 0, 2, { escape }, {}, true },
        { "escape with flag 4", 4, 2, { escape }, { 0 }, false },
        { "no button: enter", 4, 0, { enter }, {}, true },
        { "no button: escape", 4, 0, { escape }, { 0 }, false },
        { "other keys", 0, 2, { 30, 87 }, {}, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<StdDialog> dialog = make(c.flags, c.buttons);
        for (uint32_t code : c.keys)
            key(dialog->frame(), code);
        EXPECT_EQ(answers->ids, c.ids);
        EXPECT_EQ(dialog->frame()->isVisible(), c.shown);
        dialog->hide();
    }
}

TEST_F(StdDialogTest, EnterWithTheFocusOutsideTheButtonsAnswersNothing)
{
    Ref<StdDialog> dialog = make(0, 1);
    Ref<Comp> other = Comp::create();
    other->setFocusable(true);
    iconRow(dialog)->ins(other);
    settle(dialog->frame());
    dialog->frame()->focus(other);
    key(dialog->frame(), enter);
    EXPECT_TRUE(answers->ids.empty());
}

TEST_F(StdDialogTest, ACloseRequestDismissesEvenWithoutFlag4)
{
    Ref<StdDialog> dialog = make(0, 0);
    dialog->frame()->impl()->windowEvent(WindowEv(WindowEv::closeRequest));
    EXPECT_EQ(answers->ids, (std::vector<int> { 0 }));
    EXPECT_FALSE(dialog->frame()->isVisible());
}

TEST_F(StdDialogTest, IconsAreMadeOnceLeftOfTheText)
{
    struct Case {
        uint32_t kind;
        Image* shown;
    } const cases[] = { { 0, xmIcon().get() }, { 1, infoIcon().get() }, { 2, errorIcon().get() } };
    Ref<StdDialog> dialog = make(0, 1, false);
    EXPECT_EQ(iconRow(dialog)->count(), 1u);
    dialog->setIcon(0);
    show(dialog);
    for (Case const& c : cases) {
        ASSERT_TRUE(c.shown);
        dialog->setIcon(c.kind);
        EXPECT_EQ(iconRow(dialog)->count(), 2u);
        surface->images.clear();
        drawn(dialog->frame());
        EXPECT_EQ(surface->images, std::vector<Image*> { c.shown }) << c.kind;
    }
    dialog->setIcon(3); // keeps the image
    surface->images.clear();
    drawn(dialog->frame());
    EXPECT_EQ(surface->images, std::vector<Image*> { errorIcon().get() });
    EXPECT_EQ(iconRow(dialog)->count(), 2u);

    // A new dialog: kind 3 adds an empty icon field left of the text.
    Ref<StdDialog> blank = make(0, 0, false);
    blank->setIcon(3);
    show(blank);
    EXPECT_EQ(iconRow(blank)->count(), 2u);
    surface->images.clear();
    drawn(blank->frame());
    EXPECT_TRUE(surface->images.empty());
}

TEST_F(StdDialogTest, AnImageBeforeAnyIconAddsTheIcon)
{
    Ref<StdDialog> dialog = make(0, 1, false);
    Ref<Image> own = infoIcon();
    dialog->setIconImage(own);
    show(dialog);
    EXPECT_EQ(iconRow(dialog)->count(), 2u);
    surface->images.clear();
    drawn(dialog->frame());
    EXPECT_EQ(surface->images, std::vector<Image*> { own.get() });
}

TEST_F(StdDialogTest, TextLinesTakeTheirFontAndColour)
{
    Ref<StdDialog> dialog = make(0, 0, false);
    dialog->addText(String::create("Bold"), bold, 0x123456);
    dialog->addText(String::create("Plain"), bold);
    show(dialog);
    Lines texts;
    for (std::string const& line : drawn(dialog->frame()))
        if (line.rfind("text", 0) == 0)
            texts.push_back(line);
    // The first line is in the normal font of the files (not the test's), which draws nothing here.
    EXPECT_EQ(texts, (Lines { "text 'B:Bold' 0,0 #123456", "text 'B:Plain' 0,0 #000000" }));
}

TEST_F(StdDialogTest, StandaloneButtonsHaveTheDialogLook)
{
    Ref<TextButton> button = StdDialog::create(String::create("Ok"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->color(), 0x808080u);
    EXPECT_EQ(button->hoverColor(), 0x000000u);
    EXPECT_EQ(button->focusColor(), 0x808080u);
    EXPECT_EQ(button->hoverFocusColor(), 0x000000u);
    EXPECT_EQ(button->disabledColor(), 0xC0C0C0u);
    int32_t l, t, r, b;
    impl(button)->insets(&l, &t, &r, &b);
    EXPECT_EQ(std::vector<int32_t>({ l, t, r, b }), std::vector<int32_t>({ 8, 4, 8, 4 }));
}

TEST(DialogButtonThemeTest, DrawsTheFaceOfEachState)
{
    FakeKernel::start();
    Ref<DialogButtonTheme> theme = DialogButtonTheme::create();
    Ref<DrawLog> log(new DrawLog());
    int32_t l, r, t, b;
    theme->insets(l, r, t, b);
    EXPECT_EQ(std::vector<int32_t>({ l, r, t, b }), std::vector<int32_t>({ 5, 5, 4, 4 }));
    EXPECT_EQ(theme->size().width, 4u);
    EXPECT_TRUE(theme->region()->isEmpty());
    struct Case {
        bool pressed;
        bool focused;
        std::vector<std::string> lines;
    };
    std::vector<std::string> const outline = { "fill 0,0,39,19 #ffffe1", "hline 1-37 0 #c0c0c0", "vline 0 1-17 #c0c0c0",
                                               "vline 38 1-17 #c0c0c0", "hline 1-37 18 #c0c0c0" };
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = outline;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    Case const cases[] = {
        { false, false,
          with({ "hline 1-37 1 #ffffff", "vline 1 1-17 #ffffff", "hline 2-37 17 #808080", "vline 37 2-17 #808080",
                 "fill 2,2,36,16 #ffffe1" }) },
        { false, true,
          with({ "hline 1-37 1 #ffffff", "vline 1 1-17 #ffffff", "hline 2-37 17 #808080", "vline 37 2-17 #808080",
                 "fill 2,2,36,16 #feff91" }) },
        { true, true,
          with({ "fill 2,2,36,16 #feff91", "hline 1-37 1 #808080", "vline 1 1-17 #808080", "hline 2-37 17 #ffffff",
                 "vline 37 2-17 #ffffff" }) },
    };
    for (Case const& c : cases) {
        Ref<ThemeState> state(new ThemeState());
        state->size = Dim(40, 20);
        state->pressed = c.pressed;
        state->focused = c.focused;
        log->drawn.clear();
        theme->paint(log, state);
        EXPECT_EQ(log->drawn, c.lines) << c.pressed << c.focused;
    }
    FakeKernel::start().reset();
}

}
