// Stand-ins for the wizard window, the selection summary and the message boxes
// until their own sources join the program: empty panels that keep the main
// window's shape, and boxes that show nothing.
#include "app/MessageBoxes.h"
#include "app/SelectionSummary.h"
#include "app/WizardWindow.h"
#include "gui/base/CompImpl.h"
#include "gui/widgets/Container.h"

namespace {

constexpr uint32_t panelFill = 0x306090;
constexpr uint32_t panelBorder = 0xFFFFFF;
constexpr uint32_t summaryHeight = 80;

Ref<Container> panel()
{
    Ref<Container> box = Container::create(1, panelFill, panelBorder, 12);
    if (box)
        CompImpl::of(box)->setExpand(true, false);
    return box;
}

class PendingWizard : public WizardWindow {
public:
    explicit PendingWizard(Ref<Container> box)
        : m_box(box)
    {
        // Takes the room the real wizard's page area takes.
        CompImpl::of(m_box)->setExpand(true, true);
        CompImpl::of(m_box)->setStretch(3, 3);
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    uint32_t step() override { return m_step; }
    void showPage(uint32_t step) override { m_step = step; }

private:
    Ref<Container> m_box;
    uint32_t m_step = 0;
};

class PendingSummary : public SelectionSummary {
public:
    explicit PendingSummary(Ref<Container> box)
        : m_box(box)
    {
        m_box->comp()->setSizeLimits(0, summaryHeight, 0xFFFFFFFF, summaryHeight);
        CompImpl::of(m_box)->setExpand(true, false);
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    void highlightStep(uint32_t) override {}
    void setInfo(uint32_t, Ref<String>) override {}

private:
    Ref<Container> m_box;
};

}

Ref<WizardWindow> WizardWindow::create(Ref<WizardControl>)
{
    Ref<Container> box = panel();
    return box ? Ref<WizardWindow>(new PendingWizard(box)) : Ref<WizardWindow>();
}

Ref<SelectionSummary> SelectionSummary::create()
{
    Ref<Container> box = panel();
    return box ? Ref<SelectionSummary>(new PendingSummary(box)) : Ref<SelectionSummary>();
}

void MessageBoxes::startupNotice(Ref<Frame>)
{
}

void MessageBoxes::productInfo(Ref<Frame>)
{
}
