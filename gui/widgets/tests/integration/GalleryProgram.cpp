// gallery.exe: a program of the booted system that opens one frame with every
// widget of the library in the flat theme, a pop-up below its link and a small
// modal dialog. After the first paint it prints its ready line; the test then
// clicks outside the pop-up (it closes), on the dialog's button (the dialog
// closes) and on the checked check button, and types the keys of
// GalleryShared.h. The program checks what the widgets did and prints its
// closing line once the last change is painted.
// Nothing on the screen depends on time: the stand-alone caret blinks once an
// hour, and the last Tab takes the focus off the input field, whose caret stops.
#include "gui/base/ActionEv.h"
#include "gui/base/App.h"
#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/WinTimer.h"
#include "gui/base/tests/integration/ScreenProgram.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/CaretFld.h"
#include "gui/widgets/CheckButton.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Dialog.h"
#include "gui/widgets/DropDown.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/ImageButton.h"
#include "gui/widgets/ImageButton2.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Link.h"
#include "gui/widgets/ListFld.h"
#include "gui/widgets/MultiTextLabel.h"
#include "gui/widgets/Popup.h"
#include "gui/widgets/ProgressBar.h"
#include "gui/widgets/RadioButton.h"
#include "gui/widgets/RadioGroup.h"
#include "gui/widgets/ScrollBar.h"
#include "gui/widgets/ScrollView.h"
#include "gui/widgets/Spacer.h"
#include "gui/widgets/Table.h"
#include "gui/widgets/View.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/tests/integration/GalleryShared.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/osgiffile/GifFilterFactory.h"
#include "platform/osgraphics/RemoteBitmapFactory.h"
#include "platform/oslayout/HLayout.h"
#include "runtime/Sem.h"
#include "runtime/TList.h"
#include "runtime/TVector.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

using namespace Gallery;
using namespace ScreenProgram;

namespace {

// The stand-alone caret shows from its start and would first blink after an hour.
constexpr uint32_t caretPeriodMs = 3600000;

// Hides the dialog on its button's action, on the application's thread, so that
// input that follows reaches the unblocked gallery.
class CloseDialog : public Object, public EventHdlr {
public:
    explicit CloseDialog(Ref<Sem> sem)
        : m_sem(sem)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // Other event types are passed over, and so is an action that arrives before imageMain has
        // set the dialog.
        if (!ActionEv::cast(event) || !dialog)
            return;
        // The signal comes last: when imageMain wakes from its wait, the dialog is already hidden
        // and counted, as its checks expect.
        dialog->hide();
        ++closed;
        m_sem->signal();
    }
    Ref<Dialog> dialog;
    // Compared with exactly 1 at the end, so a second action reaching this handler would fail the
    // check.
    uint32_t closed = 0;

private:
    Ref<Sem> m_sem;
};

// The list's items show their selected state themselves: a selected row is
// filled in the focus colour with white text.
class RowLook : public Object, public ListFldCheck, public EventHdlr {
public:
    // None of the three answers refuses a change; the colours follow afterwards in event().
    bool maySelect(int32_t) override { return true; }
    bool mayDeselect(int32_t) override { return true; }
    bool mayMoveCursor(int32_t) override { return true; }
    // Recolours the rows from the list's present state instead of reading the event, so no earlier
    // selection has to be remembered. With item 1 selected, row 1 turns 0x2D6CC0 with white text,
    // and rows 0, 2 and 3 turn white with black text.
    void event(Ref<EventNode> const&, Ref<Event> const&) override
    {
        for (uint32_t i = 0; i < rowCount; ++i) {
            // fill leaves both slots null for a row it could not make.
            if (!rows[i] || !labels[i])
                continue;
            bool const selected = list->isItemSelected(int32_t(i));
            uint32_t const fill = selected ? 0x2D6CC0 : 0xFFFFFF;
            rows[i]->style(1, fill, fill);
            labels[i]->color(selected ? 0xFFFFFF : 0x000000);
        }
    }
    // Must match the number of names in fill, which indexes its items array up to this bound.
    static constexpr uint32_t rowCount = 4;
    // event() uses it without a null test, so fill sets it before hooking the handler to the list.
    Ref<ListFld> list;
    Ref<Container> rows[rowCount];
    Ref<Label> labels[rowCount];
};

// Hands the label back as plain content; where a label's own methods are needed, fill creates the
// Label itself.
Ref<ContainerInt> text(char const* words)
{
    return Label::create(String::create(words));
}

