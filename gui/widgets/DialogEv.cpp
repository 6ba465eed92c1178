#include "gui/widgets/DialogEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> DialogEv::evType()
{
    return Ref<EvType>(classType(&s_type, "DialogEvType"));
}

DialogEv::DialogEv(Ref<Object> dialog, uint32_t id)
    : DialogEv(dialog, id, Ref<String>())
{
}

DialogEv::DialogEv(Ref<Object> dialog, uint32_t id, Ref<String> value)
    : m_dialog(dialog)
    , m_value(value)
{
    type(evType());
    this->id(id);
}

DialogEv::DialogEv(DialogEv const& other) = default;
DialogEv& DialogEv::operator=(DialogEv const& other) = default;
DialogEv::~DialogEv() = default;

Ref<DialogEv> DialogEv::cast(Ref<Event> const& event)
{
    EvType* type = evType().get();
    if (!event || !type || event->type().get() != type)
        return Ref<DialogEv>();
    return Ref<DialogEv>(static_cast<DialogEv*>(event.get()));
}

Ref<Object> DialogEv::dialog()
{
    return m_dialog;
}
Ref<String> DialogEv::value()
{
    return m_value;
}
