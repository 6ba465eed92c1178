#pragma once

#include "drivers/firewire/OhciRegisters.h"
#include "runtime/Exec.h"
#include "runtime/IRQ.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/Thd.h"

#include <cstdint>

// The controller's events as the senders and the controller loop wait for them:
// semaphores signalled by an interrupt thread, or, without an interrupt line,
// polling of the event register.
class OhciInterrupt : public Exec {
public:
    static constexpr uint32_t threadPriority = 16;

    // Without irq all controller interrupts go off and every wait polls.
    static Ref<OhciInterrupt> create(Ref<OhciRegisters> const& regs, Ref<IRQ> const& irq);
    ~OhciInterrupt() override;

    virtual bool waitResponseSent(uint32_t ms);
    virtual bool waitRequestSent(uint32_t ms);
    virtual bool waitPacketReceived(uint32_t ms);
    // False when self-ID did not complete within ms.
    virtual bool waitSelfIdComplete(uint32_t ms);
    virtual void clearBusReset();
    virtual bool busResetPending();

    void run() override;

    // Polling waits: one look at the event register a millisecond, until the
    // clock says the wait is over.
    static constexpr uint32_t pollMs = 1;

private:
    OhciInterrupt() = default;
    bool poll(uint32_t bits, uint32_t ms);

    Ref<OhciRegisters> m_regs;
    Ref<IRQ> m_irq;
    Ref<Sem> m_received;
    Ref<Sem> m_responseSent;
    Ref<Sem> m_requestSent;
    Ref<Sem> m_selfIdDone;
    Ref<Thd> m_thread;
};
