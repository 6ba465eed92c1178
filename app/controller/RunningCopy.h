#pragma once

#include "app/controller/RefreshTimer.h"
#include "app/faces/CopyControl.h"
#include "app/model/CopyRecord.h"
#include "app/model/CopyReport.h"
#include "app/wizard/WizardWindow.h"
#include "copyengine/CopyTask.h"
#include "gui/base/Frame.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/TList.h"

#include <cstdint>

// The copy whose task runs or ran last: its start, the copy screen's
// once-a-second refresh, the task's errors and end, the pause behind the cancel
// question with its resume and stop, and the report it fills. The controller
// makes one with its window and hands the steps after the copy on.
class RunningCopy : public Object {
public:
    // The window parts the copy shows itself on; control answers the boxes it
    // opens (the controller, which owns this).
    RunningCopy(Ref<Frame> frame, Ref<WizardWindow> wizard, Ref<RefreshTimer> refreshTimer, Ref<CopyReport> report,
                CopyControl* control);

    // Takes the copy that starts now in hand: its task, what it works on and its
    // targets' devices. The copy screen is prepared next, then start runs.
    void take(Ref<CopyTask> task, Ref<CopyRecord> copy, Ref<TList<Ref<BlockDev>>> targets);
    void start();
    // Drops the last task (a new set-up).
    void dropTask();

    // The copy screen's values: cleared before the start, refreshed by tick.
    void prepareProgress();
    void refreshProgress();
    // True when the task has ended without an error: the steps after the copy
    // start now. A recoverable error pauses the copy behind its box.
    bool tick();
    // Pauses the task and asks whether to stop.
    void requestCancel();
    void resume();
    // Ends a paused copy's screen and fills the report; false when there is none,
    // or only the task's own end was left (it goes on). cancelTask then ends it.
    bool stop();
    void cancelTask();
    // The report is shown: Back, Start and a new set-up are offered again once the
    // task has ended.
    void close();

    Ref<CopyTask> task() const { return m_task; }
    Ref<CopyRecord> copy() const { return m_copy; }
    // A copy's task runs or ends, or a step after it is still to come.
    bool inHand() const;

private:
    // Seconds from the copy's start to the tick count given, pauses excluded.
    uint32_t secondsUntil(uint32_t tick);
    // The copy screen's last look and the report, once the copy has ended or stopped.
    void endProgress(uint32_t statusText, uint32_t endTick);
    void fillReport(uint32_t endTick);
    // The copy screen's block count and percentage as the report gives them.
    void showReportedCount();

    Ref<Frame> m_frame;
    Ref<WizardWindow> m_wizard;
    Ref<RefreshTimer> m_refreshTimer;
    Ref<CopyReport> m_report;
    CopyControl* m_control;
    Ref<CopyTask> m_task;
    Ref<CopyRecord> m_copy;
    Ref<TList<Ref<BlockDev>>> m_targetDevices;
    uint32_t m_startTick = 0;
    uint32_t m_pauseTick = 0;
    uint32_t m_firstActiveSecond = 0;
    bool m_copyEnded = true;
    // From the task's start until its report is shown.
    bool m_afterCopyOpen = false;
};
