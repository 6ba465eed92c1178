/*
 * Runs one IDE channel: it finds the devices, moves register images and data through the ports,
 * and waits for commands to end. The constructor reserves the ports, starts an interrupt thread,
 * probes both positions by register signature and confirms them with IDENTIFY through temporary
 * ATAProtocol objects. For a command, beginCommand() discards old signals, writeTaskfile() issues
 * it, waitReady() waits for the interrupt or polls, checkStatus() judges the status saved by that
 * wait, and endCommand() closes it. The interrupt thread and the waiting thread meet in m_irqSem
 * and m_commandInProgress. When interrupts prove unreliable, m_irqUsable is cleared and the same
 * wait goes on by polling.
 */
#include "drivers/ata/IDEChannel.h"

#include "drivers/ata/ATAProtocol.h"
#include "drivers/ata/AtaLog.h"
#include "drivers/ata/AtaRules.h"
#include "drivers/common/Deadline.h"
#include "drivers/common/DriverLog.h"
#include "runtime/Exec.h"
#include "runtime/HeapBuffer.h"
#include "runtime/IOPort.h"
#include "runtime/Mem.h"
#include "runtime/Sys.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr uint32_t irqThreadPriority = 18;
constexpr uint32_t irqCheckMs = 100; // the interrupt thread looks for its end this often
constexpr uint32_t irqThreadEndMs = 2000;
constexpr uint32_t startWaitMs = 5000;
constexpr uint32_t missedIrqLimit = 3;
constexpr uint32_t diagnoseWaitMs = 2000;
constexpr uint32_t noIrqSettleMs = 2;
constexpr uint32_t resetPulseMs = 1;
constexpr uint32_t resetSettleMs = 3;
constexpr uint32_t resetBusyMs = 100;
constexpr uint32_t yieldCommand = 0x4006; // let other threads run
constexpr uint8_t dmaWaitMask = AtaStatus::busy | AtaStatus::dataRequest;

// The diagnosis request: the test pattern in registers 2-5.
constexpr uint32_t diagnoseWriteMask = 0xFC;
constexpr uint32_t diagnoseReadMask = 0x3E;

// Turns interrupts into calls of interrupted(). The channel is held by plain pointer, so it has to
// outlive the thread; dropIrq() cancels the thread and waits for it.
class IrqExec final : public Exec {
public:
    explicit IrqExec(IDEChannel* channel)
        : m_channel(channel)
    {
    }
    void run() override
    {
        // The local reference keeps the line alive for the loop, even when the channel lets go of
        // its own.
        Ref<IRQ> irq = m_channel->irqLine();
        m_channel->threadStarted();
        while (irq && !Thd::cancelled() && !m_channel->adapterGone()) {
            // The wait is cut into 100 ms slices so that a cancel or a vanished adapter is noticed
            // without any interrupt arriving.
            if (irq->wait(irqCheckMs))
                m_channel->interrupted();
        }
    }

private:
    IDEChannel* m_channel;
};

// The count register gives the lowest byte. The ATAPI signature with count 0x01, low 0x01, mid
// 0x14 and high 0xEB packs to 0xEB140101.
uint32_t packedSignature(uint8_t const* results)
{
    return uint32_t(results[AtaReg::count]) | uint32_t(results[AtaReg::lbaLow]) << 8
        | uint32_t(results[AtaReg::lbaMid]) << 16 | uint32_t(results[AtaReg::lbaHigh]) << 24;
}

void logNumber(char const* lead, uint32_t value)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        (out << lead << value)->endl();
}

}

