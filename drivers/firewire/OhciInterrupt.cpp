#include "drivers/firewire/OhciInterrupt.h"

#include "drivers/common/Deadline.h"
#include "platform/ohci1394/Ohci.h"

using namespace Ohci;

namespace {

constexpr uint32_t packetEvents = IntReqTxComplete | IntRespTxComplete | IntRqPkt | IntRsPkt;
constexpr uint32_t enabledEvents = IntMasterEnable | IntBusReset | IntSelfIdComplete | packetEvents;

}

Ref<OhciInterrupt> OhciInterrupt::create(Ref<OhciRegisters> const& regs, Ref<IRQ> const& irq)
{
    Ref<OhciInterrupt> object = new OhciInterrupt();
    if (!object)
        return {};
    object->m_regs = regs;
    object->m_irq = irq;
    object->m_received = Sem::create(0);
    object->m_responseSent = Sem::create(0);
    object->m_requestSent = Sem::create(0);
    object->m_selfIdDone = Sem::create(0);
    if (!object->m_received || !object->m_responseSent || !object->m_requestSent || !object->m_selfIdDone)
        return {};
    if (!irq) {
        regs->write(RegIntMaskClear, OhciRegisters::allBits);
        return object;
    }
    object->m_thread = Thd::create(object, threadPriority);
    if (!object->m_thread) {
        // Without its thread the line is of no use: poll instead.
        object->m_irq = Ref<IRQ>();
        regs->write(RegIntMaskClear, OhciRegisters::allBits);
        return object;
    }
    object->m_thread->start();
    return object;
}

OhciInterrupt::~OhciInterrupt() = default;

bool OhciInterrupt::poll(uint32_t bits, uint32_t ms)
{
    Deadline const deadline(ms);
    for (uint32_t i = 0; i < ms; ++i) {
        if (m_regs->read(RegIntEventSet) & bits)
            return true;
        if (deadline.passed())
            break;
        Thd::sleep(pollMs);
    }
    return false;
}

bool OhciInterrupt::waitResponseSent(uint32_t ms)
{
    if (m_irq)
        return m_responseSent->wait(ms);
    if (!poll(IntRespTxComplete, ms))
        return false;
    m_regs->write(RegIntEventClear, IntRespTxComplete);
    return true;
}

bool OhciInterrupt::waitRequestSent(uint32_t ms)
{
    if (m_irq)
        return m_requestSent->wait(ms);
    if (!poll(IntReqTxComplete, ms))
        return false;
    m_regs->write(RegIntEventClear, IntReqTxComplete);
    return true;
}

bool OhciInterrupt::waitPacketReceived(uint32_t ms)
{
    if (m_irq)
        return m_received->wait(ms);
    if (!poll(IntRqPkt | IntRsPkt, ms))
        return false;
    m_regs->write(RegIntEventClear, IntRqPkt | IntRsPkt);
    return true;
}

bool OhciInterrupt::waitSelfIdComplete(uint32_t ms)
{
    if (m_irq)
        return m_selfIdDone->wait(ms);
    if (!poll(IntSelfIdComplete, ms))
        return false;
    m_regs->write(RegIntEventClear, IntSelfIdComplete);
    return true;
}

void OhciInterrupt::clearBusReset()
{
    m_regs->write(RegIntEventClear, IntBusReset);
    if (m_irq)
        m_regs->write(RegIntMaskSet, IntBusReset);
}

bool OhciInterrupt::busResetPending()
{
    return (m_regs->read(RegIntEventSet) & IntBusReset) != 0;
}

void OhciInterrupt::run()
{
    m_regs->write(RegIntEventClear, packetEvents);
    m_regs->write(RegIntMaskClear, OhciRegisters::allBits);
    m_regs->write(RegIntMaskSet, enabledEvents);
    for (;;) {
        if (!m_irq->wait())
            return;
        // Only the events the mask lets through: a self-ID completion stays set
        // after it was taken and must not wake the next bus reset's wait.
        uint32_t events = m_regs->read(RegIntEventClear);
        if (events & IntReqTxComplete) {
            m_regs->write(RegIntEventClear, IntReqTxComplete);
            m_requestSent->signal();
        }
        if (events & IntRespTxComplete) {
            m_regs->write(RegIntEventClear, IntRespTxComplete);
            m_responseSent->signal();
        }
        if (events & IntRqPkt) {
            m_regs->write(RegIntEventClear, IntRqPkt);
            m_received->signal();
        }
        if (events & IntRsPkt) {
            m_regs->write(RegIntEventClear, IntRsPkt);
            m_received->signal();
        }
        if (events & IntBusReset) {
            m_regs->write(RegIntMaskClear, IntBusReset);
            m_regs->write(RegIntMaskSet, IntSelfIdComplete);
            m_requestSent->signal();
            m_responseSent->signal();
        }
        if (events & IntSelfIdComplete) {
            m_regs->write(RegIntMaskClear, IntSelfIdComplete);
            m_received->signal();
            m_selfIdDone->signal();
        }
    }
}
