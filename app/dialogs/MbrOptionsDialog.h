#pragma once

#include "app/faces/MbrControl.h"
#include "copyengine/mbr/MbrHelperOptions.h"
#include "disk/Disk.h"
#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/Frame.h"
#include "gui/compound/TextButton.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/compound/TextRadioButton.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Dialog.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/RadioGroup.h"
#include "runtime/Object.h"

#include <cstdint>

// The content of the partition-table options dialog: the eight adjustment
// requests as check buttons (greyed where they do not apply), the geometry choice
// and the user's geometry. Made anew at each opening.
class MbrOptionsDialog : public Object, public virtual ContainerInt, public EventHdlr {
public:
    static constexpr uint32_t checkCount = 8;

    // initial: the recommended settings and the geometry layouts; enabled: the
    // requests that apply. Partition indexes are the engine's (its wholeDrive for a drive).
    static Ref<MbrOptionsDialog> create(MbrHelperOptions const& initial, MbrHelperOptions const& enabled,
                                        Ref<Disk> source, uint32_t sourcePartition, Ref<Disk> target,
                                        uint32_t targetPartition, uint32_t newType, uint32_t newSize);
    ~MbrOptionsDialog() override;

    // The options the controls give now.
    MbrHelperOptions options();

    // The controls, in the order in which they stand.
    Ref<TextCheckButton> check(uint32_t i) const { return i < checkCount ? m_checks[i] : Ref<TextCheckButton>(); }
    // 0 the type change, 1 the size change.
    Ref<Label> infoLabel(uint32_t i) const { return i < 2 ? m_info[i] : Ref<Label>(); }
    // 0 Normal, 1 Large, 2 LBA, 3 User.
    Ref<TextRadioButton> geometry(uint32_t mode) const { return mode < 4 ? m_geometry[mode] : Ref<TextRadioButton>(); }
    // 0 cylinders, 1 heads, 2 sectors.
    Ref<InputFld> geometryField(uint32_t i) const { return i < 3 ? m_fields[i] : Ref<InputFld>(); }
    Ref<TextButton> applyButton() const { return m_apply; }
    Ref<TextButton> skipButton() const { return m_skip; }

    Ref<Comp> comp() override;
    // The geometry buttons' changes.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    MbrOptionsDialog(MbrHelperOptions const& initial, MbrHelperOptions const& enabled, Ref<Disk> source,
                     uint32_t sourcePartition, Ref<Disk> target, uint32_t targetPartition, uint32_t newType,
                     uint32_t newSize);
    void build();
    Ref<Container> group(uint32_t heading);
    Ref<TextCheckButton> addCheck(Ref<Container> const& group, uint32_t i, bool on, bool applies);
    void buildGeometry(Ref<Container> const& group);
    void showLayout(uint32_t mode);
    Ref<String> typeChangeText();
    Ref<String> sizeChangeText();

    MbrHelperOptions m_initial;
    MbrHelperOptions m_enabled;
    Ref<Disk> m_source;
    uint32_t m_sourcePartition;
    Ref<Disk> m_target;
    uint32_t m_targetPartition;
    uint32_t m_newType;
    uint32_t m_newSize;
    Ref<Container> m_root;
    Ref<TextCheckButton> m_checks[checkCount];
    Ref<Label> m_info[2];
    Ref<RadioGroup> m_group;
    Ref<TextRadioButton> m_geometry[4];
    Ref<InputFld> m_fields[3];
    Ref<TextButton> m_apply;
    Ref<TextButton> m_skip;
    bool m_built = false;
};

// The dialog's window and the handler of its answers: kept for the run, given
// fresh content at each opening. Apply hands the options to processMbr (no
// signature notice); the other button and Escape skip the adjustment.
class MbrOptionsWindow : public Object, public EventHdlr {
public:
    static Ref<MbrOptionsWindow> create();
    ~MbrOptionsWindow() override;

    // Opens the dialog over the parent, modal, with fresh content.
    void open(Ref<Frame> parent, MbrHelperOptions const& initial, MbrHelperOptions const& enabled,
              Ref<MbrControl> control, Ref<Disk> source, uint32_t sourcePartition, Ref<Disk> target,
              uint32_t targetPartition, uint32_t newType, uint32_t newSize);
    // The content shown now; empty while the dialog is closed.
    Ref<MbrOptionsDialog> shown() const { return m_content; }
    // The dialog's window; empty before the first opening.
    Ref<Frame> frame() const;
    // Drops the window, the content and the controller (end of the run, tests).
    void release();

    // The buttons and the keys of the content.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    MbrOptionsWindow() = default;
    void take(Ref<MbrOptionsDialog> const& content);
    void answer(bool apply);
    // Hides the dialog and drops the content from its window.
    void close();

    Ref<Dialog> m_window;
    Ref<MbrControl> m_control;
    Ref<MbrOptionsDialog> m_content;
};