// Failing to get the ports, or an empty legacy channel, ends construction early with both
// protocols null. Otherwise the order matters: the interrupt thread must listen before the device
// may interrupt, and the probe status must be fresh before detectDevices() reads it.
IDEChannel::IDEChannel(uint16_t basePort, uint16_t controlPort, uint32_t irqNumber, Ref<DMAChannel> const& dma,
                       bool irqShared, Ref<PCISpace> const& pci)
    : m_pci(pci)
    , m_presence(AdapterPresence::create(pci, "IDE controller"))
    , m_basePort(basePort)
    , m_controlPort(controlPort)
    , m_deviceControl(0)
    , m_detectPhase(false)
    , m_irqMissedInDetect(false)
    , m_missedIrqCount(0)
    , m_irqUsable(false)
    , m_portsReserved(false)
    , m_ports {}
    , m_probeStatus {}
    , m_signature {}
    , m_deviceType {}
    , m_dma(dma)
    , m_commandInProgress(false)
{
    DriverLog::hex("- base = ", basePort);
    DriverLog::hex("- ctrl = ", controlPort);
    DriverLog::hex("- irq  = ", irqNumber);
    if (Sys::info(SysInfo::bootFlags) & sysOptionNoIdeInterrupts) {
        DriverLog::line("IRQ will not be used");
        irqNumber = 0;
    } else {
        DriverLog::line("IRQ (if available) will be used");
    }
    if (!IOPort::res(basePort, false, AtaReg::commandBlockPorts)) {
        DriverLog::line("- IO reserve failed");
        return;
    }
    if (!IOPort::res(controlPort, false, 1)) {
        // Gives the first range back, so a half-failed reservation keeps nothing and the
        // destructor has no ports to release.
        IOPort::unres(basePort, AtaReg::commandBlockPorts);
        DriverLog::line("- IO reserve failed");
        return;
    }
    m_portsReserved = true;
    // The high-order registers share the ports of the low ones: index 10 is masked to 10 & 7 = 2
    // and uses the port of register 2.
    for (uint32_t i = 0; i < AtaReg::count16; ++i)
        m_ports[i] = uint16_t(basePort + (i & (AtaReg::commandBlockPorts - 1)));
    m_lock = Mon::create();
    // Legacy ports are only assumed to exist, so the channel is given up when neither position
    // drives the bus. For a PCI function the test is skipped here and its answer is ignored below.
    if (!m_pci && !floatingBusTest()) {
        releasePorts();
        return;
    }
    m_irq = IRQ::res(irqNumber, irqShared);
    DriverLog::hex("- IRQ        = ", irqNumber);
    DriverLog::flag("- IRQ shared = ", irqShared);
    DriverLog::flag("- IRQ usable = ", bool(m_irq));
    m_irqUsable = bool(m_irq);
    // While this is set, a missed interrupt is noted instead of failing the command, so detection
    // can still find devices whose interrupt doesn't work.
    m_detectPhase = m_irqUsable;
    m_irqSem = Sem::create(0);
    m_startSem = Sem::create(0);
    if (m_irqUsable && (!m_irqSem || !m_startSem))
        m_irqUsable = m_detectPhase = false;
    if (m_irqUsable) {
        m_commandInProgress = false;
        m_irqThread = Thd::create(Ref<Exec>(new IrqExec(this)), irqThreadPriority);
        if (m_irqThread) {
            m_irqThread->start();
            m_startSem->wait(startWaitMs);
        } else {
            m_irqUsable = m_detectPhase = false;
        }
    }
    setInterruptEnable(m_irqUsable);
    // Run for its side effect: it stores the probe status of both positions, now with the final
    // interrupt setting in force.
    floatingBusTest();
    detectDevices();
    for (uint32_t i = 0; i < 2; ++i) {
        // confirmDevices() sends IDENTIFY through these objects; the ones whose device isn't
        // confirmed are dropped again below.
        if (m_deviceType[i] != DeviceType::none)
            m_protocol[i] = new ATAProtocol(this, i == 0, m_dma);
    }
    confirmDevices();
    for (uint32_t i = 0; i < 2; ++i) {
        if (m_deviceType[i] == DeviceType::none)
            m_protocol[i] = Ref<ATAProtocol>();
    }
    // The lock only arbitrates between two devices. With fewer it is dropped, and lockChannel()
    // and unlockChannel() do nothing.
    if (!m_protocol[0] || !m_protocol[1])
        m_lock = Ref<Mon>();
    m_detectPhase = false;
}

// The interrupt thread touches the ports, so it is stopped before they are released.
IDEChannel::~IDEChannel()
{
    dropIrq();
    m_protocol[0] = m_protocol[1] = Ref<ATAProtocol>();
    if (m_portsReserved)
        releasePorts();
}

void IDEChannel::releasePorts()
{
    IOPort::unres(m_basePort, AtaReg::commandBlockPorts);
    IOPort::unres(m_controlPort, 1);
    m_portsReserved = false;
}

void IDEChannel::dropIrq()
{
    if (m_irqThread) {
        m_irqThread->cancel();
        m_irqThread->wait(irqThreadEndMs);
        m_irqThread = Ref<Thd>();
    }
    m_irq = Ref<IRQ>();
}

