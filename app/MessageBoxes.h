#pragma once

#include "gui/base/Frame.h"
#include "runtime/Ref.h"

// The application's message boxes: each operation shows its box over the parent
// and returns at once; the answer comes back later as an event.
class MessageBoxes {
public:
    static void startupNotice(Ref<Frame> parent);
    static void productInfo(Ref<Frame> parent);
    MessageBoxes() = delete;
};