// Decodes the first picture of a GIF file. A missing factory, a missing decoder or a file that
// yields no picture gives a null reference, which the callers pass straight on.
Ref<Image> picture(char const* file)
{
    Ref<ImageFilterFactoryInt> const filters = GifFilterFactory::create();
    Ref<BitmapFactoryInt> const bitmaps = RemoteBitmapFactory::create();
    if (!filters || !bitmaps)
        return Ref<Image>();
    Ref<GifDecoder> const decoder = filters->decoder(bitmaps, String::create(file));
    // The decoder has to step to a picture with next() before image() is asked for it.
    if (!decoder || !decoder->next())
        return Ref<Image>();
    return decoder->image();
}

// Keeps index i for files[i]: a picture that fails goes in as a null reference instead of being
// skipped, so those after it do not move up.
Ref<TVector<Ref<Image>>> pictures(char const* const* files, uint32_t count)
{
    Ref<TVector<Ref<Image>>> images = TVector<Ref<Image>>::create();
    for (uint32_t i = 0; i < count; ++i)
        images->ins(i, picture(files[i]));
    return images;
}

// Carries widgets from fill to imageMain. A widget that could not be made leaves its reference
// null, so imageMain tests each one before using it, and a missing widget becomes a failed check
// instead of a crash.
struct Widgets {
    Ref<Button> button;
    Ref<CheckButton> checked;
    Ref<CheckButton> unchecked;
    Ref<InputFld> input;
    // Borrowed, not owned: the reference held in imageMain keeps the group alive while this
    // pointer is in use.
    RadioGroup* radios = nullptr;
    Ref<ListFld> list;
    Ref<ProgressBar> progress;
    Ref<ScrollView> scrolled;
    Ref<ImageField> image;
    Ref<CaretFld> caret;
    Ref<RowLook> rowLook;
};

