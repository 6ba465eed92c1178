#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "platform/osgeometry/Dim.h"

#include <cstdint>

// A request of the window system to a frame; it has no type object and no cast,
// the frame reads kind and size directly.
class GUIBASE_API WindowEv : public Event {
public:
    enum : uint32_t { exposed = 0, activated = 1, deactivated = 2, closeRequest = 3, none = 4, resizeRequest = 5 };

    explicit WindowEv(uint32_t kind);
    WindowEv(uint32_t kind, Dim size);
    WindowEv(WindowEv const& other);
    WindowEv& operator=(WindowEv const& other);
    ~WindowEv() override;

    uint32_t kind;
    Dim size;
};
