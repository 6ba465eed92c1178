#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"

#include <cstdint>

// A recursive lock: the owning thread may lock again and must unlock as often.
// Waiting threads sleep on a kernel semaphore; an uncontended lock makes no
// kernel call.
class OSCORE_API Mon : public Object {
public:
    // Holds a monitor for the life of a scope.
    class Hold {
    public:
        explicit Hold(Mon& monitor)
            : m_monitor(monitor)
        {
            m_monitor.lock();
        }
        ~Hold() { m_monitor.unlock(); }
        Hold(Hold const&) = delete;
        Hold& operator=(Hold const&) = delete;

    private:
        Mon& m_monitor;
    };

    // Empty when no semaphore can be had.
    static Ref<Mon> create();

    ~Mon() override;

    // Answers the depth after locking (1 for the first lock).
    virtual uint32_t lock();
    virtual void unlock();

private:
    explicit Mon(Ref<Sem> const& semaphore);

    Ref<Sem> m_semaphore;
    uint32_t m_owner; // thread identifier, 0 = free
    uint32_t m_depth;
    int32_t m_contenders; // threads holding or waiting
};