// Every widget, in the order the focus walks them: the push button, the check
// buttons and the input field first, as the test's keys expect.
void fill(Ref<Comp> const& root, Widgets& w, Ref<RadioGroup> const& group, IntegrationCheck& checks)
{
    // Left column: buttons and fields.
    place(root, text("Widget gallery"), 10, 8);
    w.button = Button::create();
    if (w.button) {
        w.button->comp()->ins(text("Button"));
        place(root, w.button, 10, 30, 90, 24);
    }
    w.checked = CheckButton::create(text("Checked"), true);
    w.unchecked = CheckButton::create(text("Unchecked"), false);
    // The pair is placed together or not at all, the second 22 below the first: 62 + 22 = 84. Both
    // positions build on the shared constants, because the test clicks the first one on the
    // screen.
    if (w.checked && w.unchecked) {
        place(root, w.checked, checkedLeft, checkedTop);
        place(root, w.unchecked, checkedLeft, checkedTop + 22);
    }
    w.input = InputFld::create(150);
    if (w.input) {
        // The final check expects exactly this text with the typed "x" behind it, so the two must
        // change together.
        w.input->text(String::create("Some text"));
        place(root, w.input, 10, 110);
    }
    char const* const radioNames[] = { "Radio one", "Radio two", "Radio three" };
    Ref<Container> radioBox = Container::create(2, 0, 0x8C8C8C);
    if (radioBox) {
        // The box gets an empty layout because its radio buttons are placed by hand.
        radioBox->comp()->setLayout(Ref<Layout>());
        place(root, radioBox, 10, 136, 150, 70);
        for (uint32_t i = 0; i < 3; ++i) {
            Ref<RadioButton> radio = RadioButton::create(text(radioNames[i]));
            if (!radio)
                continue;
            group->ins(radio);
            // The tops come out at 4, 25 and 46, inside the box's height of 70.
            place(radioBox->comp(), radio, 6, 4 + 21 * int32_t(i));
        }
        // Counts from 0, so this turns on "Radio two". It has to follow the loop, since the group
        // is empty before.
        group->selectedAt(1);
    }
    Ref<Label> shortened = Label::create(String::create("A label much too long for its place"));
    if (shortened) {
        shortened->ellipsis(true);
        // The label keeps its own natural height, but its width is held to 120 so that the text
        // has to be shortened.
        place(root, shortened, 10, 214, 120, CompImpl::of(shortened)->sizeOf(1, 1, 1).height);
    }
    Ref<Link> link = Link::create(String::create("A link"));
    if (link)
        place(root, link, linkLeft, linkTop);
    Ref<ButtonInt> dropDown = DropDown::create();
    if (dropDown) {
        place(root, Label::create(String::create("Drop-down:")), 10, 240);
        place(root, dropDown, 90, 238);
    }
    w.progress = ProgressBar::create(10, Dim(8, 12), Dim(2, 2), 2, 4, 10);
    if (w.progress)
        place(root, w.progress, 10, 290);
    Ref<ScrollBar> bar = ScrollBar::create(ScrollBar::horizontal, 0, 1, 20, 100);
    if (bar) {
        bar->value(40);
        place(root, bar, 10, 318, 150, 16);
    }
    Ref<ScrollBar> upright = ScrollBar::create(ScrollBar::vertical, 0, 1, 30, 90);
    if (upright) {
        upright->value(0);
        place(root, upright, 170, 30, 16, 150);
    }

    // Middle column: containers, fillers, table, text.
    for (uint32_t style = 1; style <= 5; ++style) {
        // The lefts are 200, 244, 288, 332 and 376; with a width of 38 each box leaves a gap of 6
        // before the next.
        Ref<Container> box = Container::create(style, 0xFFF4C0, 0x404040);
        if (box)
            place(root, box, 200 + 44 * int32_t(style - 1), 10, 38, 28);
    }
    // Takes the two lowest bits out of the edge mask. The box continues the row above at its next
    // step, 200 + 44 * 5 = 420.
    Ref<Container> edges = Container::create(1, 0xD8E8FF, 0x2D6CC0, Container::allEdges & ~0x3u);
    if (edges)
        place(root, edges, 420, 10, 38, 28);
    Ref<Filler> etched = Filler::create(Filler::horizontal, Dim(0, 2), 1);
    if (etched)
        place(root, etched, 200, 46, 258, 2);
    Ref<Filler> greenBar = Filler::create(Filler::vertical, Dim(4, 0), 2, 0x2E8B57);
    if (greenBar)
        place(root, greenBar, 466, 10, 4, 38);
    Ref<Table> table = Table::create(3, 2);
    if (table) {
        char const* const cells[] = { "Name", "Size", "Kind", "disk", "40 GB", "fixed" };
        // The names are listed row by row: index 4, "40 GB", goes to column 4 % 3 = 1 and row 4 /
        // 3 = 1.
        for (uint32_t i = 0; i < 6; ++i)
            table->ins(i % 3, i / 3, text(cells[i]));
        // The table keeps no room between its columns: spacers after the texts do.
        for (uint32_t i = 0; i < 6; ++i) {
            // Column 2 is the last and has no neighbour to keep away from.
            if (i % 3 != 2)
                table->ins(i % 3, i / 3, Spacer::create(Dim(10, 0)));
        }
        place(root, table, 200, 56);
    }
    char const* const texts[] = { "Justified text spreads the words of each full line over the whole width of the "
                                  "label; the last line of a paragraph keeps its spaces.",
                                  "Second paragraph." };
    Ref<MultiTextLabel> multi = MultiTextLabel::create(strings(texts, 2), MultiTextLabel::justified);
    if (multi)
        place(root, multi, 200, 100, 220, 84);
    w.list = ListFld::create();
    w.rowLook = Ref<RowLook>(new RowLook());
    if (w.list && w.rowLook) {
        char const* const items[] = { "First item", "Second item", "Third item", "Fourth item" };
        w.rowLook->list = w.list;
        for (uint32_t i = 0; i < RowLook::rowCount; ++i) {
            Ref<Container> row = Container::create(1, 0xFFFFFF, 0xFFFFFF);
            Ref<Label> label = Label::create(String::create(items[i]));
            // Leaves the slots of RowLook null for this index, which its event() skips.
            if (!row || !label)
                continue;
            row->comp()->setLayout(HLayout::create());
            CompImpl::of(row)->setFill(true, false);
            row->comp()->ins(label);
            w.rowLook->rows[i] = row;
            w.rowLook->labels[i] = label;
            w.list->ins(i, row);
        }
        w.list->check(w.rowLook);
        w.list->onChange()->ins(w.rowLook);
        // Comes after the rows are in and the look is hooked up, so that the change can colour row
        // 1. imageMain checks for the same index later.
        w.list->select(1);
        place(root, w.list, 200, 200, 120, 80);
    }
    // Larger than the scroll view, which shows it moved by (30, 6) once laid out.
    Ref<Table> content = Table::create(2, 2);
    if (content) {
        content->ins(0, 0, text("Scrolled content"));
        // Together with the spacer of the second row this makes the content at least 100 + 120 =
        // 220 wide and 60 + 40 = 100 high, against a place of 150 by 100.
        content->ins(1, 0, Spacer::create(Dim(120, 60)));
        content->ins(0, 1, Spacer::create(Dim(100, 40)));
        content->ins(1, 1, text("far corner"));
        Ref<View> view = View::create(content, View::fit);
        // Without a view the scroll view stays null as well, and imageMain's offset check reports
        // it.
        w.scrolled = view ? ScrollView::create(view, false, false) : Ref<ScrollView>();
        if (w.scrolled)
            place(root, w.scrolled, 330, 200, 150, 100);
    }

    // Right column: images and the caret.
    w.image = ImageField::create(picture("harddisk32.gif"));
    // Measuring the widget instead of testing picture()'s result covers the whole way from the
    // file through the decoder to the field.
    checks.check(w.image && CompImpl::of(w.image)->sizeOf(1, 1, 1).width == 32, "the GIF reached the image field");
    if (w.image)
        place(root, w.image, 490, 10);
    char const* const helpFiles[] = { "bthelp.gif", "bthelp-p.gif" };
    Ref<ImageButton> imageButton = ImageButton::create(pictures(helpFiles, 2), ImageButton::pressedBit);
    if (imageButton)
        place(root, imageButton, 530, 10);
    char const* const closeFiles[] = { "btclose.gif", "btclose-p.gif" };
    Ref<ImageButton2> imageButton2 = ImageButton2::create(pictures(closeFiles, 2), ImageButton::pressedBit);
    if (imageButton2)
        place(root, imageButton2, 580, 10);
    Ref<CaretFld> const caret = CaretFld::create();
    w.caret = caret;
    if (caret) {
        Ref<Label> caretText = Label::create(String::create("Caret"));
        caret->content()->setLayout(Ref<Layout>());
        place(caret->content(), caretText, 0, 0);
        // The text's size sets everything else here. For a text 30 wide and 12 high the field
        // becomes 34 by 12, and the caret, 2 by 12, stands at x 31 and ends at 33, within the
        // field.
        Dim const textSize = CompImpl::of(caretText)->size();
        place(root, caret->comp(), 490, 60, textSize.width + 4, textSize.height);
        // Set before start(), so that the first blink is already an hour away.
        caret->period(caretPeriodMs);
        caret->size(Dim(2, textSize.height));
        caret->pos(Point(int32_t(textSize.width) + 1, 0));
        caret->start();
    }
    w.radios = group.get();
}

}

