#pragma once

#include "platform/displaydriver/GraphicDriverCursor.h"
#include "platform/displaydriver/GraphicDriverDraw.h"
#include "platform/displaydriver/GraphicDriverMode.h"
#include "platform/displaydriver/GraphicDriverPixel.h"
#include "platform/displaydriver/GraphicDriverPoly.h"

// A display driver, or a layer of the server's driver stack built on one. The
// sub-interfaces live as long as this object; destroying a layer leaves the
// driver below it alone. A plug-in exports only _Create, which makes its driver.
// Other images call these by slot.
class GraphicDriverBase {
public:
    virtual ~GraphicDriverBase() = default;
    // The driver this layer was built on; null for a plug-in's own driver.
    virtual GraphicDriverBase* lower() = 0;
    virtual GraphicDriverMode* modeInterface() = 0;
    virtual GraphicDriverPixel* pixelInterface() = 0;
    // Null where the driver has none.
    virtual GraphicDriverDraw* drawInterface() = 0;
    virtual GraphicDriverPoly* polyInterface() = 0;
    virtual GraphicDriverCursor* cursorInterface() = 0;
};

// The one symbol a display driver plug-in exports.
constexpr char const* displayDriverEntryName = "_Create";
extern "C" {
using DisplayDriverEntry = GraphicDriverBase* (*)();
}
