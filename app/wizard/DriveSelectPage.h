#pragma once

#include "app/wizard/SelectionListener.h"
#include "gui/base/ContainerInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// The wizard page that chooses whole drives, as source (one drive) or as target.
// Indexes are positions in the drive list; -1 is none.
class DriveSelectPage : public Object, public virtual ContainerInt {
public:
    // The page tells owner (held weakly) of every change of its selection.
    static Ref<DriveSelectPage> create(Ref<SelectionListener> owner, bool isTarget);
    ~DriveSelectPage() override = default;

    virtual int32_t selectedDrive() = 0;
    virtual void selectDrive(int32_t index) = 0;
    // The selected drives in ascending order (empty when memory is short).
    virtual Ref<TList<int32_t>> selectedDrives() = 0;
    // The drive the page must not offer (the source of the copy).
    virtual void setForbiddenDrive(int32_t index) = 0;
    virtual bool hasSelectableRow() = 0;
    // The host's check box: volumes instead of physical drives (Windows host).
    virtual bool hostView() = 0;
    virtual void setHostView(bool on) = 0;
};
