// Stand-ins for the wizard's pages until their own widgets exist: each is an
// empty framed box with its heading, and keeps the choices made through its
// operations so that the wizard and the controller can work with it.

#include "app/ProgressPanel.h"
#include "disk/Disk.h"
#include "gui/base/Comp.h"
#include "gui/base/CompImpl.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Label.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

// The page's box: grows into the page area and shows the heading text.
Ref<Container> makeBox(uint32_t heading)
{
    Ref<Container> box = Container::create(0);
    if (!box)
        return box;
    box->comp()->setLayout(VLayout::create());
    CompImpl* item = CompImpl::of(box);
    item->setExpand(true, true);
    item->setAlignment(1, 4);
    if (Ref<Label> label = Label::create(TextCatalog::globalText(heading))) {
        label->color(0xFFFFFF);
        box->comp()->ins(label);
    }
    return box;
}

class PlaceholderProgress : public ProgressPanel {
public:
    explicit PlaceholderProgress(Ref<Container> box)
        : m_box(box)
    {
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    void setIcons(uint32_t, uint32_t, bool) override {}
    void setValue(uint32_t, Ref<String>) override {}
    void setNumber(uint32_t, uint32_t) override {}
    void clearValue(uint32_t) override {}
    void setPercent(uint32_t) override {}
    void clearPercent() override {}
    void setStatus(Ref<String>) override {}
    void clearStatus() override {}
    bool isAnimating() override { return m_animating; }
    void setAnimating(bool animating) override { m_animating = animating; }
    bool isRunning() override { return m_running; }
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    void reset() override {}

private:
    Ref<Container> m_box;
    bool m_animating = false;
    bool m_running = false;
};

template<class Face, class Impl>
Ref<Face> makePage(uint32_t heading)
{
    Ref<Container> box = makeBox(heading);
    if (!box)
        return Ref<Face>();
    return Ref<Face>(new Impl(box));
}

} // namespace

Ref<ProgressPanel> ProgressPanel::create()
{
    return makePage<ProgressPanel, PlaceholderProgress>(TextNo::copyHeading);
}
