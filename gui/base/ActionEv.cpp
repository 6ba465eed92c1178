#include "gui/base/ActionEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> ActionEv::evType()
{
    return Ref<EvType>(classType(&s_type, "ActionEv"));
}

ActionEv::ActionEv()
{
    type(evType());
}

ActionEv::ActionEv(Ref<String> cmd)
    : m_cmd(cmd)
{
    type(evType());
}

ActionEv::ActionEv(ActionEv const& other) = default;
ActionEv& ActionEv::operator=(ActionEv const& other) = default;
ActionEv::~ActionEv() = default;

Ref<ActionEv> ActionEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<ActionEv>();
    return Ref<ActionEv>(static_cast<ActionEv*>(event.get()));
}

Ref<String> ActionEv::cmd()
{
    return m_cmd;
}