Ref<ATAProtocol> IDEChannel::protocol(bool master) const
{
    return m_protocol[master ? 0 : 1];
}

void IDEChannel::lockChannel()
{
    if (m_lock)
        m_lock->lock();
}

void IDEChannel::unlockChannel()
{
    if (m_lock)
        m_lock->unlock();
}

// Signals left by earlier commands are drained without blocking; otherwise one of them would wake
// the first wait of this command. Only then does interrupted() get leave to signal.
void IDEChannel::beginCommand()
{
    if (m_irqUsable) {
        while (m_irqSem->wait(0)) {}
    }
    m_commandInProgress = true;
}

void IDEChannel::endCommand()
{
    m_commandInProgress = false;
}

// Runs on the interrupt thread. Reading the status register makes the device withdraw its
// interrupt request, so it is done even when no command is waiting; the semaphore is signalled
// only for one that is.
void IDEChannel::interrupted()
{
    if (m_dma)
        m_dma->clearStatus();
    readStatus();
    if (m_commandInProgress)
        m_irqSem->signal();
}

// Both halves of a 48-bit value go through the same port, and the device keeps the earlier write
// as the high-order byte, so registers 8 and up come first. For a count of 0x0100, 0x01 goes out
// as register 10 and then 0x00 as register 2. The command register is last because writing it
// starts the command.
void IDEChannel::writeTaskfile(TaskfileRequest const& request)
{
    if (request.writeMask >= (1u << AtaReg::highOrder)) {
        for (uint32_t i = AtaReg::highOrder; i <= AtaReg::last; ++i) {
            if (request.writeMask & (1u << i))
                IOPort::out8(m_ports[i], request.regs[i]);
        }
    }
    for (uint32_t i = AtaReg::features; i <= AtaReg::command; ++i) {
        if (request.writeMask & (1u << i))
            IOPort::out8(m_ports[i], request.regs[i]);
    }
}

// Reads the registers named by the success or the error mask into request.results. The data
// register, index 0, is never read here, as that would take a word from a pending transfer.
void IDEChannel::readTaskfile(TaskfileRequest& request, bool error)
{
    uint32_t const mask = error ? request.errorReadMask : request.readMask;
    IOPort::out8(m_controlPort, m_deviceControl);
    for (uint32_t i = 1; i < AtaReg::count16 && (mask >> i) != 0; ++i) {
        // From here on the same ports return the high-order bytes. The loop gets this far only
        // when the mask asks for at least one of them, which is also the condition for restoring
        // the control register below.
        if (i == AtaReg::highOrder)
            IOPort::out8(m_controlPort, uint8_t(m_deviceControl | AtaControl::highOrderRead));
        if (mask & (1u << i))
            request.results[i] = IOPort::in8(m_ports[i]);
    }
    if (mask >> AtaReg::highOrder)
        IOPort::out8(m_controlPort, m_deviceControl);
}

uint8_t IDEChannel::readStatus()
{
    return IOPort::in8(m_ports[AtaReg::status]);
}

void IDEChannel::selectDevice(uint8_t select)
{
    IOPort::out8(m_ports[AtaReg::device], select);
}

void IDEChannel::readData(uint8_t* buffer, uint32_t words)
{
    IOPort::in16str(m_basePort, buffer, words);
}

void IDEChannel::writeData(uint8_t const* buffer, uint32_t words)
{
    IOPort::out16str(m_basePort, buffer, words);
}

// For DMA both sides must be done: the bus master inactive, and the device neither busy nor
// requesting data. dmaDone belongs to the caller and stays set, so later rounds look at the device
// alone. The device status isn't read before the bus master has finished.
bool IDEChannel::ready(TaskfileRequest const& request, bool& dmaDone)
{
    if (request.usesDma && !dmaDone && m_dma && !(m_dma->readStatus() & BusMaster::active))
        dmaDone = true;
    uint8_t const mask = request.usesDma ? dmaWaitMask : AtaStatus::busy;
    return (!request.usesDma || dmaDone) && !(readStatus() & mask);
}

bool IDEChannel::checkGone(TaskfileRequest& request)
{
    if (!m_presence || !m_presence->check())
        return false;
    request.errorFlags |= TaskfileError::adapterGone;
    return true;
}

