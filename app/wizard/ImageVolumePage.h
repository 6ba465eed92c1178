#pragma once

#include "app/model/TextBuilder.h"
#include "app/wizard/ImageSelectPage.h"
#include "app/wizard/RowPair.h"
#include "app/wizard/SelectionListener.h"
#include "copyengine/image/ImageDescriptor.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/FocusEv.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/compound/TextList.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ImageButton.h"
#include "gui/widgets/ScrollView.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// What both image pages share: the volume rows (per drive a drive row, then one
// row per partition; on the host its disks with their volumes and, when asked
// for, the volumes on no disk), their selection, the rows the other side holds
// and the speed test bar. A side adds its column beside the rows and answers
// the hooks below.
class ImageVolumePage : public virtual ImageSelectPage, public EventHdlr {
public:
    Ref<Comp> comp() override { return m_root->comp(); }
    void select(int32_t drive, int32_t partition) override { m_driveList->select(rowFor(drive, partition)); }
    int32_t selectedPartition() override { return lastSelected().partition; }
    Ref<TList<int32_t>> selectedPartitions() override { return column(false); }
    int32_t selectedDrive() override { return lastSelected().drive; }
    Ref<TList<int32_t>> selectedDrives() override { return column(true); }
    void setForbidden(int32_t drive, int32_t partition) override;
    void refill() override;

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

protected:
    explicit ImageVolumePage(Ref<SelectionListener> owner);
    ~ImageVolumePage() override = default;

    // Builds the widgets and fills the rows; the constructor of the side runs it.
    void start();

    // The side's column beside the rows.
    virtual void buildSide(Ref<Comp> const& column) = 0;
    // Whether the row of rows and column fills the page's width.
    virtual bool fillsWidth() = 0;
    // The start of the speed test bar.
    virtual void buildBarStart(Ref<Comp> const& bar);
    // What a row of a partition, of a host volume on a disk and of a host volume
    // on no disk (after its head) adds to the row's text.
    virtual void addPartitionNote(TextBuilder& line, Ref<Partition> const& partition);
    virtual void addHostVolumeNote(TextBuilder& line, Ref<Disk> const& volume);
    virtual void addLooseVolumeNote(TextBuilder& line, Ref<Disk> const& volume);
    // Whether the side may use the volume of a row the other side leaves free.
    virtual bool rowUsable(int32_t drive, int32_t partition);
    // The side's part of showing the chosen volume: its drive, the chosen
    // partition (empty on the host) and the drive of the selected row.
    virtual void volumeShown(Ref<Disk> const& drive, Ref<Partition> const& volume, int32_t selected) = 0;
    // The side's free-space line.
    virtual void showFree();
    // The side's own events; true when the event needs nothing more.
    virtual bool sideEvent(Ref<EventNode> const& node, Ref<Event> const& event) = 0;

    // The several-volumes box at the start of the bar.
    void addSeveralVolumesBox(Ref<Comp> const& bar);
    // A scrolled list that shows its focus, as the rows are; fitWidth: its rows take
    // the list's width (cut when longer), so that they never widen it.
    Ref<ScrollView> scrolled(Ref<TextList> const& list, bool fitWidth = false);
    // The list's scroll background for its focus.
    static void showFocus(Ref<TextList> const& list, Ref<ScrollView> const& scroll, Ref<FocusEv> const& focus);
    // The next chosen volume is judged afresh.
    void forgetShown();
    void tellOwner();

    static Ref<String> text(uint32_t n);
    static Ref<TextCheckButton> checkBox(uint32_t textNo);
    static bool from(Ref<CheckButtonEv> const& event, Ref<ContainerInt> const& box);
    // The images stored on a volume and whether it can take one (with its free
    // blocks): a host volume by its drive-list index, else the partition.
    static Ref<TList<Ref<ImageDescriptor>>> imagesOn(int32_t drive, Ref<Partition> const& partition);
    static bool storesImages(int32_t drive, Ref<Partition> const& partition, uint64_t* free);
    static Ref<Partition> volumeOf(int32_t drive, int32_t partition);

    Ref<TextList> m_driveList;
    Ref<TextCheckButton> m_multiCheck;

private:
    void build();
    void clear();
    void addRow(Ref<String> row, bool enabled, int32_t drive, int32_t partition);
    void refillHost();
    void markRows();
    void showVolume(Ref<Disk> drive, int32_t partition);
    RowPair lastSelected();
    // Row r stands for a drive and partition: on the host as the row maps
    // record, on the system's own medium by counting.
    RowPair rowPair(int32_t row);
    int32_t rowFor(int32_t drive, int32_t partition);
    static RowPair rowTarget(int32_t row);
    static int32_t rowOf(int32_t drive, int32_t partition);
    Ref<TList<int32_t>> column(bool drives);

    WeakRef<SelectionListener> m_owner;
    Ref<Container> m_root;
    Ref<ScrollView> m_driveScroll;
    Ref<TextCheckButton> m_volumesCheck;
    Ref<TList<int32_t>> m_rowDrives = TList<int32_t>::create();
    Ref<TList<int32_t>> m_rowPartitions = TList<int32_t>::create();
    Ref<ImageButton> m_speedButton;
    int32_t m_forbiddenDrive = -1;
    int32_t m_forbiddenPartition = -1;
    int32_t m_shownDrive = -1;
    int32_t m_shownPartition = -1;
};
