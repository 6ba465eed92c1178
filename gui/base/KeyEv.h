#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"

#include <cstdint>

// A key pressed (id 0) or released (id 1). A handler that acts on it marks it
// consumed so that later handlers leave it alone.
class GUIBASE_API KeyEv : public Event {
public:
    enum : uint32_t { press = 0, release = 1 };

    KeyEv(uint32_t id, uint32_t key, uint32_t flags, char chr, uint32_t timestamp);
    KeyEv(KeyEv const& other);
    KeyEv& operator=(KeyEv const& other);
    ~KeyEv() override;

    static Ref<KeyEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    virtual uint32_t key();
    virtual uint32_t flags();
    virtual char chr();
    virtual bool consumed();
    virtual void consumed(bool consumed);
    virtual uint32_t timestamp();

private:
    bool m_consumed = false;
    uint32_t m_key;
    uint32_t m_flags;
    char m_chr;
    uint32_t m_timestamp;
};