// Waits until the device has finished a command or is ready for the next data block. On return
// request.results holds the status and request.errorFlags the outcome, both of which checkStatus()
// builds on. A DMA transfer is started here, after the command was written, and stopped here on
// either path.
bool IDEChannel::waitReady(TaskfileRequest& request, uint32_t timeoutMs, bool useIrq)
{
    if (adapterGone()) {
        request.errorFlags = TaskfileError::adapterGone;
        return false;
    }
    bool const dmaRequest = request.usesDma && m_dma;
    if (dmaRequest)
        m_dma->start();
    else
        IOPort::in8(m_controlPort);
    bool dmaDone = false;
    Deadline const deadline(timeoutMs);
    bool inTime = true;
    if (m_irqUsable && useIrq) {
        bool got = m_irqSem->wait(timeoutMs);
        // A signal doesn't prove completion, as it may be early or belong to something else. The
        // wait is then repeated with only the time left, so the total stays within timeoutMs.
        while (got && !ready(request, dmaDone)) {
            uint32_t const left = deadline.remaining();
            got = left > 0 && m_irqSem->wait(left);
        }
        inTime = got;
        if (m_dma)
            m_dma->stop();
        request.results[AtaReg::status] = readStatus();
        if (got) {
            // The command passes as in time for now; confirmDevices() reads the noted miss and
            // decides whether to keep using interrupts.
            m_missedIrqCount = 0;
        } else if (m_detectPhase) {
            inTime = true;
            // No interrupt came, but the device is done, so the command still counts. stop() has
            // already halted the engine; whether it was still active is in the saved status, which
            // checkStatus() examines. Three misses in a row switch to polling, while a single good
            // interrupt sets the count back to 0.
            m_irqMissedInDetect = true;
        } else if (ready(request, dmaDone)) {
            inTime = true;
            if (++m_missedIrqCount >= missedIrqLimit) {
                m_irqUsable = false;
                DriverLog::line("IRQ failure, IRQ disabled");
            }
        } else if (!checkGone(request)) {
            DriverLog::line("RESET");
            softReset();
        }
    } else {
        if (dmaRequest)
            Thd::sleep(0);
        // Readiness is tested before the deadline, so a device that is already done passes even
        // with no time left. DMA waits yield to other threads between looks.
        while (!ready(request, dmaDone)) {
            if (deadline.passed()) {
                inTime = false;
                break;
            }
            if (dmaRequest)
                Sys::command(yieldCommand);
        }
        if (dmaRequest)
            m_dma->stop();
        request.results[AtaReg::status] = readStatus();
        if (!inTime)
            checkGone(request);
    }
    // Only the adapter-gone bit survives from before; other flags left by an earlier wait are
    // replaced by this one's result.
    request.errorFlags = (inTime ? 0 : TaskfileError::timeout) | (request.errorFlags & TaskfileError::adapterGone);
    if (request.errorFlags) {
        DriverLog::hex("INT: ", request.errorFlags);
        DriverLog::hex("idesta: ", request.results[AtaReg::status]);
    }
    return request.errorFlags == 0;
}

// Judges the status byte saved by waitReady(), not the live register. With final set the command
// should be over, so a data request is an error; without it the device should offer the next
// block, so a missing data request is the error.
bool IDEChannel::checkStatus(TaskfileRequest& request, bool final)
{
    uint8_t const status = request.results[AtaReg::status];
    if (request.usesDma && m_dma) {
        if (m_dma->failed())
            request.errorFlags |= TaskfileError::busMasterError;
        if (!m_dma->finished())
            request.errorFlags |= TaskfileError::busMasterActive;
    }
    // While the device is busy its other registers aren't valid, so none are read.
    if (status & AtaStatus::busy) {
        request.errorFlags |= TaskfileError::busy;
    } else if (status & AtaStatus::failed) {
        readTaskfile(request, true);
        request.errorFlags |= TaskfileError::deviceError;
    } else if (!(status & AtaStatus::dataRequest)) {
        readTaskfile(request, false);
        if (!(status & AtaStatus::ready))
            request.errorFlags |= TaskfileError::notReady;
        if (!final)
            request.errorFlags |= TaskfileError::noDataRequest;
    } else if (final) {
        request.errorFlags = TaskfileError::dataLeft;
    }
    if (request.errorFlags)
        DriverLog::hex("Error : ", request.errorFlags);
    return request.errorFlags == 0;
}

