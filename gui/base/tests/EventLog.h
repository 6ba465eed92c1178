#pragma once

#include "gui/base/EventHdlr.h"
#include "runtime/Object.h"

#include <functional>
#include <string>
#include <vector>

// A handler that writes a line into a log for each event it is given; describe
// makes the line (an empty line writes nothing).
class EventLog : public Object, public EventHdlr {
public:
    using Describe = std::function<std::string(Ref<Event> const&)>;

    EventLog(std::vector<std::string>* log, Describe describe)
        : m_log(log)
        , m_describe(std::move(describe))
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        std::string line = m_describe(event);
        if (!line.empty())
            m_log->push_back(line);
    }

private:
    std::vector<std::string>* m_log;
    Describe m_describe;
};
