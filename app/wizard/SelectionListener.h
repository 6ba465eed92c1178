#pragma once

#include "runtime/RefCount.h"

// Told by a selection page whenever its selection changes.
class SelectionListener : public virtual RefCount {
public:
    virtual ~SelectionListener() = default;
    virtual void selectionChanged() = 0;
};
