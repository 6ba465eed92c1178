#pragma once

#include "gui/base/ContainerInt.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The wizard's first page: the source kind and the target kind of the copy
// (1 drive, 2 partition, 3 image).
class CopyTypeChooser : public Object, public virtual ContainerInt {
public:
    // Both kinds start as 1; empty Ref when memory is short.
    static Ref<CopyTypeChooser> create();
    ~CopyTypeChooser() override = default;

    virtual uint32_t sourceKind() = 0;
    virtual void setSourceKind(uint32_t kind) = 0;
    virtual uint32_t targetKind() = 0;
    virtual void setTargetKind(uint32_t kind) = 0;
};
