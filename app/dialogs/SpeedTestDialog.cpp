/*
 * Measures the speed of one drive or of a list of drives in a separate thread, while a window
 * shows a waiting form that a result or failure form later replaces. Requests end in startJob,
 * which puts up the waiting form, sets m_running and starts a SpeedTestJob; the job reports
 * through showResult, which clears m_running. One window serves all tests and holds at most one
 * panel, exchanged by putShown. While m_running is set, a further request only brings back the
 * window of the running test. Closing the window does not stop the measurement: its result shows
 * the window again.
 */
#include "app/dialogs/SpeedTestDialog.h"
#include "app/model/Palette.h"

#include "app/dialogs/FontWidgets.h"
#include "app/model/SpeedMeasure.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "disk/DriveList.h"
#include "gui/base/App.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/KeyEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/StdDialog.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Spacer.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/Exec.h"
#include "runtime/Thd.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

#include <atomic>

namespace {

constexpr uint32_t closeKey = 1;
constexpr int32_t windowX = 200;
constexpr int32_t windowY = 30;

Ref<String> text(uint32_t n)
{
    return TextCatalog::globalText(n);
}

}

// The window's content: the waiting, failure or result form. Any key press on
// the window's root and its button close the window.
class SpeedTestPanel : public Object, public virtual ContainerInt, public EventHdlr {
public:
    // This form has no button, so only the close key dismisses it while the measurement runs.
    static Ref<SpeedTestPanel> waiting(SpeedTestDialog* owner, Ref<String> title, Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel = start(owner, title, drive);
        if (!panel)
            return panel;
        panel->line(text(TextNo::speedTestRunning), AppFont::bold);
        if (Ref<Container> row = Container::create(0)) {
            row->comp()->setLayout(HLayout::create());
            row->comp()->setTransparent(true);
            layoutOf(row)->setAlignment(Align::left, Align::middle);
            layoutOf(row)->setSpacing(20, 10);
            panel->add(row);
        }
        return panel;
    }

    static Ref<SpeedTestPanel> failure(SpeedTestDialog* owner, Ref<String> title, Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel = start(owner, title, drive);
        if (!panel)
            return panel;
        panel->line(text(TextNo::speedTestFailed1), AppFont::normal);
        panel->line(text(TextNo::speedTestFailed2), AppFont::normal);
        panel->line(text(TextNo::speedTestFailed3), AppFont::normal);
        panel->add(Spacer::create(Dim(5, 5)));
        panel->closeButton();
        return panel;
    }

    // The measured rate after the caption "Speed"; a note when some reads fell short.
    static Ref<SpeedTestPanel> result(SpeedTestDialog* owner, Ref<String> title, uint32_t rate, bool readError,
                                      Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel = start(owner, title, drive);
        if (!panel)
            return panel;
        panel->line(TextBuilder().add(text(TextNo::speedCaption)).add(": ").add(speedText(rate)).text(), AppFont::bold);
        // The note reuses the first line of the failure form; the rate above it is still shown.
        if (readError)
            panel->line(text(TextNo::speedTestFailed1), AppFont::normal);
        panel->add(Spacer::create(Dim(5, 5)));
        panel->closeButton();
        return panel;
    }

    Ref<Comp> comp() override { return m_container ? m_container->comp() : Ref<Comp>(); }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override;

    // Takes the handler off the window's root, whose channel outlives the panel.
    void unhook(Ref<Comp> const& root)
    {
        if (root)
            root->onKeyPress()->del(Ref<EventHdlr>(this));
    }

private:
    // Common head of the three forms: insets, title and a gap. An empty result means the container
    // could not be made; callers must test for it, because add uses m_container unchecked.
    static Ref<SpeedTestPanel> start(SpeedTestDialog* owner, Ref<String> title, Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel(new SpeedTestPanel(owner, drive));
        if (!panel || !panel->m_container)
            return Ref<SpeedTestPanel>();
        Ref<Comp> comp = panel->m_container->comp();
        comp->setLayout(VLayout::create());
        LayoutItem* item = layoutOf(comp);
        item->setInsets(10, 10, 10, 10);
        item->setSpacing(5, 5);
        panel->line(title, AppFont::bold);
        panel->add(Spacer::create(Dim(5, 5)));
        return panel;
    }

