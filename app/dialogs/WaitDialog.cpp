/*
 * Shows a modal box over a running format worker, polls the worker by timer and swaps the waiting
 * line for the outcome once it is done. WaitWindow holds the dialog and its frame and puts a new
 * WaitDialog into them at each opening. WaitDialog builds that content and takes both the timer
 * ticks and the OK click in one event method. Control runs from open through the ticks to
 * showResult, which rewrites the lines, enables OK and refits the frame. The click only hides the
 * box, so the same frame serves the next opening.
 */
#include "app/dialogs/WaitDialog.h"

#include "app/dialogs/FontWidgets.h"
#include "app/model/TextBuilder.h"
#include "app/model/TextFormat.h"
#include "gui/base/EventNode.h"
#include "gui/base/WinTimerEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/compound/StdDialog.h"
#include "gui/widgets/Filler.h"
#include "gui/widgets/Label.h"
#include "platform/osgraphics/Colors.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/Hosting.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

// The worker is polled and does not report its own end, so the result can appear up to one
// interval late.
constexpr uint32_t jobPollMs = 1000;
constexpr uint32_t boxColour = 0xFFFFE1;
constexpr int32_t boxX = 200;
constexpr int32_t boxY = 230;
constexpr uint32_t minimumWidth = 200;
constexpr uint32_t modalFlag = 1;
constexpr uint32_t frameStyle = 3;

Ref<String> text(uint32_t number)
{
    return TextCatalog::globalText(number);
}

// Gives an empty reference when the container cannot be made; the WaitDialog constructor checks
// both of its columns before it fills them.
Ref<Container> column()
{
    Ref<Container> box = Container::create(1, boxColour);
    if (!box)
        return box;
    LayoutItem* item = layoutOf(box);
    item->setInsets(10, 10, 10, 10);
    item->setSpacing(5, 5);
    return box;
}

// The media of one list, named as the host or the system's own medium names them.
Ref<String> names(uint32_t const* drives, uint32_t const* partitions, uint32_t n)
{
    // The partition indexes matter only when not hosted: volume letters come from the drive
    // numbers alone.
    return isHosted() ? volumeLetters(drives, n) : partitionNumbers(drives, partitions, n);
}

// The frame takes the preferred size of its content.
void fitFrame(Ref<Frame> const& frame)
{
    if (!frame)
        return;
    uint32_t a = 0, b = 0;
    LayoutItem* item = layoutOf(frame->content());
    item->layoutData(&a, &b);
    Dim const size = item->sizeOf(1, a, b);
    // Sets the size only when it differs, so refitting unchanged content leaves the frame alone.
    if (size.width != frame->size().width || size.height != frame->size().height)
        frame->setSize(size.width, size.height);
}

}

Ref<WaitWindow> WaitWindow::create()
{
    return Ref<WaitWindow>(new WaitWindow());
}

void WaitWindow::open(Ref<Frame> parent, Ref<FormatExec> worker)
{
    bool isNew = false;
    // m_frame is set only once both the dialog and its frame exist, so an opening that failed
    // halfway starts from the beginning next time. The parent counts only in this branch; later
    // openings reuse the box and ignore the parent they are given.
    if (!m_frame) {
        m_dialog = Dialog::create(parent, text(TextNo::formatWaitTitle), modalFlag);
        if (!m_dialog)
            return;
        m_frame = m_dialog->frame();
        if (!m_frame)
            return;
        m_frame->setStyle(frameStyle);
        isNew = true;
    } else if (m_dialog->comp()->count() > 0) {
        // The box holds one content at a time, at index 0. The former worker's content has to go
        // before the new one is inserted, or both would stand in the box.
        m_dialog->comp()->delAt(0);
    }
    Ref<Comp> root = m_dialog->comp();
    Ref<WaitDialog> content(new WaitDialog(worker, m_dialog));
    if (content)
        root->ins(content);
    m_frame->winOp5();
    // A new or hidden box gets the start position and the size of its content. A box still on
    // screen keeps its place and size when its content is replaced.
    if (isNew || !m_frame->isVisible()) {
        m_frame->setPos(boxX, boxY);
        fitFrame(m_frame);
    }
    m_dialog->show();
}

void WaitWindow::release()
{
    // The frame stays with the application: its content, worker and timer go.
    if (m_dialog) {
        m_dialog->hide();
        while (m_dialog->comp()->count() > 0)
            m_dialog->comp()->delAt(0);
    }
    // With m_frame empty, the next open makes a new dialog.
    m_dialog.release();
    m_frame.release();
}