// The hardware bit turns interrupts off, so on maps to 0. The value is remembered because
// readTaskfile() and softReset() write this register too and must put the setting back.
void IDEChannel::setInterruptEnable(bool on)
{
    m_deviceControl = on ? 0 : AtaControl::interruptsOff;
    IOPort::out8(m_controlPort, m_deviceControl);
}

// Resets both devices of the channel. Writing m_deviceControl ends the reset pulse and restores
// the interrupt setting in one step. The status is read only after a settling time, and a device
// still busy then gets one further 100 ms.
void IDEChannel::softReset()
{
    IOPort::out8(m_controlPort, AtaControl::softReset);
    Thd::sleep(resetPulseMs);
    IOPort::out8(m_controlPort, m_deviceControl);
    Thd::sleep(resetSettleMs);
    if (readStatus() & AtaStatus::busy)
        Thd::sleep(resetBusyMs);
}

// An unoccupied position returns the floating pattern. The answer is false only when both do; the
// single results remain in m_probeStatus. The slave is left selected.
bool IDEChannel::floatingBusTest()
{
    selectDevice(AtaSelect::master);
    m_probeStatus[0] = readStatus();
    selectDevice(AtaSelect::slave);
    m_probeStatus[1] = readStatus();
    return !(m_probeStatus[0] == AtaStatus::floating && m_probeStatus[1] == AtaStatus::floating);
}

// Runs the diagnostic and packs the outcome: signature class from bit 16 up, status in bits 8-15,
// diagnostic code in bits 0-7. Class 1, status 0x50 and code 0x01 give 0x00015001. The call for
// the master also stores the slave's signature, and the later call for the slave classifies that
// stored value, so the master comes first.
uint32_t IDEChannel::diagnose(uint8_t select)
{
    uint8_t results[AtaReg::count16] = {};
    TaskfileRequest request = taskfileTemplate(AtaCommand::executeDiagnostic, diagnoseWriteMask, diagnoseReadMask, 0, 0,
                                               0, 0, false, results);
    // The devices replace this pattern with their signature. Registers that merely hold what was
    // written would pack to 0x55AA55AA.
    request.regs[AtaReg::count] = 0xAA;
    request.regs[AtaReg::lbaLow] = 0x55;
    request.regs[AtaReg::lbaMid] = 0xAA;
    request.regs[AtaReg::lbaHigh] = 0x55;
    request.regs[AtaReg::device] = select;
    m_commandInProgress = true;
    writeTaskfile(request);
    // Polling at once could see the status from before the device raised busy and take the command
    // for finished.
    if (!m_irqUsable)
        Thd::sleep(noIrqSettleMs);
    waitReady(request, diagnoseWaitMs, true);
    m_commandInProgress = false;
    if (select == AtaSelect::master) {
        selectDevice(AtaSelect::master);
        readTaskfile(request, false);
        // Both reads fill the same results array, so the master's signature is packed before the
        // slave's registers overwrite it.
        m_signature[0] = packedSignature(results);
        DriverLog::hex("DEVSIG0 = ", m_signature[0]);
        selectDevice(AtaSelect::slave);
        readTaskfile(request, false);
        m_signature[1] = packedSignature(results);
        DriverLog::hex("DEVSIG1 = ", m_signature[1]);
        // The master's diagnostic code.
        selectDevice(AtaSelect::master);
        // Read again because the slave's read above has replaced the error value in results.
        results[AtaReg::error] = IOPort::in8(m_ports[AtaReg::error]);
    } else {
        // The slave's own code, read with it selected.
        selectDevice(select);
        results[AtaReg::error] = IOPort::in8(m_ports[AtaReg::error]);
    }
    uint32_t const kind = AtaRules::classifySignature(m_signature[select == AtaSelect::master ? 0 : 1]);
    return kind << 16 | uint32_t(readStatus()) << 8 | results[AtaReg::error];
}

