#pragma once

#include "app/dialogs/SpeedTestDialog.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

// The owner of a selection page: told whenever the page's selection changes, and
// keeper of the speed test the page's button starts.
class SelectionListener : public virtual RefCount {
public:
    virtual ~SelectionListener() = default;
    virtual void selectionChanged() = 0;
    // The speed test of the page's button; empty: the button starts none.
    virtual Ref<SpeedTestDialog> speedTest() { return Ref<SpeedTestDialog>(); }
};
