/*
 * Brings one AHCI adapter into service and spreads its interrupts over its ports. setUp enables
 * the PCI function, maps the registers, resets the adapters that need it, starts the interrupt
 * thread and then creates the ports, with adapter interrupts switched on last. The thread's loop
 * in run reads the adapter's status register, wakes the ports whose bits are set and clears those
 * bits. Without a usable interrupt line the same loop polls.
 */
#include "drivers/ahci/AhciHba.h"

#include "drivers/ahci/AhciRules.h"
#include "drivers/common/Deadline.h"
#include "drivers/common/DriverLog.h"
#include "platform/ospci/PCIHeader.h"
#include "runtime/Proc.h"
#include "runtime/RegisterWindow.h"
#include "runtime/Sys.h"
#include "runtime/VMem.h"

namespace {

constexpr uint32_t settleMs = 10;
constexpr uint32_t interruptWaitMs = 100;
constexpr uint32_t drainMs = 2000;
constexpr uint32_t firstIsaLine = 1;
constexpr uint32_t lastIsaLine = 15;
constexpr uint32_t allOnes = 0xFFFFFFFFu;

}

Ref<AhciHba> AhciHba::create(Ref<PCISpace> const& pci)
{
    // Held by a Ref before setUp runs, because setUp makes a further Ref from this for the thread.
    Ref<AhciHba> hba = new AhciHba;
    if (!hba->setUp(pci))
        return Ref<AhciHba>();
    return hba;
}

AhciHba::~AhciHba()
{
    if (m_thread)
        m_thread->cancel();
    m_irq = Ref<IRQ>();
    if (m_window)
        VMem::free(m_window);
}

uint32_t AhciHba::reg(uint32_t offset)
{
    return RegisterWindow::read32(m_window, offset);
}

void AhciHba::setReg(uint32_t offset, uint32_t value)
{
    RegisterWindow::write32(m_window, offset, value);
}

Ref<AhciPort> AhciHba::port(uint32_t index) const
{
    // The index is a place in the list and not a port number: with ports 0 and 2 implemented,
    // index 1 leads to m_byNumber[2].
    if (index >= m_listed)
        return Ref<AhciPort>();
    return m_byNumber[m_list[index]];
}

