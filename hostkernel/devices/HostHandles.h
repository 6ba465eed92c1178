#pragma once

// Handles the host gives out to system code: each is checked on every call. And
// the lookup of a function set's functions by name.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace HostKernel {

// Handles of one kind: the map owns the objects, calls hold them while they run.
template <class Thing> class Handles {
public:
    void* add(std::shared_ptr<Thing> const& thing)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_things[thing.get()] = thing;
        return thing.get();
    }
    std::shared_ptr<Thing> find(void* handle)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_things.find(handle);
        return found == m_things.end() ? nullptr : found->second;
    }
    void remove(void* handle)
    {
        std::shared_ptr<Thing> gone;
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_things.find(handle);
        if (found == m_things.end())
            return;
        gone = found->second;
        m_things.erase(found);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_things.size();
    }

private:
    std::mutex m_mutex;
    std::map<void*, std::shared_ptr<Thing>> m_things;
};

struct NamedFunction {
    char const* name;
    void* address;
};

// The address of the function of that name in the set, null when it has none.
template <size_t count> void* findNamedFunction(NamedFunction const (&functions)[count], char const* name)
{
    if (!name)
        return nullptr;
    for (NamedFunction const& function : functions) {
        if (strcmp(function.name, name) == 0)
            return function.address;
    }
    return nullptr;
}

}
