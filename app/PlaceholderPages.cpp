// Stand-ins for the wizard's pages until their own widgets exist: each is an
// empty framed box with its heading, and keeps the choices made through its
// operations so that the wizard and the controller can work with it.

#include "app/OptionsPanel.h"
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

// One element, or none, as a caller-owned array.
int32_t* oneOrNone(int32_t value, uint32_t* count)
{
    *count = 0;
    if (value < 0)
        return nullptr;
    int32_t* out = new int32_t[1];
    if (out) {
        out[0] = value;
        *count = 1;
    }
    return out;
}

// The choice of a selection page: a drive and a partition, and the pair it must
// not offer. It is ready when something other than the forbidden pair is chosen.
struct PlaceholderChoice {
    int32_t drive = -1;
    int32_t partition = -1;
    int32_t forbiddenDrive = -1;
    int32_t forbiddenPartition = -1;

    void select(int32_t d, int32_t p) { drive = d, partition = p; }
    void forbid(int32_t d, int32_t p) { forbiddenDrive = d, forbiddenPartition = p; }
    int32_t selectedPartition() const { return drive < 0 ? -1 : partition; }
    int32_t* drives(uint32_t* count) const { return oneOrNone(drive, count); }
    int32_t* partitions(uint32_t* count) const
    {
        int32_t* out = oneOrNone(drive, count);
        if (out)
            out[0] = partition;
        return out;
    }
    bool ready(bool wholeDrives) const
    {
        if (drive < 0 || drive != forbiddenDrive)
            return drive >= 0;
        return !wholeDrives && forbiddenPartition >= 0 && partition != forbiddenPartition;
    }
};

class PlaceholderOptions : public OptionsPanel {
public:
    static constexpr uint32_t count = 25;

    explicit PlaceholderOptions(Ref<Container> box)
        : m_box(box)
    {
        for (uint32_t i = 0; i < count; ++i)
            m_enabled[i] = i != 22;
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    void setup(uint32_t, uint32_t) override {}
    void setOption(uint32_t i, bool on) override
    {
        if (i < count && i != 22)
            m_on[i] = on;
    }
    bool option(uint32_t i) override { return i < count && m_on[i]; }
    bool optionEnabled(uint32_t i) override { return i < count && m_enabled[i]; }
    void setOptionEnabled(uint32_t i, bool enabled) override
    {
        if (i < count && i != 22)
            m_enabled[i] = enabled;
    }
    void setSourceNumbers(uint32_t first, uint32_t last) override { m_numbers[0] = first, m_numbers[1] = last; }
    void sourceNumbers(uint32_t* first, uint32_t* last) override { *first = m_numbers[0], *last = m_numbers[1]; }
    void setTargetNumbers(uint32_t first, uint32_t last) override { m_numbers[2] = first, m_numbers[3] = last; }
    void targetNumbers(uint32_t* first, uint32_t* last) override { *first = m_numbers[2], *last = m_numbers[3]; }

private:
    Ref<Container> m_box;
    bool m_on[count] = {};
    bool m_enabled[count] = {};
    uint32_t m_numbers[4] = {};
};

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

Ref<OptionsPanel> OptionsPanel::create()
{
    return makePage<OptionsPanel, PlaceholderOptions>(TextNo::optionsHeading);
}

Ref<ProgressPanel> ProgressPanel::create()
{
    return makePage<ProgressPanel, PlaceholderProgress>(TextNo::copyHeading);
}