    SpeedTestPanel(SpeedTestDialog* owner, Ref<Disk> drive)
        : m_owner(owner)
        , m_drive(drive)
        , m_container(Container::create(1, Palette::dialogFill))
    {
    }

    // A widget that could not be made is left out, and the rest of the form still appears.
    void add(Ref<ContainerInt> const& item)
    {
        if (item)
            m_container->comp()->ins(item);
    }
    void line(Ref<String> const& line, AppFont font) { add(fontLabel(line, font, 0)); }
    // If the button or its row cannot be made, the form stays without one and the close key still
    // works.
    void closeButton()
    {
        Ref<TextButton> button = StdDialog::create(text(TextNo::speedTestClose));
        Ref<Container> row = Container::create(0);
        if (!button || !row)
            return;
        row->comp()->setLayout(HLayout::create());
        row->comp()->setTransparent(true);
        row->comp()->ins(button);
        button->onClick()->ins(Ref<EventHdlr>(this));
        add(row);
    }

    // The dialog whose window shows the panel; it drops the panel before it goes.
    SpeedTestDialog* m_owner;
    Ref<Disk> m_drive;
    Ref<Container> m_container;
};

// Runs for key events of the window's root and for clicks of the panel's own button. Of the keys,
// only a press of closeKey counts; others return unconsumed. A panel that is no longer the shown
// one ignores its events, so it cannot close the window of its successor.
void SpeedTestPanel::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    Ref<KeyEv> key = KeyEv::cast(event);
    bool const close = key ? key->id() == KeyEv::press && key->key() == closeKey : bool(ButtonEv::cast(event));
    if (!close || !m_owner || m_owner->m_shown.get() != this)
        return;
    // closeWindow drops m_shown, which may be the last other reference; self keeps the panel alive
    // until this method returns.
    Ref<SpeedTestPanel> self(this);
    if (key)
        key->consumed(true);
    m_owner->closeWindow();
}

Ref<SpeedTestDialog> SpeedTestDialog::create()
{
    return Ref<SpeedTestDialog>(new SpeedTestDialog());
}

// A running job holds a reference to the dialog, so this cannot run before the job has delivered
// its form. Panels keep a bare pointer to the dialog, which is why the shown one is dropped here.
SpeedTestDialog::~SpeedTestDialog()
{
    release();
}

Ref<Comp> SpeedTestDialog::windowRoot() const
{
    return m_frame ? m_frame->content()->comp() : Ref<Comp>();
}

// The panel is the root's child 0, since putShown empties the root before it inserts. The handler
// is taken off while m_shown still holds the panel; otherwise the root would keep sending keys to
// a form no longer shown.
void SpeedTestDialog::dropShown()
{
    Ref<Comp> root = windowRoot();
    if (root && root->count() > 0)
        root->delAt(0);
    if (m_shown)
        m_shown->unhook(root);
    m_shown.release();
}

// An empty panel, from a form that could not be made, leaves the window blank with m_shown empty.
void SpeedTestDialog::putShown(Ref<SpeedTestPanel> panel)
{
    dropShown();
    Ref<Comp> root = windowRoot();
    if (!root || !panel)
        return;
    root->ins(panel);
    root->onKeyPress()->ins(Ref<EventHdlr>(panel));
    m_shown = panel;
}

// Sizes the window to what the layout of the current form asks for, so it must follow putShown. A
// root exists only with a frame, hence m_frame needs no test of its own.
void SpeedTestDialog::fitFrame()
{
    Ref<Comp> root = windowRoot();
    if (!root)
        return;
    LayoutItem* item = layoutOf(root);
    uint32_t levelW = 0, levelH = 0;
    item->layoutData(&levelW, &levelH);
    Dim const size = item->sizeOf(1, levelW, levelH);
    m_frame->setSize(size.width, size.height);
}

