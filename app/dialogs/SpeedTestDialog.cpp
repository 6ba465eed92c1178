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

// The window's content: the waiting, failure or result form. Any key press on
// the window's root and its button close the window.
class SpeedTestPanel : public Object, public virtual ContainerInt, public EventHdlr {
public:
    static Ref<SpeedTestPanel> waiting(Ref<String> title, Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel = start(title, drive);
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

    static Ref<SpeedTestPanel> failure(Ref<String> title, Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel = start(title, drive);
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
    static Ref<SpeedTestPanel> result(Ref<String> title, uint32_t rate, bool readError, Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel = start(title, drive);
        if (!panel)
            return panel;
        panel->line(TextBuilder().add(text(TextNo::speedCaption)).add(": ").add(speedText(rate)).text(), AppFont::bold);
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
    static Ref<SpeedTestPanel> start(Ref<String> title, Ref<Disk> drive)
    {
        Ref<SpeedTestPanel> panel(new SpeedTestPanel(drive));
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

    explicit SpeedTestPanel(Ref<Disk> drive)
        : m_drive(drive)
        , m_container(Container::create(1, Palette::dialogFill))
    {
    }

    void add(Ref<ContainerInt> const& item)
    {
        if (item)
            m_container->comp()->ins(item);
    }
    void line(Ref<String> const& line, AppFont font) { add(fontLabel(line, font, 0)); }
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

    Ref<Disk> m_drive;
    Ref<Container> m_container;
};

// The one window of every test and what it shows; the application thread and,
// under the application lock, the job change them.
Ref<Dialog> g_dialog;
Ref<Frame> g_parent;
Ref<Frame> g_frame;
Ref<SpeedTestPanel> g_shown;
Ref<Thd> g_job;
std::atomic<bool> g_running { false };
// What the waiting form of the running test shows.
Ref<String> g_runningTitle;
Ref<Disk> g_runningDrive;

Ref<Comp> windowRoot()
{
    return g_frame ? g_frame->content()->comp() : Ref<Comp>();
}

void dropShown()
{
    Ref<Comp> root = windowRoot();
    if (root && root->count() > 0)
        root->delAt(0);
    if (g_shown)
        g_shown->unhook(root);
    g_shown.release();
}

void putShown(Ref<SpeedTestPanel> panel)
{
    dropShown();
    Ref<Comp> root = windowRoot();
    if (!root || !panel)
        return;
    root->ins(panel);
    root->onKeyPress()->ins(Ref<EventHdlr>(panel));
    g_shown = panel;
}

// The frame at the preferred size of what it shows.
void fitFrame()
{
    Ref<Comp> root = windowRoot();
    if (!root)
        return;
    LayoutItem* item = layoutOf(root);
    uint32_t levelW = 0, levelH = 0;
    item->layoutData(&levelW, &levelH);
    Dim const size = item->sizeOf(1, levelW, levelH);
    g_frame->setSize(size.width, size.height);
}

void SpeedTestPanel::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    Ref<KeyEv> key = KeyEv::cast(event);
    bool const close = key ? key->id() == KeyEv::press && key->key() == closeKey : bool(ButtonEv::cast(event));
    if (!close || g_shown.get() != this)
        return;
    Ref<SpeedTestPanel> self(this);
    if (key)
        key->consumed(true);
    if (g_dialog)
        g_dialog->hide();
    dropShown();
}

// Steps 1 to 4 of a start: the window (made on first use) shows the waiting form.
bool showWaiting(Ref<String> title, Ref<Disk> drive)
{
    bool created = false;
    if (!g_dialog) {
        g_dialog = Dialog::create(g_parent, String::create("SpeedTest"), Dialog::modal);
        if (!g_dialog)
            return false;
        g_frame = g_dialog->frame();
        g_frame->setStyle(3);
        // Keys reach the root through the focus: the root holds it until a button takes it.
        g_dialog->comp()->setFocusable(true);
        created = true;
    }
    putShown(SpeedTestPanel::waiting(title, drive));
    g_frame->winOp5();
    if (created || !g_frame->isVisible()) {
        g_frame->setPos(windowX, windowY);
        fitFrame();
    }
    g_dialog->show();
    return true;
}

class SpeedTestJob : public Exec {
public:
    SpeedTestJob(Ref<Disk> drive, Ref<Disk>* drives, uint32_t count, Ref<String> title)
        : m_drive(drive)
        , m_drives(drives)
        , m_count(count)
        , m_title(title)
        , m_several(drives != nullptr)
    {
    }
    ~SpeedTestJob() override { delete[] m_drives; }

    void run() override
    {
        bool readError = false;
        uint32_t rate = 0;
        if (m_several) {
            Ref<BlockDev>* devices = new Ref<BlockDev>[m_count];
            for (uint32_t i = 0; i < m_count; ++i)
                devices[i] = m_drives[i];
            rate = measureDrives(devices, m_count, &readError);
            delete[] devices;
        } else {
            rate = measureDrive(m_drive, &readError);
        }

        Ref<App> app = App::getApp();
        if (app)
            app->lock();
        Ref<Disk> shownDrive = m_several ? m_drives[0] : m_drive;
        if (!m_several && rate == 0)
            putShown(SpeedTestPanel::failure(m_title, shownDrive));
        else
            putShown(SpeedTestPanel::result(m_title, rate, readError, shownDrive));
        fitFrame();
        if (g_dialog)
            g_dialog->show();
        if (g_frame)
            g_frame->winOp5();
        g_running.store(false);
        if (app) {
            app->unlock();
            app->wakeUp();
        }
    }

private:
    Ref<Disk> m_drive;
    Ref<Disk>* m_drives;
    uint32_t m_count;
    Ref<String> m_title;
    bool m_several;
};

void startJob(Ref<Disk> drive, Ref<Disk>* drives, uint32_t count, Ref<String> title)
{
    Ref<Disk> first = drives ? drives[0] : drive;
    Ref<SpeedTestJob> job(new SpeedTestJob(drive, drives, count, title));
    if (!job) {
        delete[] drives;
        return;
    }
    if (!showWaiting(title, first))
        return;
    Ref<Thd> thread = Thd::create(Ref<Exec>(job), Thd::defaultPriority);
    if (!thread) {
        // Nothing will measure: no window waits for a result.
        g_dialog->hide();
        dropShown();
        return;
    }
    g_runningTitle = title;
    g_runningDrive = first;
    g_running.store(true);
    g_job = thread;
    thread->start();
}

}

void SpeedTestDialog::testDrive(Ref<Disk> drive, Ref<String> title)
{
    if (showRunning() || !drive)
        return;
    startJob(drive, nullptr, 1, title);
}

void SpeedTestDialog::testDrives(Ref<Disk>* drives, uint32_t count, Ref<String> title)
{
    if (showRunning() || !drives || count == 0) {
        delete[] drives;
        return;
    }
    startJob(Ref<Disk>(), drives, count, title);
}

void SpeedTestDialog::testListedDrive(Ref<Frame> parent, int32_t index)
{
    if (!g_parent)
        g_parent = parent;
    Ref<Disk> drive = index >= 0 ? DriveList::disk(uint32_t(index)) : Ref<Disk>();
    if (!drive)
        return;
    testDrive(
        drive,
        TextBuilder().add(text(TextNo::speedTestTitle)).add(' ').add(numberedWithSize(drive, uint32_t(index))).text());
}

void SpeedTestDialog::testListedDrives(Ref<Frame> parent, int32_t const* indexes, uint32_t count)
{
    if (!g_parent)
        g_parent = parent;
    if (!indexes || count == 0)
        return;
    Ref<Disk>* drives = new Ref<Disk>[count];
    uint32_t* numbers = new uint32_t[count];
    bool complete = true;
    for (uint32_t i = 0; i < count && complete; ++i) {
        drives[i] = indexes[i] >= 0 ? DriveList::disk(uint32_t(indexes[i])) : Ref<Disk>();
        numbers[i] = uint32_t(indexes[i]);
        complete = bool(drives[i]);
    }
    Ref<String> title = complete ? driveNumbersText(numbers, count) : Ref<String>();
    delete[] numbers;
    if (!complete) {
        delete[] drives;
        return;
    }
    testDrives(drives, count, title);
}

bool SpeedTestDialog::running()
{
    return g_running.load();
}

bool SpeedTestDialog::showRunning()
{
    if (!running())
        return false;
    if (!g_frame || !g_frame->isVisible())
        showWaiting(g_runningTitle, g_runningDrive);
    else
        g_frame->winOp5();
    return true;
}

Ref<Dialog> SpeedTestDialog::dialog()
{
    return g_dialog;
}

void SpeedTestDialog::release()
{
    g_job.release();
    dropShown();
    if (g_dialog)
        g_dialog->hide();
    g_dialog.release();
    g_frame.release();
    g_parent.release();
    g_runningTitle.release();
    g_runningDrive.release();
}
