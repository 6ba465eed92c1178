#pragma once

#include "drivers/ata/AtaDefs.h"
#include "drivers/ata/DMAChannel.h"
#include "drivers/ata/TaskfileRequest.h"
#include "drivers/common/AdapterPresence.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/IRQ.h"
#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/Thd.h"

#include <cstdint>

class ATAProtocol;

// One ATA channel: its command-block and control ports, its interrupt (or
// polling), its bus master, and the devices detection found on it.
class IDEChannel : public Object {
public:
    static constexpr uint32_t commandWaitMs = 1000;

    // controlPort is the device-control register itself.
    IDEChannel(uint16_t basePort, uint16_t controlPort, uint32_t irqNumber, Ref<DMAChannel> const& dma, bool irqShared,
               Ref<PCISpace> const& pci);
    ~IDEChannel() override;

    bool isUsable() const { return m_portsReserved; }
    uint32_t deviceType(bool master) const { return m_deviceType[master ? 0 : 1]; }
    Ref<ATAProtocol> protocol(bool master) const;

    void lockChannel();
    void unlockChannel();
    void beginCommand();
    void endCommand();
    void writeTaskfile(TaskfileRequest const& request);
    void readTaskfile(TaskfileRequest& request, bool error);
    uint8_t readStatus();
    void selectDevice(uint8_t select);
    void readData(uint8_t* buffer, uint32_t words);
    void writeData(uint8_t const* buffer, uint32_t words);
    bool waitReady(TaskfileRequest& request, uint32_t timeoutMs, bool useIrq);
    bool checkStatus(TaskfileRequest& request, bool final);
    void setInterruptEnable(bool on);
    void softReset();
    // True once the controller is known to be gone; a request then fails at once.
    bool adapterGone() const { return m_presence && m_presence->gone(); }
    Ref<DMAChannel> dma() const { return m_dma; }

    // The interrupt thread's work after each interrupt.
    void interrupted();
    Ref<IRQ> irqLine() const { return m_irq; }
    void threadStarted() { m_startSem->signal(); }

private:
    bool ready(TaskfileRequest const& request, bool& dmaDone);
    // After a wait that failed: true, with the request's flags set, when the
    // controller is gone.
    bool checkGone(TaskfileRequest& request);
    bool floatingBusTest();
    uint32_t diagnose(uint8_t select);
    void detectDevices();
    void confirmDevices();
    void dropIrq();
    void releasePorts();

    Ref<PCISpace> m_pci;
    Ref<AdapterPresence> m_presence;
    uint16_t m_basePort;
    uint16_t m_controlPort;
    uint8_t m_deviceControl;
    bool m_detectPhase;
    bool m_irqMissedInDetect;
    uint32_t m_missedIrqCount;
    bool m_irqUsable;
    bool m_portsReserved;
    uint16_t m_ports[AtaReg::count16];
    uint32_t m_probeStatus[2];
    uint32_t m_signature[2];
    uint32_t m_deviceType[2];
    Ref<ATAProtocol> m_protocol[2];
    Ref<Mon> m_lock;
    Ref<IRQ> m_irq;
    Ref<DMAChannel> m_dma;
    Ref<Sem> m_irqSem;
    Ref<Sem> m_startSem;
    Ref<Thd> m_irqThread;
    bool volatile m_commandInProgress;
};