// Hides the window but keeps m_dialog and m_frame for the next test. m_running is left alone: if a
// measurement is under way, showRunning can build the waiting form anew.
void SpeedTestDialog::closeWindow()
{
    if (m_dialog)
        m_dialog->hide();
    dropShown();
}

// Steps 1 to 4 of a start.
bool SpeedTestDialog::showWaiting(Ref<String> title, Ref<Disk> drive)
{
    bool created = false;
    if (!m_dialog) {
        m_dialog = Dialog::create(m_parent, String::create("SpeedTest"), Dialog::modal);
        if (!m_dialog)
            return false;
        m_frame = m_dialog->frame();
        m_frame->setStyle(3);
        // Keys reach the root through the focus: the root holds it until a button takes it.
        m_dialog->comp()->setFocusable(true);
        created = true;
    }
    // Needs m_frame, through windowRoot, so it comes after the dialog is made.
    putShown(SpeedTestPanel::waiting(this, title, drive));
    m_frame->winOp5();
    // Position and size are set only for a new or hidden window; one already on screen stays where
    // the user has put it.
    if (created || !m_frame->isVisible()) {
        m_frame->setPos(windowX, windowY);
        fitFrame();
    }
    m_dialog->show();
    return true;
}

// Called by the job under the application lock. It shows the dialog even if the user closed it
// during the measurement. m_running is cleared last: until the new form is in place, a request
// still counts as made during a running test and starts nothing that this form would then
// overwrite.
void SpeedTestDialog::showResult(Ref<SpeedTestPanel> panel)
{
    putShown(panel);
    fitFrame();
    if (m_dialog)
        m_dialog->show();
    if (m_frame)
        m_frame->winOp5();
    m_running.store(false);
}

// Measures in its thread and hands the result form to the dialog, which it
// keeps until then.
class SpeedTestJob : public Exec {
public:
    // Either drive or drives is set: testDrive passes no list, testDrives no single drive. run
    // tells the two cases apart by the list alone, so a list of one drive still counts as several.
    SpeedTestJob(Ref<SpeedTestDialog> owner, Ref<Disk> drive, Ref<TList<Ref<Disk>>> drives, Ref<String> title)
        : m_owner(owner)
        , m_drive(drive)
        , m_drives(drives)
        , m_title(title)
    {
    }

    void run() override
    {
        bool readError = false;
        uint32_t rate = 0;
        bool const several = bool(m_drives);
        if (several) {
            uint32_t const count = m_drives->count();
            Ref<BlockDev>* devices = new Ref<BlockDev>[count];
            for (uint32_t i = 0; i < count; ++i)
                devices[i] = m_drives->get(i);
            rate = measureDrives(devices, count, &readError);
            delete[] devices;
        } else {
            rate = measureDrive(m_drive, &readError);
        }

        // The measurement above runs without the lock; it is taken only now, because this thread
        // is about to change widgets.
        Ref<App> app = App::getApp();
        if (app)
            app->lock();
        SpeedTestDialog* const owner = m_owner.get();
        Ref<Disk> shownDrive = several ? m_drives->get(0) : m_drive;
        // Only a single drive with rate 0 gets the failure form. A list gets the result form even
        // at rate 0, with the note if readError is set.
        if (!several && rate == 0)
            owner->showResult(SpeedTestPanel::failure(owner, m_title, shownDrive));
        else
            owner->showResult(SpeedTestPanel::result(owner, m_title, rate, readError, shownDrive));
        // Given up while the lock is still held: if this was the last reference, the dialog's
        // destructor takes down the window here. owner must not be used after this line.
        m_owner.release();
        if (app) {
            app->unlock();
            app->wakeUp();
        }
    }

private:
    Ref<SpeedTestDialog> m_owner;
    Ref<Disk> m_drive;
    Ref<TList<Ref<Disk>>> m_drives;
    Ref<String> m_title;
};

