#pragma once

#include "gui/base/Event.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/EventNodeHdlr.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

#include <cstdint>

// An event channel: handlers held by weak reference, fired in insertion order.
// Used on the application thread only, so it is not locked.
class GUIBASE_API EventNode : public virtual RefCount {
public:
    static Ref<EventNode> create();
    // The channel tells notify its handler count after each insertion or removal.
    static Ref<EventNode> create(Ref<EventNodeHdlr> notify);
    virtual ~EventNode();

    virtual void ins(Ref<EventHdlr> const& handler) = 0;
    // Removes the first entry of that (live) handler; nothing when it is absent.
    virtual void del(Ref<EventHdlr> const& handler) = 0;
    // Entries, dead handlers included.
    virtual uint32_t count() = 0;
    // Delivers to a snapshot of the list: handlers inserted or removed meanwhile
    // do not change this delivery. Dead handlers are skipped.
    virtual void fire(Ref<Event> const& event) = 0;
};