WaitDialog::WaitDialog(Ref<FormatExec> worker, Ref<Dialog> box)
    : m_box(box)
    , m_worker(worker)
{
    // Keeps the object alive while self and the handler lists take and drop references to it,
    // before the creator's own Ref exists.
    lockRef();
    Ref<EventHdlr> self(this);
    m_outer = column();
    m_lines = column();
    m_timer = WinTimer::create(jobPollMs);
    if (m_timer) {
        m_timer->onTimer()->ins(self);
        m_timer->start();
    }
    m_okButton = StdDialog::create(text(TextNo::formatOk));
    if (m_okButton) {
        m_okButton->comp()->setEnabled(false);
        m_okButton->onClick()->ins(self);
    }
    // If either column is missing nothing is assembled, and comp returns an empty reference when
    // it is the outer one.
    if (m_outer && m_lines) {
        for (Ref<Container> const& box : { m_outer, m_lines }) {
            box->comp()->setLayout(VLayout::create());
            layoutOf(box)->setAlignment(Align::centre, Align::middle);
        }
        if (Ref<Label> waiting = fontLabel(text(TextNo::formatWaitLine), AppFont::bold, Colors::black))
            m_lines->comp()->ins(waiting);
        Ref<Comp> outer = m_outer->comp();
        // The text lines have a column of their own inside the outer one, so showResult can clear
        // and refill them without touching the filler or OK.
        outer->ins(m_lines);
        // One unit high and 200 wide: it keeps the box from shrinking to the width of a short
        // text.
        if (Ref<Filler> filler = Filler::create(Filler::horizontal, Dim(minimumWidth, 1)))
            outer->ins(filler);
        if (m_okButton)
            outer->ins(m_okButton);
    }
    // self must go before the lock does. Left to the end of the constructor, it would be dropped
    // after unlockRef and could take the last reference with it.
    self.release();
    unlockRef();
}

WaitDialog::~WaitDialog()
{
    if (m_timer)
        m_timer->stop();
}

Ref<Comp> WaitDialog::comp()
{
    return m_outer ? m_outer->comp() : Ref<Comp>();
}

void WaitDialog::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    // The handler is registered with the timer and the OK button only, so whatever is not a tick
    // is the click.
    if (!WinTimerEv::cast(event)) {
        if (m_box)
            m_box->hide();
        return;
    }
    if (m_worker && m_worker->isDone())
        showResult();
}

void WaitDialog::showResult()
{
    if (!m_lines)
        return;
    Ref<Comp> lines = m_lines->comp();
    // The timer runs on after the worker is done, so later ticks come here again. Clearing first
    // makes the call repeatable; without it the result lines would pile up.
    while (lines->count() > 0)
        lines->delAt(0);
    uint32_t const n = m_worker->count();
    // Adds one label below those already there, so the order of the calls is the order on screen.
    // The tail, if given, follows the catalogue text on the same line.
    auto line = [&](uint32_t number, AppFont font, Ref<String> tail = Ref<String>()) {
        TextBuilder words;
        words.add(text(number));
        if (tail)
            words.add(tail);
        if (Ref<Label> label = fontLabel(words.text(), font, Colors::black))
            lines->ins(label);
    };
    // A single medium is reported without its name. A count of 0 takes the other branch, where
    // failed stays 0.
    if (n == 1) {
        if (m_worker->ok(0)) {
            line(TextNo::formatDone, AppFont::bold);
        } else {
            line(TextNo::formatFailed, AppFont::bold);
            line(TextNo::formatFailedNote, AppFont::normal);
        }
    } else {
        uint32_t const* drives = m_worker->drives();
        uint32_t const* partitions = m_worker->partitions();
        // One element more than there are media, so that even a count of 0 gives arrays with an
        // element.
        uint32_t* doneDrives = new uint32_t[n + 1];
        uint32_t* doneParts = new uint32_t[n + 1];
        uint32_t* failedDrives = new uint32_t[n + 1];
        uint32_t* failedParts = new uint32_t[n + 1];
        uint32_t done = 0, failed = 0;
        if (doneDrives && doneParts && failedDrives && failedParts) {
            // Splits the media by outcome, keeping their order. With three media of which the
            // second failed, the done arrays get media 0 and 2, the failed arrays get medium 1,
            // and done is 2 and failed 1.
            for (uint32_t i = 0; i < n; ++i) {
                bool const ok = m_worker->ok(i);
                (ok ? doneDrives : failedDrives)[ok ? done : failed] = drives[i];
                (ok ? doneParts : failedParts)[ok ? done : failed] = partitions[i];
                // Counted up last, because the old count is the index at which both the drive and
                // its partition were stored.
                ++(ok ? done : failed);
            }
            // With one common outcome the worker's own arrays already are the list; the split
            // arrays serve only the mixed case.
            if (failed == 0) {
                line(TextNo::formatDoneMany, AppFont::bold);
                line(TextNo::formatVolumeList, AppFont::normal, names(drives, partitions, n));
            } else if (done == 0) {
                line(TextNo::formatFailedMany, AppFont::bold);
                line(TextNo::formatVolumeList, AppFont::normal, names(drives, partitions, n));
                line(TextNo::formatFailedNote, AppFont::normal);
            } else {
                line(TextNo::formatSomeFailed, AppFont::bold);
                line(TextNo::formatVolumeList, AppFont::normal, names(doneDrives, doneParts, done));
                line(TextNo::formatTheseFailed, AppFont::bold);
                line(TextNo::formatVolumeList, AppFont::normal, names(failedDrives, failedParts, failed));
            }
        }
        delete[] doneDrives;
        delete[] doneParts;
        delete[] failedDrives;
        delete[] failedParts;
    }
    if (m_okButton)
        m_okButton->comp()->setEnabled(true);
    // The result has more lines than the waiting text: the box grows so that OK
    // stays inside it.
    fitFrame(m_box ? m_box->frame() : Ref<Frame>());
}
