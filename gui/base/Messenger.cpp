#include "gui/base/Messenger.h"

namespace {
Messenger* s_messenger = nullptr;
}

Messenger* Messenger::get()
{
    if (!s_messenger) {
        Ref<WinGroup> group = WinGroup::create();
        if (!group)
            return nullptr;
        s_messenger = new Messenger(group);
        s_messenger->incRef(); // kept for the life of the process
    }
    return s_messenger;
}

Messenger::Messenger(Ref<WinGroup> group)
    : m_group(group)
{
}

Messenger::~Messenger() = default;