bool AhciHba::setUp(Ref<PCISpace> const& pci)
{
    Ref<PCIHeader> header = PCIHeader::create(pci);
    if (!header)
        return false;
    m_presence = AdapterPresence::create(pci, "AHCI adapter");
    // The other command bits are kept. Memory decoding must be on before the registers are
    // reached, and bus mastering before the adapter can fetch commands or move data.
    header->setCommand(
        uint16_t(header->command() | PCIHeader::commandIo | PCIHeader::commandMemory | PCIHeader::commandBusMaster));
    bool const needsReset = AhciRules::needsReset(header->vendorId(), header->deviceId());
    if (needsReset) {
        header->writeConfig32(AhciQuirk::configA, AhciQuirk::valueA);
        header->writeConfig32(AhciQuirk::configB, AhciQuirk::valueB);
    }
    header->command();
    uint32_t const barBytes = header->barSize(ahciRegistersBar);
    m_window = VMem::map(header->barBase(ahciRegistersBar), barBytes, true, false);
    if (!m_window) {
        DriverLog::line("AHCI registers cannot be mapped");
        return false;
    }
    // AHCI wants this bit set before the other adapter registers are used.
    setReg(AhciReg::globalControl, reg(AhciReg::globalControl) | AhciGhc::ahciEnable);
    Thd::sleep(settleMs);
    // Adapter interrupts stay off until the ports exist; the end of setUp turns them on.
    setReg(AhciReg::globalControl, reg(AhciReg::globalControl) & ~AhciGhc::interruptEnable);
    if (needsReset) {
        setReg(AhciReg::globalControl, reg(AhciReg::globalControl) | AhciGhc::reset);
        uint32_t tries = 0;
        Deadline const deadline(resetTries * resetWaitMs);
        // The adapter clears the reset bit itself when it has finished. The loop looks once a
        // second and gives up after five looks, or sooner if the deadline has passed.
        do {
            Thd::sleep(resetWaitMs);
        } while ((reg(AhciReg::globalControl) & AhciGhc::reset) && ++tries < resetTries && !deadline.passed());
        if (reg(AhciReg::globalControl) & AhciGhc::reset) {
            DriverLog::line("AHCI adapter does not leave its reset: not used");
            return false;
        }
        // The reset puts the global control register back to its defaults, so AHCI mode has to be
        // chosen again.
        setReg(AhciReg::globalControl, reg(AhciReg::globalControl) | AhciGhc::ahciEnable);
        setReg(AhciReg::globalControl, reg(AhciReg::globalControl) & ~AhciGhc::interruptEnable);
    }
    uint32_t const cap = reg(AhciReg::capabilities);
    m_slots = AhciRules::portSlots(barBytes);
    setReg(AhciReg::interruptStatus, AhciPxIs::all);
    // The capability field holds the number of ports less one, so a field of 5 means 6 ports.
    uint32_t const portCount = (cap & AhciCap::portsMask) + 1;
    uint32_t const line = header->interruptLine();
    // A line outside 1 to 15, such as 255, leaves m_irq empty, and run then polls.
    if (line >= firstIsaLine && line <= lastIsaLine)
        m_irq = IRQ::res(line, true);
    DriverLog::hex("- AHCI IRQ    = ", line);
    DriverLog::flag("- IRQ usable  = ", bool(m_irq));

    m_started = Sem::create(0);
    if (!m_started)
        return false;
    setReg(AhciReg::interruptStatus, AhciPxIs::all);
    m_thread = Thd::create(Ref<Exec>(this), interruptThreadPriority);
    if (!m_thread)
        return false;
    m_thread->start();
    m_started->wait(threadStartMs);

    uint8_t numbers[ahciMaxPorts];
    uint32_t const listed = AhciRules::portList(reg(AhciReg::portsImplemented), m_slots, portCount, numbers);
    for (uint32_t i = 0; i < listed; ++i) {
        Ref<AhciPort> p = AhciPort::create(m_window, numbers[i], m_presence);
        // A port whose memory cannot be had keeps its list place, empty.
        m_byNumber[numbers[i]] = p;
        m_list[i] = numbers[i];
    }
    // Set after the list is filled; until then port() answers with an empty Ref for every index.
    m_listed = listed;
    if (m_irq)
        setReg(AhciReg::globalControl, reg(AhciReg::globalControl) | AhciGhc::interruptEnable);
    return true;
}

void AhciHba::run()
{
    m_started->signal();
    while (!Thd::cancelled() && !m_stopping && !(m_presence && m_presence->gone())) {
        uint32_t status = 0;
        if (m_irq) {
            // A wait that times out goes back to the loop condition, so a cancelled thread or a
            // vanished adapter is noticed within about 100 ms even when no interrupt comes.
            if (!m_irq->wait(interruptWaitMs))
                continue;
            status = reg(AhciReg::interruptStatus);
        } else {
            status = reg(AhciReg::interruptStatus);
            if (status == 0) {
                Thd::sleep(1);
                continue;
            }
        }
        // A register of all ones: the adapter may be gone.
        if (status == allOnes && m_presence && m_presence->check())
            break;
        for (uint32_t i = 0; i < m_slots; ++i) {
            if (!(status & (1u << i)))
                continue;
            if (m_byNumber[i])
                m_byNumber[i]->onInterrupt();
            // Writing a one clears just this port's bit. It comes after onInterrupt, which masks
            // the port's pending causes; cleared earlier, the bit would be set again by the same
            // cause. A status of 5 serves ports 0 and 2.
            setReg(AhciReg::interruptStatus, 1u << i);
        }
    }
    m_irq = Ref<IRQ>();
}

void AhciHba::shutdown()
{
    for (uint32_t i = 0; i < m_slots; ++i) {
        // drain takes the port's busy semaphore and keeps it, so no new command can start on a
        // drained port. A port still busy after 2 seconds is logged and the switch-off goes on.
        if (m_byNumber[i] && !m_byNumber[i]->drain(drainMs))
            DriverLog::hex("AHCI port still busy at shutdown: ", i);
    }
    setReg(AhciReg::globalControl, reg(AhciReg::globalControl) & ~AhciGhc::ahciEnable);
    Thd::sleep(settleMs);
    setReg(AhciReg::globalControl, reg(AhciReg::globalControl) & ~AhciGhc::interruptEnable);
    Thd::sleep(settleMs);
    DriverLog::line("AHCI adapter switched off.");
    Proc::exit(0);
    // Keeps the promise of [[noreturn]] should control come back from exit.
    for (;;)
        Thd::sleep(settleMs);
}