// Runs beside the application's thread: it touches the widgets while holding the application's
// lock and gives the lock up for every wait. Its early returns are for failures; after a full run
// it stays in the loop at the end and does not return.
extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("gallery");
    Ref<App> const app = App::getApp();
    // The three semaphores start at 0, so each wait blocks until its event: the timer for settled,
    // the dialog's button for closed, a key press for keys. Signals that come early are kept.
    Ref<Sem> const settled = Sem::create(0);
    Ref<Sem> const closed = Sem::create(0);
    Ref<Sem> const keys = Sem::create(0);
    checks.check(app && fontGet(), "the application runs with the widgets' font");
    // A missing font is just a failed check, but without the application or a semaphore nothing
    // below could run.
    if (!app || !settled || !closed || !keys)
        return checks.finish();

    app->lock();
    Ref<Plain> const painter(new Plain(backgroundColour));
    Ref<Frame> const frame = screenFrame("gallery", painter);
    if (!frame) {
        app->unlock();
        checks.check(false, "frame opened");
        return checks.finish();
    }
    Ref<Comp> const root = frame->content()->comp();
    Widgets w;
    // Held here, not in fill, because w.radios is a bare pointer to it.
    Ref<RadioGroup> const group(new RadioGroup());
    fill(root, w, group, checks);
    // Shown after fill, so that the first paint already has the widgets in place.
    frame->visible(true);
    if (w.button)
        frame->focus(w.button);

    // A pop-up below the link, without taking any input.
    Ref<Popup> const popup = Popup::create(frame, false, false);
    if (popup) {
        Ref<Container> box = Container::create(1, 0xFFFFE1, 0x1F1F1F);
        if (box) {
            box->comp()->setLayout(Ref<Layout>());
            place(box->comp(), text("A pop-up"), 4, 2);
            place(popup->content()->comp(), box, 0, 0, popupWidth, popupHeight);
        }
        popup->size(popupWidth, popupHeight);
        // The rectangle stands for the link, from y 90 to 90 + 16 = 106, and the pop-up is placed
        // against it.
        popup->place(Rect(Point(linkLeft, linkTop), Dim(40, linkHeight)), 0, false, false);
        popup->visible(true);
    }

    Ref<CloseDialog> const closer(new CloseDialog(closed));
    Ref<Dialog> const dialog = Dialog::create(frame, String::create("Dialog"), Dialog::modal);
    checks.check(dialog && popup, "dialog and pop-up made");
    if (dialog) {
        Ref<Comp> const content = dialog->comp();
        content->setLayout(Ref<Layout>());
        Ref<Container> face = Container::create(4);
        if (face) {
            face->comp()->setLayout(Ref<Layout>());
            // The face starts at the dialog's own corner, so the button's constants count from
            // there: its left top corner lies at 430 + 120 = 550 and 360 + 56 = 416.
            place(content, face, 0, 0, dialogWidth, dialogHeight);
            place(face->comp(), text("A small modal dialog."), 12, 14);
            Ref<Button> ok = Button::create();
            if (ok) {
                ok->comp()->ins(text("OK"));
                place(face->comp(), ok, okLeft, okTop, okWidth, okHeight);
                // The closer looks at the event's type alone; the word "close" is not compared
                // anywhere.
                ok->action(Ref<ActionEv>(new ActionEv(String::create("close"))));
                ok->onAction()->ins(closer);
            }
        }
        dialog->pos(dialogLeft, dialogTop);
        dialog->size(Dim(dialogWidth, dialogHeight));
        // Must be set before the dialog shows, because the closer ignores actions while it has
        // none.
        closer->dialog = dialog;
        dialog->show();
    }

    Ref<WinTimer> const timer = WinTimer::create(1, false);
    Ref<Counter> const settle(new Counter(settled));
    timer->onTimer()->ins(settle);
    // The main loop fires timers only once nothing else is pending: what was
    // changed before is painted when it fires.
    auto const waitPainted = [&] {
        // Stopping first restarts the timer, so that the next signal belongs to the changes made
        // before this call.
        timer->stop();
        timer->start();
        // The application's thread needs the lock to paint and to fire the timer; waiting with it
        // held would block both sides for good.
        app->unlock();
        settled->wait();
        app->lock();
    };
    waitPainted();
    // The bars take a value only once they know the content's length.
    if (w.scrolled)
        w.scrolled->offset(30, 6);
    waitPainted();
    // Reads the offset back, so a value the scroll view had cut short would fail here.
    checks.check(w.scrolled && w.scrolled->offset().x == 30 && w.scrolled->offset().y == 6,
                 "the scroll view moved to its offset");
    checks.check(w.checked && w.checked->selected() && w.unchecked && !w.unchecked->selected(),
                 "the check buttons start on and off");
    checks.check(w.radios && w.radios->selectedAt() == 1, "the second radio button is on");
    checks.check(w.list && w.list->selected() == 1, "the list selects its second item");
    // The steps below need both windows, and without the dialog nothing would ever signal closed.
    // Leaving before the ready line keeps the test from starting its input.
    if (!dialog || !popup) {
        app->unlock();
        return checks.finish();
    }
    // The test starts its input on this line, so it comes after the painting. The lock is still
    // held until the key counter is attached, which keeps the first key from slipping past it.
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        *out << "gallery: ok ready\n";

    Ref<Counter> const heard(new Counter(keys));
    root->onKeyPress()->ins(heard);
    app->unlock();
    closed->wait();
    // One wait for each of the five strokes; keys heard before this point have already raised the
    // semaphore.
    for (uint32_t i = 0; i < strokeCount; ++i)
        keys->wait();
    app->lock();
    // The counter signals when a key is heard, which may be before its widget has dealt with it.
    // The extra round lets the last change settle and be painted.
    waitPainted();
    checks.check(!popup->frame()->isVisible(), "a press outside the pop-up closed it");
    checks.check(closer->closed == 1 && !dialog->frame()->isVisible(), "the dialog's button closed it");
    // Equality also catches surplus key presses, not just lost ones.
    checks.check(heard->count == strokeCount, "the gallery heard every key");
    checks.check(w.checked && !w.checked->selected(), "the click cleared the checked button");
    checks.check(w.unchecked && w.unchecked->selected(), "Space checked the focused check button");
    checks.check(w.input && checks.same(w.input->text(), "Some textx"), "the typed key joined the input field's text");
    checks.check(w.input && !w.input->comp()->containsFocus(), "the last Tab took the focus off the input field");
    app->unlock();
    // The lock is already released, so the application's thread can go on painting while this one
    // waits without end.
    checks.finish();
    // The windows stay on the screen until the host ends the system.
    for (;;)
        settled->wait();
}
