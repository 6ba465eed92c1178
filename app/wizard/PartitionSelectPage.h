#pragma once

#include "app/wizard/SelectionListener.h"
#include "gui/base/ContainerInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// The wizard page that chooses partitions (rows of drives and their partitions),
// as source or as target. -1 is none, or the whole drive.
class PartitionSelectPage : public Object, public virtual ContainerInt {
public:
    static Ref<PartitionSelectPage> create(Ref<SelectionListener> owner, bool isTarget);
    ~PartitionSelectPage() override = default;

    virtual void selectPartition(int32_t drive, int32_t partition) = 0;
    virtual int32_t selectedPartition() = 0;
    // The partitions and the drives of the selected rows in row order (empty
    // when memory is short).
    virtual Ref<TList<int32_t>> selectedPartitions() = 0;
    virtual int32_t selectedDrive() = 0;
    virtual Ref<TList<int32_t>> selectedDrives() = 0;
    // The pair the page must not offer (the source of the copy).
    virtual void setForbidden(int32_t drive, int32_t partition) = 0;
    virtual bool hasSelectableRow() = 0;
    // The host's check box: volumes instead of partitions (Windows host).
    virtual bool hostView() = 0;
    virtual void setHostView(bool on) = 0;
};
