#pragma once

#include "platform/oswindows/WinGroup.h"
#include "runtime/Object.h"

// Connects the toolkit to the window manager: owns the process's window group.
class Messenger : public Object {
public:
    // The one messenger of the process, made on first use; null when the window
    // group cannot be had.
    static Messenger* get();
    ~Messenger() override;

    Ref<WinGroup> winGroup() { return m_group; }

private:
    explicit Messenger(Ref<WinGroup> group);
    Ref<WinGroup> m_group;
};
