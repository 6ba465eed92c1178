// Stand-ins for the wizard's pages until their own widgets exist: each is an
// empty framed box with its heading, and keeps the choices made through its
// operations so that the wizard and the controller can work with it.

#include "app/CopyTypeChooser.h"
#include "app/DriveSelectPage.h"
#include "app/ImageSelectPage.h"
#include "app/OptionsPanel.h"
#include "app/PartitionSelectPage.h"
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

class PlaceholderChooser : public CopyTypeChooser {
public:
    explicit PlaceholderChooser(Ref<Container> box)
        : m_box(box)
    {
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    uint32_t sourceKind() override { return m_source; }
    void setSourceKind(uint32_t kind) override { m_source = kind; }
    uint32_t targetKind() override { return m_target; }
    void setTargetKind(uint32_t kind) override { m_target = kind; }

private:
    Ref<Container> m_box;
    uint32_t m_source = 1;
    uint32_t m_target = 1;
};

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

class PlaceholderDrivePage : public DriveSelectPage {
public:
    explicit PlaceholderDrivePage(Ref<Container> box)
        : m_box(box)
    {
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    int32_t selectedDrive() override { return m_choice.drive; }
    void selectDrive(int32_t index) override { m_choice.select(index, -1); }
    int32_t* selectedDrives(uint32_t* count) override { return m_choice.drives(count); }
    void setForbiddenDrive(int32_t index) override { m_choice.forbid(index, -1); }
    bool hasSelectableRow() override { return m_choice.ready(true); }
    bool hostView() override { return m_hostView; }
    void setHostView(bool on) override { m_hostView = on; }

private:
    Ref<Container> m_box;
    PlaceholderChoice m_choice;
    bool m_hostView = false;
};

class PlaceholderPartitionPage : public PartitionSelectPage {
public:
    explicit PlaceholderPartitionPage(Ref<Container> box)
        : m_box(box)
    {
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    void selectPartition(int32_t drive, int32_t partition) override { m_choice.select(drive, partition); }
    int32_t selectedPartition() override { return m_choice.selectedPartition(); }
    int32_t* selectedPartitions(uint32_t* count) override { return m_choice.partitions(count); }
    int32_t selectedDrive() override { return m_choice.drive; }
    int32_t* selectedDrives(uint32_t* count) override { return m_choice.drives(count); }
    void setForbidden(int32_t drive, int32_t partition) override { m_choice.forbid(drive, partition); }
    bool hasSelectableRow() override { return m_choice.ready(false); }
    bool hostView() override { return m_hostView; }
    void setHostView(bool on) override { m_hostView = on; }

private:
    Ref<Container> m_box;
    PlaceholderChoice m_choice;
    bool m_hostView = false;
};

class PlaceholderImagePage : public ImageSelectPage {
public:
    explicit PlaceholderImagePage(Ref<Container> box)
        : m_box(box)
    {
    }
    Ref<Comp> comp() override { return m_box->comp(); }
    void setDriveInfo(Ref<Object> info) override { m_info = info; }
    void select(int32_t drive, int32_t partition) override { m_choice.select(drive, partition); }
    int32_t selectedPartition() override { return m_choice.selectedPartition(); }
    int32_t* selectedPartitions(uint32_t* count) override { return m_choice.partitions(count); }
    int32_t selectedDrive() override { return m_choice.drive; }
    int32_t* selectedDrives(uint32_t* count) override { return m_choice.drives(count); }
    void setForbidden(int32_t drive, int32_t partition) override { m_choice.forbid(drive, partition); }
    void refill() override {}
    bool isValid() override { return m_choice.ready(false); }
    Ref<String> imageName() override { return String::create(); }
    Ref<ImageDescriptor> selectedImage() override { return Ref<ImageDescriptor>(); }
    bool checkTarget(Ref<BlockDev>, uint32_t* code) override
    {
        *code = 0;
        return true;
    }
    bool plainImage() override { return false; }
    bool usedAreasOnly() override { return false; }
    void setEstimateSource(Ref<Disk> source) override { m_source = source; }

private:
    Ref<Container> m_box;
    PlaceholderChoice m_choice;
    Ref<Object> m_info;
    Ref<Disk> m_source;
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

Ref<CopyTypeChooser> CopyTypeChooser::create()
{
    return makePage<CopyTypeChooser, PlaceholderChooser>(TextNo::copyTypeHeading);
}

Ref<DriveSelectPage> DriveSelectPage::create(Ref<SelectionListener>, bool isTarget)
{
    return makePage<DriveSelectPage, PlaceholderDrivePage>(isTarget ? TextNo::targetDriveHeading
                                                                     : TextNo::sourceDriveHeading);
}

Ref<PartitionSelectPage> PartitionSelectPage::create(Ref<SelectionListener>, bool isTarget)
{
    return makePage<PartitionSelectPage, PlaceholderPartitionPage>(isTarget ? TextNo::targetPartitionHeading
                                                                             : TextNo::sourcePartitionHeading);
}

Ref<ImageSelectPage> ImageSelectPage::create(Ref<SelectionListener>, bool isTarget)
{
    return makePage<ImageSelectPage, PlaceholderImagePage>(isTarget ? TextNo::targetImageHeading
                                                                     : TextNo::sourceImageHeading);
}

Ref<ProgressPanel> ProgressPanel::create()
{
    return makePage<ProgressPanel, PlaceholderProgress>(TextNo::copyHeading);
}
