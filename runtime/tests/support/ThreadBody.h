#pragma once

// Thread bodies made of a test's lambda.

#include "runtime/Exec.h"
#include "runtime/Ref.h"
#include "runtime/Thd.h"

#include <functional>
#include <utility>

class Body : public Exec {
public:
    explicit Body(std::function<void()> work)
        : m_work(std::move(work))
    {
    }
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

inline Ref<Exec> body(std::function<void()> work)
{
    return Ref<Exec>(new Body(std::move(work)));
}

// A thread with default settings running the work, already started.
inline Ref<Thd> startThread(std::function<void()> work)
{
    Ref<Thd> thread = Thd::create(body(std::move(work)));
    thread->start();
    return thread;
}
