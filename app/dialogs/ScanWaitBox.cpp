/*
 * Polls the drive scan with a timer while a notice is shown, and calls the waiting step once the
 * scan is ready. open stores the step, the box and the timer; either close or the tick that finds
 * the scan finished empties all three, so a step is handed on by one of them only.
 */
#include "app/dialogs/ScanWaitBox.h"

#include "disk/DriveList.h"
#include "gui/base/EventNode.h"
#include "gui/base/WinTimerEv.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

constexpr uint32_t scanPollMs = 1000;
constexpr uint32_t boxFlags = 1;
constexpr uint32_t infoIcon = 1;

}

Ref<ScanWaitBox> ScanWaitBox::create()
{
    return Ref<ScanWaitBox>(new ScanWaitBox());
}

void ScanWaitBox::open(Ref<Frame> parent, Ref<ScanResume> resume)
{
    // An older box would resume the step a second time.
    close();
    m_resume = resume;
    m_box = StdDialog::create(parent, TextCatalog::globalText(TextNo::scanWaitTitle), boxFlags);
    if (m_box) {
        m_box->setIcon(infoIcon);
        m_box->addText(TextCatalog::globalText(TextNo::scanWaitLine1));
        m_box->addText(TextCatalog::globalText(TextNo::scanWaitLine2));
        m_box->onDialog()->ins(Ref<EventHdlr>(this));
        m_box->show();
    }
    // Started even when no box could be made, so the step is still resumed.
    m_timer = WinTimer::create(scanPollMs);
    if (m_timer) {
        m_timer->onTimer()->ins(Ref<EventHdlr>(this));
        m_timer->start();
    }
}

Ref<ScanResume> ScanWaitBox::close()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->onTimer()->del(Ref<EventHdlr>(this));
    }
    m_timer.release();
    if (m_box)
        m_box->hide();
    m_box.release();
    Ref<ScanResume> resume = m_resume;
    m_resume.release();
    return resume;
}

void ScanWaitBox::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    Ref<WinTimerEv> tick = WinTimerEv::cast(event);
    // Events of the box are no WinTimerEv and end here, as does a late tick of a timer that close
    // or a newer open has replaced.
    if (!tick || tick->timer() != m_timer || !DriveList::isReady())
        return;
    // The list of the finished scan is in place once count answers.
    DriveList::count();
    // The members are emptied before resumeStep runs, so a call of open or close from within it
    // finds no old step to hand out again.
    Ref<WinTimer> timer = m_timer;
    Ref<StdDialog> box = m_box;
    Ref<ScanResume> resume = m_resume;
    m_timer.release();
    m_box.release();
    m_resume.release();
    if (timer)
        timer->stop();
    if (resume)
        resume->resumeStep();
    if (box)
        box->hide();
}