// Needs fresh values in m_probeStatus. The master goes first because its class helps to judge the
// slave; it stays floating when there is no master.
void IDEChannel::detectDevices()
{
    uint32_t masterClass = SignatureClass::floating;
    for (uint32_t i = 0; i < 2; ++i) {
        logNumber("         DETECT DEVICE ", i);
        if (m_probeStatus[i] == AtaStatus::floating) {
            m_deviceType[i] = DeviceType::none;
            continue;
        }
        uint32_t const value = diagnose(i == 0 ? AtaSelect::master : AtaSelect::slave);
        DriverLog::hex("            - diag = ", value);
        DriverLog::hex("            - sta = ", m_probeStatus[i] & AtaStatus::presenceMask);
        if (i == 0)
            masterClass = value >> 16;
        m_deviceType[i] = AtaRules::detectType(value, m_probeStatus[i], i == 1, masterClass);
    }
}

// Puts the provisional types from detectDevices() to the test with IDENTIFY. It settles three
// things: which positions hold a real device, whether interrupts work, and whether one device
// answers at both positions. Without memory for the two blocks, both positions are given up.
void IDEChannel::confirmDevices()
{
    HeapBuffer blocks(IdentifyWord::bytes, 2, HeapBuffer::Fill::zero);
    if (!blocks) {
        m_deviceType[0] = m_deviceType[1] = DeviceType::none;
        return;
    }
    bool identified[2] = {};
    bool byPacket[2] = {};
    // An absent device counts as failed, so the one present decides alone. With two devices, one
    // working interrupt is enough to keep interrupts in use.
    bool irqFailed[2] = { true, true };
    for (uint32_t i = 0; i < 2; ++i) {
        if (!m_protocol[i])
            continue;
        uint8_t* block = blocks.bytes() + i * IdentifyWord::bytes;
        logNumber("         HIGHLEVEL DETECT DEVICE ", i);
        m_irqMissedInDetect = false;
        bool ok = m_protocol[i]->identify(block);
        if (!ok) {
            // Cleared before each attempt, so the flag describes the last one only. A first
            // IDENTIFY may fail, hence the repeat before the packet variant is tried.
            m_irqMissedInDetect = false;
            ok = m_protocol[i]->identify(block);
        }
        if (!ok) {
            m_irqMissedInDetect = false;
            byPacket[i] = m_protocol[i]->identifyPacket(block);
        }
        DriverLog::flag("            - IRQ fail = ", m_irqMissedInDetect);
        auto const* words = reinterpret_cast<uint16_t const*>(block);
        AtaLog::dump(words);
        // A block of equal words, such as one left all zero or read from a floating bus, is no
        // answer even if the command seemed to succeed.
        identified[i] = (ok || byPacket[i]) && AtaRules::variedWords(words);
        irqFailed[i] = m_irqMissedInDetect;
    }
    if (irqFailed[0] && irqFailed[1] && m_irqUsable) {
        // The order makes new waits poll first, then silences the devices, and only then ends the
        // thread that would have served them.
        m_irqUsable = false;
        setInterruptEnable(false);
        dropIrq();
    }
    DriverLog::flag("            - IRQ confirmed = ", m_irqUsable);
    // Two devices normally differ at least in their serial number, so equal blocks hint at one
    // device seen twice. With only one position in use there is nothing to compare and the
    // short-circuit answers true.
    bool const different = !(m_protocol[0] && m_protocol[1])
        || !Mem::equal(blocks.bytes(), blocks.bytes() + IdentifyWord::bytes, IdentifyWord::bytes);
    DriverLog::line("         HIGHLEVEL DETECT RESULTS");
    DriverLog::flag("            - identify data different ", different);
    for (uint32_t i = 0; i < 2; ++i) {
        if (!m_protocol[i]) {
            DriverLog::line("            - not found");
            continue;
        }
        auto const* words = reinterpret_cast<uint16_t const*>(blocks.bytes() + i * IdentifyWord::bytes);
        uint32_t const old = m_deviceType[i];
        uint32_t type = DeviceType::none;
        // Of two identical answers, the position with the weaker provisional type is dropped. The
        // loop stores types as it goes, so for device 1 the comparison uses the new type of device
        // 0.
        if (identified[i] && !different && old < m_deviceType[1 - i] && old <= DeviceType::present)
            type = DeviceType::none; // a mirror of the other device
        else if (identified[i])
            type = AtaRules::identifiedType(words, byPacket[i]);
        m_deviceType[i] = type;
        if (Ref<CharPrinter> out = StdIO::linePrinter())
            (out << "            - type: old=" << old << ", new=" << type)->endl();
    }
}
