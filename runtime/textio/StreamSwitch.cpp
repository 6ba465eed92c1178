/*
 * Forwards reads and writes to a target that can be replaced while other threads use the switch.
 * create makes the monitor first and gives up without one, because the other methods dereference
 * it unchecked. The monitor stays held during the target's own call, so setTarget waits until a
 * running transfer is done.
 */
#include "runtime/textio/StreamSwitch.h"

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
    Mon::Hold hold(*m_monitor);
    return m_target ? m_target->read(destination, count) : 0;
}

void InStreamSwitch::setTarget(Ref<InStrm> target)
{
    Mon::Hold hold(*m_monitor);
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
    Mon::Hold hold(*m_monitor);
    return m_target ? m_target->write(source, count) : 0;
}

void OutStreamSwitch::setTarget(Ref<OutStrm> target)
{
    Mon::Hold hold(*m_monitor);
    m_target = target;
}
