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
// second. The content of the box, made anew for each worker; box is the dialog
// that shows it.
class WaitDialog : public Object, public virtual ContainerInt, public EventHdlr {
public:
    WaitDialog(Ref<FormatExec> worker, Ref<Dialog> box);
    ~WaitDialog() override;

    Ref<Comp> comp() override;
    // The timer's tick and the OK click.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    void showResult();

    Ref<Dialog> m_box;
    Ref<WinTimer> m_timer;
    Ref<Container> m_outer;
    Ref<FormatExec> m_worker;
    Ref<TextButton> m_okButton;
    Ref<Container> m_lines;
};

// The box of the format worker: made at the first opening and kept for the run,
// its content replaced at each opening.
class WaitWindow : public Object {
public:
    static Ref<WaitWindow> create();

    // Shows the box for the worker over the parent (the main frame).
    void open(Ref<Frame> parent, Ref<FormatExec> worker);
    // The box and its frame (empty before the first open).
    Ref<Dialog> dialog() const { return m_dialog; }
    // Drops the box and its content (end of the run, tests).
    void release();

private:
    WaitWindow() = default;

    Ref<Dialog> m_dialog;
    Ref<Frame> m_frame;
};
