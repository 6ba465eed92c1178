#pragma once

#include "app/model/FormatExec.h"
#include "gui/base/Comp.h"
#include "gui/base/ContainerInt.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/WinTimer.h"
#include "gui/compound/TextButton.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Dialog.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// The modal box shown while the format worker runs: a waiting text and a
// disabled OK until the worker is done, then which media were formatted and
// which failed, and OK, which closes the box. It looks at the worker once a
// second. One box for the whole run, its content made anew for each worker.
class WaitDialog : public Object, public virtual ContainerInt, public EventHdlr {
public:
    // Shows the box for the worker over the parent (the main frame).
    static void open(Ref<Frame> parent, Ref<FormatExec> worker);
    // The box and its frame (empty before the first open); tests.
    static Ref<Dialog> dialog();
    // Drops the box and its content (end of the process, tests).
    static void release();

    explicit WaitDialog(Ref<FormatExec> worker);
    ~WaitDialog() override;

    Ref<Comp> comp() override;
    // The timer's tick and the OK click.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    void showResult();
    // The box's frame takes the preferred size of its content.
    static void fitFrame();

    Ref<WinTimer> m_timer;
    Ref<Container> m_outer;
    Ref<FormatExec> m_worker;
    Ref<TextButton> m_okButton;
    Ref<Container> m_lines;
};
