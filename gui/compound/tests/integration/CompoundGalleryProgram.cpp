// compoundgallery.exe: a program of the booted system that opens one frame with
// the compound widgets (menu bar, text buttons, text check and radio buttons, a
// text list, the drop-downs) and the pop-up widgets of the widget library (link,
// image button, tool tip), and three standard dialogs, one with each icon. After
// the first paint it prints its ready line and its closing line: the test then
// drives the widgets and compares what the screen shows.
#include "gui/base/App.h"
#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/WinTimer.h"
#include "gui/base/tests/integration/ScreenProgram.h"
#include "gui/compound/CompoundResources.h"
#include "gui/compound/DropDownInputFld.h"
#include "gui/compound/DropDownList.h"
#include "gui/compound/Menu.h"
#include "gui/compound/Menubar.h"
#include "gui/compound/StdDialog.h"
#include "gui/compound/TextButton.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/compound/TextList.h"
#include "gui/compound/TextRadioButton.h"
#include "gui/compound/tests/integration/CompoundGalleryShared.h"
#include "gui/widgets/ImageButton.h"
#include "gui/widgets/ImageButton2.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Link.h"
#include "gui/widgets/RadioGroup.h"
#include "gui/widgets/ToolTip.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "runtime/Sem.h"
#include "runtime/TList.h"
#include "runtime/TVector.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

using namespace CompoundGallery;
using namespace ScreenProgram;

namespace {

// What must stay alive while the gallery shows.
struct Widgets {
    // The test compares whole screens against kept pictures, so a widget dropped from here while
    // the gallery shows could change what it compares.
    Ref<Menubar> menubar;
    // Index 0 is the menu under "File", index 1 the one under "Edit"; "Help" has none.
    Ref<Menu> menus[2];
    Ref<TextButton> focused;
    Ref<RadioGroup> radios;
    Ref<ToolTip> tip;
    // Indexed by the same number that is passed to setIcon; an entry stays empty when its dialog
    // could not be created.
    Ref<StdDialog> dialogs[3];
};

// Builds the whole gallery in one pass; imageMain calls it while holding the application's lock.
// Most widgets are tested after creation and left out if they failed, so a failure appears as a
// gap in the picture rather than ending the program. The three checks made here and the one at the
// start of imageMain add up to the four passes the boot test expects: adding or removing one means
// changing that number too.
void fill(Ref<Frame> const& frame, Ref<Comp> const& root, Widgets& w, IntegrationCheck& checks)
{
    w.menubar = Menubar::create();
    Ref<Menu> const file = Menu::create();
    Ref<Menu> const edit = Menu::create();
    w.menus[0] = file;
    w.menus[1] = edit;
    // The bar and both menus are filled together or not at all.
    if (w.menubar && file && edit) {
        char const* const fileRows[] = { "Open", "Save", "Save as", "Print" };
        for (uint32_t i = 0; i < 4; ++i)
            file->ins(i, String::create(fileRows[i]));
        // The separator takes an index of its own: the loop filled 0 to 3, this is 4, and "Close"
        // follows at 5.
        file->insSeparator(4);
        file->ins(5, String::create("Close"));
        // Row 3 is "Print". The boot test's keys stop one row above it, on "Save as".
        file->setEnabled(3, false);
        edit->ins(0, String::create("Copy"));
        w.menubar->ins(0, String::create("File"), file);
        w.menubar->ins(1, String::create("Edit"), edit);
        // An empty Ref gives the title no menu to open.
        w.menubar->ins(2, String::create("Help"), Ref<Menu>());
        place(root, w.menubar->comp(), 0, 0, 640, menubarHeight);
    }

    // Text buttons: the normal one has the tool tip.
    Ref<TextButton> const normal = TextButton::create(String::create("Normal"));
    // The default button of a dialog: the standard dialog's look, with the focus.
    w.focused = StdDialog::create(String::create("Default"));
    Ref<TextButton> const disabled = TextButton::create(String::create("Disabled"));
    // The three buttons share one row, and are placed only when all of them exist.
    if (normal && w.focused && disabled) {
        place(root, normal, tipButtonLeft, tipButtonTop, tipButtonWidth, tipButtonHeight);
        place(root, w.focused, 90, tipButtonTop, 70, tipButtonHeight);
        place(root, disabled, 170, tipButtonTop, 70, tipButtonHeight);
        disabled->comp()->setEnabled(false);
        // The tip belongs to the button's component, so the button is created and placed first.
        // The test rests the pointer on the middle of this button and waits for the tip.
        w.tip = ToolTip::create(normal->comp(), String::create("A tool tip"));
    }

    Ref<TextCheckButton> const checked = TextCheckButton::create(String::create("Checked"), true);
    Ref<TextCheckButton> const unchecked = TextCheckButton::create(String::create("Unchecked"), false);
    if (checked && unchecked) {
        place(root, checked, 10, 64);
        place(root, unchecked, 10, 84);
    }
    w.radios = Ref<RadioGroup>(new RadioGroup());
    char const* const radioNames[] = { "Radio one", "Radio two", "Radio three" };
    for (uint32_t i = 0; i < 3; ++i) {
        Ref<TextRadioButton> const radio = TextRadioButton::create(String::create(radioNames[i]));
        // The height comes from i and not from the number of buttons placed, so a skipped button
        // leaves its row free: the three lie at y 64, 84 and 104.
        if (!radio)
            continue;
        w.radios->ins(radio);
        place(root, radio, 120, 64 + 20 * int32_t(i));
    }
    // With all three buttons in the group, index 1 is "Radio two".
    w.radios->selectedAt(1);

    Ref<TextList> const list = TextList::create();
    if (list) {
        char const* const rows[] = { "First row", "Second row", "Third row", "Fourth row", "Fifth row" };
        for (uint32_t i = 0; i < 5; ++i)
            list->ins(i, String::create(rows[i]));
        // Indices start at 0, so this is "Second row"; the check below reads the same index back.
        list->select(1);
        place(root, list, 10, 140, 140, 90);
        checks.check(list->selected() == 1, "the text list selects its second row");
    }

    Ref<Link> const link = Link::create(String::create("A link"));
    if (link)
        place(root, link, 10, 244);
    Ref<TVector<Ref<Image>>> const closeImages = TVector<Ref<Image>>::create();
    closeImages->ins(0, loadGifImage(String::create("btclose.gif")));
    closeImages->ins(1, loadGifImage(String::create("btclose-p.gif")));
    // A picture that did not load is recorded as a failed check, yet the button is still created
    // from the same vector.
    checks.check(closeImages->get(0) && closeImages->get(1), "the image button's pictures loaded");
    Ref<ImageButton2> const imageButton = ImageButton2::create(closeImages, ImageButton::pressedBit);
    if (imageButton)
        place(root, imageButton, 80, 240);

    char const* const colours[] = { "Red", "Green", "Blue", "Yellow" };
    Ref<DropDownList> const dropDown = DropDownList::create(1, strings(colours, 4));
    if (dropDown)
        place(root, dropDown, 10, 270, 100, 20);
    char const* const sizes[] = { "640 MB", "4.7 GB", "8.5 GB" };
    Ref<DropDownInputFld> const inputDropDown = DropDownInputFld::create(100, String::create("700 MB"),
                                                                         strings(sizes, 3));
    if (inputDropDown)
        place(root, inputDropDown, 10, 300);
    // Lies at 640 - 90 = 550 and 480 - 20 = 460, flush with the right and bottom edges, so there
    // is no room for a list below it. The test clicks at 570, 470 to open it.
    Ref<DropDownList> const edge = DropDownList::create(0, strings(colours, 4));
    if (edge)
        place(root, edge, edgeLeft, edgeTop, edgeWidth, edgeHeight);

    // Asked for once all widgets are in place and before the first dialog is shown.
    frame->focus(w.focused);

    char const* const titles[] = { "Note", "Information", "Error" };
    char const* const lines[] = { "Look at this.", "The copy is done.", "The disk cannot be read." };
    for (uint32_t kind = 0; kind < 3; ++kind) {
        // The number kind picks the title, the line of text, the icon and the place together, so
        // the arrays must stay in the same order. The dialogs form one column at x 330, with y 40,
        // 170 and 300, which keeps them right of the points at x 250 and x 300 that the test uses
        // as empty background.
        Ref<StdDialog> const dialog = StdDialog::create(frame, String::create(titles[kind]), 0);
        w.dialogs[kind] = dialog;
        if (!dialog)
            continue;
        dialog->setIcon(kind);
        dialog->addText(String::create(lines[kind]));
        dialog->addButton(String::create("OK"));
        dialog->show();
        dialog->frame()->setPos(330, 40 + 130 * int32_t(kind));
    }
    checks.check(xmIcon() && infoIcon() && errorIcon(), "the dialog icons loaded");
}

}

