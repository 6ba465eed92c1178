#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "platform/oswindows/OswindowsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// What the window manager tells about the screen. Other images call these by
// slot, so their order is fixed.
class OSWINDOWS_API WinMan : public Object {
public:
    static constexpr uint32_t currentDisplay = 0xFFFFFFFF;

    static Ref<WinMan> create();

    ~WinMan() override;

    // The screen's size; there is one display, so every number names it.
    virtual void screenSize(uint32_t display, Dim* out);
    // The pointer's screen position and the mouse buttons held.
    virtual void pointerPos(Point* out, uint32_t* buttons);

private:
    WinMan() = default;
};