void SpeedTestDialog::startJob(Ref<Disk> drive, Ref<TList<Ref<Disk>>> drives, Ref<String> title)
{
    // For a list, the first drive stands for all of them in the forms; callers guarantee that the
    // list is not empty.
    Ref<Disk> first = drives ? drives->get(0) : drive;
    Ref<SpeedTestJob> job(new SpeedTestJob(Ref<SpeedTestDialog>(this), drive, drives, title));
    if (!job)
        return;
    // The window comes before the thread, so without a window nothing is measured and m_running
    // stays false.
    if (!showWaiting(title, first))
        return;
    Ref<Thd> thread = Thd::create(Ref<Exec>(job), Thd::defaultPriority);
    if (!thread) {
        // Nothing will measure: no window waits for a result.
        m_dialog->hide();
        dropShown();
        return;
    }
    // Everything the job or a further request relies on is set before start. Were m_running set
    // afterwards, a quick job could clear it first and the dialog would then count as running for
    // good.
    m_runningTitle = title;
    m_runningDrive = first;
    m_running.store(true);
    m_job = thread;
    thread->start();
}

// During a running test the new drive is dropped, not queued: showRunning brings up the window of
// the old test and the call ends.
void SpeedTestDialog::testDrive(Ref<Disk> drive, Ref<String> title)
{
    if (showRunning() || !drive)
        return;
    startJob(drive, Ref<TList<Ref<Disk>>>(), title);
}

// An empty list is refused here because startJob and the job both read element 0.
void SpeedTestDialog::testDrives(Ref<TList<Ref<Disk>>> drives, Ref<String> title)
{
    if (showRunning() || !drives || drives->count() == 0)
        return;
    startJob(Ref<Disk>(), drives, title);
}

void SpeedTestDialog::testListedDrive(Ref<Frame> parent, int32_t index)
{
    // The first parent given is kept until release; later calls do not move the dialog to another
    // frame.
    if (!m_parent)
        m_parent = parent;
    Ref<Disk> drive = index >= 0 ? DriveList::disk(uint32_t(index)) : Ref<Disk>();
    if (!drive)
        return;
    testDrive(
        drive,
        TextBuilder().add(text(TextNo::speedTestTitle)).add(' ').add(numberedWithSize(drive, uint32_t(index))).text());
}

void SpeedTestDialog::testListedDrives(Ref<Frame> parent, int32_t const* indexes, uint32_t count)
{
    if (!m_parent)
        m_parent = parent;
    if (!indexes || count == 0)
        return;
    Ref<TList<Ref<Disk>>> drives = TList<Ref<Disk>>::create();
    uint32_t* numbers = new uint32_t[count];
    // One bad index cancels the whole test. With indexes {0, -1}, the first drive is inserted, the
    // second is empty, complete turns false, the loop ends, and testDrives is not called.
    bool complete = bool(drives);
    for (uint32_t i = 0; i < count && complete; ++i) {
        Ref<Disk> drive = indexes[i] >= 0 ? DriveList::disk(uint32_t(indexes[i])) : Ref<Disk>();
        numbers[i] = uint32_t(indexes[i]);
        complete = drive && drives->ins(i, drive);
    }
    Ref<String> title = complete ? driveNumbersText(numbers, count) : Ref<String>();
    delete[] numbers;
    if (complete)
        testDrives(drives, title);
}

// True tells the caller to start nothing. If the window was closed meanwhile, the waiting form is
// rebuilt from the remembered title and drive.
bool SpeedTestDialog::showRunning()
{
    if (!running())
        return false;
    if (!m_frame || !m_frame->isVisible())
        showWaiting(m_runningTitle, m_runningDrive);
    else
        m_frame->winOp5();
    return true;
}

// dropShown finds the root through m_frame, so it must run before m_frame is released. A second
// call, such as the destructor's after an explicit release, finds the references empty and does
// nothing.
void SpeedTestDialog::release()
{
    m_job.release();
    dropShown();
    if (m_dialog)
        m_dialog->hide();
    m_dialog.release();
    m_frame.release();
    m_parent.release();
    m_runningTitle.release();
    m_runningDrive.release();
}
