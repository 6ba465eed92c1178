#pragma once

#include "drivers/common/AdapterPresence.h"
#include "runtime/Object.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"

#include <cstdint>

// One port of an adapter: its command list, received-FIS area, command table and
// bounce buffer, the link reset, the device type, and one ATA command at a time in
// command slot 0. Once its adapter is gone a command fails at once, unsent.
class AhciPort final : public Object {
public:
    // Empty when the port's memory cannot be had.
    static Ref<AhciPort> create(void* window, uint32_t number, Ref<AdapterPresence> const& presence);
    ~AhciPort() override;

    uint32_t number() const { return m_number; }
    uint32_t deviceType() const { return m_deviceType; }
    uint32_t signature() const { return m_signature; }

    // One command: the ATA register image regs, data at a physical address or,
    // with physical 0, through the bounce buffer from or into buffer. The device's
    // answer goes into results (16 bytes). False on an error or a time-out, after
    // which the port has been stopped, reset and started again (unless the adapter
    // has gone).
    bool run(uint8_t* regs, uint8_t* buffer, uint32_t physical, uint32_t bytes, bool write, uint8_t* results);

    // The interrupt thread's part: mask what is pending and wake the waiter.
    void onInterrupt();

    // Holds off commands (for the adapter's shutdown); false when a command did
    // not end in time.
    bool drain(uint32_t milliseconds);

    bool start();
    bool stop();
    void reset();
    void clearErrors();
    bool isLinkUp();
    // True once the adapter is known to be gone.
    bool adapterGone() const { return m_presence && m_presence->gone(); }

    static constexpr uint32_t commandWaitMs = 1000;

private:
    AhciPort(void* window, uint32_t number, Ref<AdapterPresence> const& presence);
    // The port taken from the firmware, reset and probed: false without memory.
    bool setUp();
    bool allocate();
    void stopEngines();
    void placeControl();
    void settleLink();
    void awaitReady();
    uint32_t reg(uint32_t offset);
    void setReg(uint32_t offset, uint32_t value);
    bool waitCommand(uint32_t milliseconds, bool& error);
    // Waits up to tries × 10 ms for (register & mask) == want.
    bool settle(uint32_t offset, uint32_t mask, uint32_t want, uint32_t tries);
    void identifyProbe();

    void* m_window;
    Ref<AdapterPresence> m_presence;
    uint32_t m_base;
    uint32_t m_number;
    Ref<PMem> m_control;
    Ref<PMem> m_bounce;
    Ref<Sem> m_completion;
    Ref<Sem> m_busy;
    uint32_t m_deviceType;
    uint32_t m_signature;
    uint32_t m_interruptEnable;
};
