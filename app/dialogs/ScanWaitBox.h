#pragma once

#include "app/faces/ScanResume.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/Frame.h"
#include "gui/base/WinTimer.h"
#include "gui/compound/StdDialog.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// The box shown while the drive scan runs and the wizard's first step waits for
// it: once a second it looks whether the scan has finished; then it closes and
// hands the step back through ScanResume::resumeStep, once. A second open while a
// box is open replaces that box. The controller keeps one for its run (the
// channels hold it weakly). Application thread only.
class ScanWaitBox : public Object, public EventHdlr {
public:
    static Ref<ScanWaitBox> create();

    void open(Ref<Frame> parent, Ref<ScanResume> resume);
    // The box open now; empty when none is.
    Ref<StdDialog> shown() const { return m_box; }
    // Stops the timer and hides the box without resuming; hands back what was to
    // be resumed.
    Ref<ScanResume> close();

    // The timer's tick; the box's answers change nothing.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    ScanWaitBox() = default;

    Ref<ScanResume> m_resume;
    Ref<StdDialog> m_box;
    Ref<WinTimer> m_timer;
};
