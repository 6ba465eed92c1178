#include "runtime/textio/StreamSwitch.h"

namespace {

// Holds a switch's monitor for one forwarded call.
class MonitorHold {
public:
    explicit MonitorHold(Mon* monitor)
        : m_monitor(monitor)
    {
        m_monitor->lock();
    }
    ~MonitorHold() { m_monitor->unlock(); }
    MonitorHold(MonitorHold const&) = delete;
    MonitorHold& operator=(MonitorHold const&) = delete;

private:
    Mon* m_monitor;
};

}

InStreamSwitch::InStreamSwitch(Ref<Mon> const& monitor)
    : m_monitor(monitor)
{
}

Ref<InStreamSwitch> InStreamSwitch::create()
{
    Ref<Mon> monitor = Mon::create();
    if (!monitor)
        return Ref<InStreamSwitch>();
    return Ref<InStreamSwitch>(new InStreamSwitch(monitor));
}

uint32_t InStreamSwitch::read(void* destination, uint32_t count)
{
    MonitorHold hold(m_monitor.get());
    return m_target ? m_target->read(destination, count) : 0;
}

void InStreamSwitch::setTarget(Ref<InStrm> target)
{
    MonitorHold hold(m_monitor.get());
    m_target = target;
}

OutStreamSwitch::OutStreamSwitch(Ref<Mon> const& monitor)
    : m_monitor(monitor)
{
}

Ref<OutStreamSwitch> OutStreamSwitch::create()
{
    Ref<Mon> monitor = Mon::create();
    if (!monitor)
        return Ref<OutStreamSwitch>();
    return Ref<OutStreamSwitch>(new OutStreamSwitch(monitor));
}

uint32_t OutStreamSwitch::write(void const* source, uint32_t count)
{
    MonitorHold hold(m_monitor.get());
    return m_target ? m_target->write(source, count) : 0;
}

void OutStreamSwitch::setTarget(Ref<OutStrm> target)
{
    MonitorHold hold(m_monitor.get());
    m_target = target;
}
