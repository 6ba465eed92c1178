#pragma once

#include "runtime/InStrm.h"
#include "runtime/Mon.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// Streams whose target can be switched at run time: every read or write takes
// the switch's monitor and forwards to the current target (0 without one), so
// several threads may use one switch. Internal to ostextio (behind StdIO).
class InStreamSwitch final : public InStrm {
public:
    // Empty Ref when memory is short; no target at first.
    static Ref<InStreamSwitch> create();

    uint32_t read(void* destination, uint32_t count) override;
    virtual void setTarget(Ref<InStrm> target);

private:
    explicit InStreamSwitch(Ref<Mon> const& monitor);

    Ref<InStrm> m_target;
    Ref<Mon> m_monitor;
};

class OutStreamSwitch final : public OutStrm {
public:
    // Empty Ref when memory is short; no target at first.
    static Ref<OutStreamSwitch> create();

    uint32_t write(void const* source, uint32_t count) override;
    virtual void setTarget(Ref<OutStrm> target);

private:
    explicit OutStreamSwitch(Ref<Mon> const& monitor);

    Ref<OutStrm> m_target;
    Ref<Mon> m_monitor;
};