// Builds the gallery under the application's lock, lets the main loop paint it, reports, and then
// stays alive for good. The return statements serve only the early failures; once the gallery is
// up, the function does not return.
extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("compoundgallery");
    Ref<App> const app = App::getApp();
    // Starts at zero, so the first wait blocks until the timer's handler has raised it.
    Ref<Sem> const settled = Sem::create(0);
    checks.check(app && normalFont() && textButtonFont(), "the application runs with the compound fonts");
    if (!app || !settled)
        return checks.finish();

    // Held from before the frame is made until the timer has been started. Both ways out of this
    // stretch release it: the failure branch before it reports, the normal path before it waits.
    app->lock();
    Ref<Plain> const painter(new Plain(backgroundColour));
    Ref<Frame> const frame = screenFrame("compound gallery", painter);
    if (!frame) {
        app->unlock();
        checks.check(false, "frame opened");
        return checks.finish();
    }
    Ref<Comp> const root = frame->content()->comp();
    frame->visible(true);
    // A local is enough to keep the widgets, because the loop at the end never lets this function
    // return.
    Widgets w;
    fill(frame, root, w, checks);

    // The main loop fires timers only once nothing else is pending: what was
    // changed before is painted when it fires.
    Ref<WinTimer> const timer = WinTimer::create(1, false);
    // Links the timer to the semaphore. The handler is attached before the timer starts, so its
    // firing cannot be missed.
    Ref<Counter> const settle(new Counter(settled));
    timer->onTimer()->ins(settle);
    timer->start();
    app->unlock();
    // Waits with the lock released. The ready line must not come earlier, because the test begins
    // sending input as soon as it reads it.
    settled->wait();
    // The boot test looks for this text as its ready mark, so the two must be changed together.
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        *out << "compoundgallery: ok ready\n";
    // Called for its closing line; the result is not needed, as the program does not exit from
    // here.
    checks.finish();
    // The windows stay on the screen, taking the test's input, until the host ends the system.
    for (;;)
        settled->wait();
}
