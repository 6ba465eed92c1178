#pragma once

#include "gui/base/EventHdlr.h"
#include "gui/base/EventNode.h"
#include "runtime/Object.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A handler that writes a line into a log for each event it is given; describe
// makes the line (an empty line writes nothing). Channels joined with listen
// put their name before the line.
class EventLog : public Object, public EventHdlr {
public:
    using Describe = std::function<std::string(Ref<Event> const&)>;

    EventLog(std::vector<std::string>* log, Describe describe)
        : m_log(log)
        , m_describe(std::move(describe))
    {
    }

    void listen(Ref<EventNode> const& channel, std::string name)
    {
        m_names.push_back({ channel, std::move(name) });
        channel->ins(Ref<EventHdlr>(this));
    }

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override
    {
        std::string line = m_describe(event);
        if (line.empty())
            return;
        std::string name;
        for (auto const& entry : m_names) {
            if (entry.first == node)
                name = entry.second + " ";
        }
        m_log->push_back(name + line);
    }

private:
    std::vector<std::string>* m_log;
    Describe m_describe;
    std::vector<std::pair<Ref<EventNode>, std::string>> m_names;
};
