#pragma once

#include "gui/base/EvType.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A notification of the window toolkit: an id and the type object of its class.
// Other libraries derive their own event classes from it.
class GUIBASE_API Event : public Object {
public:
    Event();
    Event(Event const& other);
    Event& operator=(Event const& other);
    ~Event() override;

    virtual void id(uint32_t id);
    virtual uint32_t id();
    virtual void type(Ref<EvType> type);
    virtual Ref<EvType> type();

protected:
    // The type object kept for a class for the life of the process, made on first
    // use; null when memory is short (the class then matches nothing).
    static EvType* classType(EvType** slot, char const* name);

private:
    Ref<EvType> m_type;
    uint32_t m_id = 0;
};
