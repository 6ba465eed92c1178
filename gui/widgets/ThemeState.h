#pragma once

#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

class Comp;
class Event;

// The look record a themed widget keeps and hands to its theme part when it
// paints. The widget owns it and rewrites it before every paint.
class GUIWIDGETS_API ThemeState : public Object {
public:
    ThemeState();
    ThemeState(ThemeState const& other);
    ThemeState& operator=(ThemeState const& other);
    ~ThemeState() override;

    // On a focus, active or enable event, takes that flag from the component
    // and answers true; any other event is left alone.
    bool follow(Ref<Event> const& event, Ref<Comp> const& comp);

    bool hover = false;
    bool pressed = false;
    bool focused = false;
    bool active = false;
    bool enabled = false;
    bool selected = false;
    // The rectangle to paint, in the surface's coordinates.
    Dim size;
    Point pos;
    // A second point for parts that need one.
    Point offset;
};
