/*
 * Drives a single AHCI port, from taking it over after the firmware to running ATA commands on it.
 * setUp stops the engines, installs the port's own command memory, resets the link, finds out what
 * is attached and starts the engines if there is a device. After that run carries out one command
 * at a time in slot 0, guarded by m_busy. The adapter's interrupt thread calls onInterrupt, which
 * wakes waitCommand through m_completion. A failed or timed-out command makes run reset the link,
 * unless the adapter itself is gone.
 */
#include "drivers/ahci/AhciPort.h"

#include "drivers/ahci/AhciDefs.h"
#include "drivers/ahci/AhciRules.h"
#include "drivers/ata/AtaDefs.h"
#include "drivers/ata/AtaLog.h"
#include "drivers/common/Deadline.h"
#include "drivers/common/DriverLog.h"
#include "runtime/Mem.h"
#include "runtime/RegisterWindow.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"

namespace {

constexpr uint32_t settleStepMs = 10;
constexpr uint32_t engineTries = 50;
constexpr uint32_t resetStopTries = 100;
constexpr uint32_t linkTries = 10;
constexpr uint32_t signatureTries = 300;
constexpr uint32_t readyTries = 100;
constexpr uint32_t comresetMs = 2;
constexpr uint32_t waitStepMs = 2;
constexpr uint32_t identifyBytes = 512;

}

Ref<AhciPort> AhciPort::create(void* window, uint32_t number, Ref<AdapterPresence> const& presence)
{
    Ref<AhciPort> port = new AhciPort(window, number, presence);
    if (!port->setUp())
        return Ref<AhciPort>();
    return port;
}

AhciPort::AhciPort(void* window, uint32_t number, Ref<AdapterPresence> const& presence)
    : m_window(window)
    , m_presence(presence)
    , m_base(AhciReg::firstPort + AhciReg::portStride * number)
    , m_number(number)
    , m_deviceType(AhciDeviceType::none)
    , m_signature(AhciSata::noSignature)
    , m_interruptEnable(0)
{
}

AhciPort::~AhciPort()
{
    setReg(AhciReg::commandList, 0);
    setReg(AhciReg::fisBase, 0);
    setReg(AhciReg::portInterruptEnable, 0);
    setReg(AhciReg::portInterruptStatus, AhciPxIs::all);
}

uint32_t AhciPort::reg(uint32_t offset)
{
    return RegisterWindow::read32(m_window, m_base + offset);
}

void AhciPort::setReg(uint32_t offset, uint32_t value)
{
    RegisterWindow::write32(m_window, m_base + offset, value);
}

// Polls until the masked bits equal want: 50 tries of 10 ms give about half a second. The deadline
// ends the loop early when sleeps run longer than asked, and the last read catches a change during
// the final sleep.
bool AhciPort::settle(uint32_t offset, uint32_t mask, uint32_t want, uint32_t tries)
{
    Deadline const deadline(tries * settleStepMs);
    for (uint32_t i = 0; i < tries && !deadline.passed(); ++i) {
        if ((reg(offset) & mask) == want)
            return true;
        Thd::sleep(settleStepMs);
    }
    return (reg(offset) & mask) == want;
}

// The order matters: the engines must stand still before their memory addresses are changed, and
// the signature is valid after the device has answered the reset. Failing to get memory is the one
// cause of false; a port without a device still succeeds, with type none and its command engine
// off.
bool AhciPort::setUp()
{
    if (!allocate()) {
        DriverLog::hex("AHCI port without memory, not used: ", m_number);
        return false;
    }
    stopEngines();
    placeControl();
    reset();
    settleLink();
    awaitReady();
    clearErrors();
    m_signature = reg(AhciReg::signature);
    m_deviceType = AhciRules::deviceType(reg(AhciReg::sataStatus), reg(AhciReg::portCommand));
    if (m_deviceType != AhciDeviceType::none) {
        DriverLog::hex("AHCI port ", m_number);
        DriverLog::hex("- signature   = ", m_signature);
        DriverLog::hex("- device type = ", m_deviceType);
        start();
        // Must precede identifyProbe, because run writes this mask to the port before it issues a
        // command.
        m_interruptEnable = AhciPxIs::commandCauses;
        identifyProbe();
    }
    return true;
}

// The port's semaphores, its command list, FIS area and command table, and
// its bounce buffer.
bool AhciPort::allocate()
{
    // The counts differ on purpose: m_completion starts at 0 and is raised by onInterrupt, while
    // m_busy starts at 1 so that one caller at a time owns the slot and the bounce buffer.
    m_completion = Sem::create(0);
    m_busy = Sem::create(1);
    m_control = PMem::create(AhciLayout::controlBytes, false, AhciLayout::controlAlignment);
    m_bounce = PMem::create(AhciLayout::bounceBytes, false, AhciLayout::controlAlignment);
    return m_completion && m_busy && m_control && m_bounce;
}

// Whatever the firmware left running: the command list engine, then FIS receive.
void AhciPort::stopEngines()
{
    // The command engine goes first because AHCI does not allow FIS receive to be switched off
    // while commands are being processed. A settle that runs out is not treated as an error.
    if (reg(AhciReg::portCommand) & AhciCmd::engines) {
        setReg(AhciReg::portCommand, reg(AhciReg::portCommand) & ~AhciCmd::start);
        settle(AhciReg::portCommand, AhciCmd::listRunning, 0, engineTries);
    }
    if (reg(AhciReg::portCommand) & AhciCmd::fisEngines) {
        setReg(AhciReg::portCommand, reg(AhciReg::portCommand) & ~AhciCmd::fisReceive);
        settle(AhciReg::portCommand, AhciCmd::fisRunning, 0, engineTries);
    }
}

// The cleared command list and received-FIS area given to the port, slot 0's
// header pointing at the command table, and FIS receive on.
void AhciPort::placeControl()
{
    Mem::fill8(m_control->address(0), AhciLayout::controlBytes, 0);
    Mem::fill8(m_bounce->address(0), AhciLayout::bounceBytes, 0);
    uint32_t const physical = m_control->physicalAddress(0);
    auto* header = reinterpret_cast<uint32_t*>(m_control->address(0));
    // Word 2 is the low half of the command table's address; the high half in word 3 stays 0 from
    // the fill. run rewrites words 0 and 1 alone, so this address holds for every command.
    header[2] = physical + AhciLayout::commandTable;
    setReg(AhciReg::commandList, physical);
    setReg(AhciReg::commandListHigh, 0);
    setReg(AhciReg::fisBase, physical + AhciLayout::receivedFis);
    setReg(AhciReg::fisBaseHigh, 0);
    // On before the link reset, so that the device's first FIS, which carries the signature, has a
    // place to land.
    setReg(AhciReg::portCommand, reg(AhciReg::portCommand) | AhciCmd::fisReceive);
}

// After the link reset: a moment more for a device that shows, then the
// errors, the port's interrupts and its bit in the adapter's status cleared
// and interrupts off.
void AhciPort::settleLink()
{
    Thd::sleep(settleStepMs);
    uint32_t const detect = reg(AhciReg::sataStatus) & AhciSata::detectMask;
    if (detect == AhciSata::detectPresent || detect == AhciSata::detectLink)
        Thd::sleep(settleStepMs);
    // Error and interrupt bits are cleared by writing ones, so writing back the value read clears
    // just the bits that were seen.
    setReg(AhciReg::sataError, reg(AhciReg::sataError));
    setReg(AhciReg::portInterruptEnable, 0);
    setReg(AhciReg::portInterruptStatus, reg(AhciReg::portInterruptStatus));
    // This register belongs to the whole adapter, so setReg, which adds m_base, cannot be used.
    // The port's own status is cleared first, or this bit could be raised again.
    RegisterWindow::write32(m_window, AhciReg::interruptStatus, 1u << m_number);
    setReg(AhciReg::sataError, AhciSata::exchanged);
}

// Until the device is neither busy nor asking for data, or the link is up,
// within readyTries steps.
void AhciPort::awaitReady()
{
    // At most 100 steps of 10 ms, about a second. Nothing is reported, and setUp goes on either
    // way.
    Deadline const readyDeadline(readyTries * settleStepMs);
    for (uint32_t i = 0; i < readyTries && !readyDeadline.passed(); ++i) {
        if (!(reg(AhciReg::taskFile) & (AhciTfd::busy | AhciTfd::dataRequest))
            || (reg(AhciReg::sataStatus) & AhciSata::detectLink) == AhciSata::detectLink)
            break;
        Thd::sleep(settleStepMs);
    }
}

// Logs the drive's IDENTIFY DEVICE words.
void AhciPort::identifyProbe()
{
    uint8_t regs[AtaReg::count16] = {};
    uint8_t results[AtaReg::count16] = {};
    regs[AtaReg::command] = AtaCommand::identify;
    regs[AtaReg::device] = AtaSelect::master;
    uint8_t* const data = m_bounce->address(0);
    // With neither a buffer nor a physical address, run leaves the data in the bounce buffer,
    // where it is read directly. No other caller can overwrite it, as the port has not been handed
    // out yet.
    if (run(regs, nullptr, 0, identifyBytes, false, results))
        AtaLog::dump(reinterpret_cast<uint16_t const*>(data));
    else
        DriverLog::hex("- IDENTIFY DEVICE failed, status ", results[AtaReg::status]);
}

void AhciPort::reset()
{
    // The command engine has to be stopped before a link reset is requested through the SATA
    // control register.
    setReg(AhciReg::portCommand, reg(AhciReg::portCommand) & ~AhciCmd::start);
    Deadline const stopDeadline(resetStopTries * settleStepMs);
    for (uint32_t i = 0; i < resetStopTries && !stopDeadline.passed(); ++i) {
        Thd::sleep(settleStepMs);
        if (!(reg(AhciReg::portCommand) & AhciCmd::listRunning))
            break;
    }
    setReg(AhciReg::sataControl, (reg(AhciReg::sataControl) & ~AhciSata::resetKeep) | AhciSata::resetControl);
    // The request must be held for at least 1 ms for the device to see it; clearing the detect
    // field then lets the link come up.
    Thd::sleep(comresetMs);
    setReg(AhciReg::sataControl, reg(AhciReg::sataControl) & ~AhciSata::detectMask);
    Deadline const linkDeadline(linkTries * settleStepMs);
    for (uint32_t i = 0; i < linkTries && !linkDeadline.passed(); ++i) {
        Thd::sleep(settleStepMs);
        // A bit test, so it accepts a device that is merely detected (1) as well as an established
        // link (3); isLinkUp below compares the whole field and takes 3 alone.
        if (reg(AhciReg::sataStatus) & AhciSata::detectPresent) {
            clearErrors();
            break;
        }
    }
    // The wait for a signature can last 3 seconds, so it is skipped when the link is down. An
    // empty port then costs about 100 ms in the link loop above.
    if (isLinkUp()) {
        Deadline const signatureDeadline(signatureTries * settleStepMs);
        for (uint32_t i = 0;
             i < signatureTries && !signatureDeadline.passed() && reg(AhciReg::signature) == AhciSata::noSignature; ++i)
            Thd::sleep(settleStepMs);
    }
}

// FIS receive has to run before the command engine starts, since the device's answers need
// somewhere to go.
bool AhciPort::start()
{
    setReg(AhciReg::portCommand, reg(AhciReg::portCommand) | AhciCmd::fisReceive);
    settle(AhciReg::portCommand, AhciCmd::fisRunning, AhciCmd::fisRunning, engineTries);
    setReg(AhciReg::portCommand, reg(AhciReg::portCommand) | AhciCmd::start);
    return settle(AhciReg::portCommand, AhciCmd::listRunning, AhciCmd::listRunning, engineTries);
}

// Stops the command engine and leaves FIS receive on.
bool AhciPort::stop()
{
    setReg(AhciReg::portCommand, reg(AhciReg::portCommand) & ~AhciCmd::start);
    return settle(AhciReg::portCommand, AhciCmd::listRunning, 0, engineTries);
}

void AhciPort::clearErrors()
{
    setReg(AhciReg::sataError, AhciSata::errorsClear);
}

bool AhciPort::isLinkUp()
{
    return (reg(AhciReg::sataStatus) & AhciSata::detectMask) == AhciSata::detectLink;
}

void AhciPort::onInterrupt()
{
    // Masks the causes now pending and leaves the status itself in place, because waitCommand
    // reads it to tell success from failure. A status of 1 gives a mask of 0xFFFFFFFE; run sets
    // the normal mask again for its next command.
    setReg(AhciReg::portInterruptEnable, ~reg(AhciReg::portInterruptStatus));
    if (m_completion)
        m_completion->signal();
}

bool AhciPort::drain(uint32_t milliseconds)
{
    // Taken and not given back: a later run finds the port busy and fails after its wait.
    return m_busy->wait(milliseconds);
}

// Judges by the registers and uses the semaphore just to wake sooner, so a lost interrupt costs
// one 2 ms step. False means time-out, and error is then left as it was.
bool AhciPort::waitCommand(uint32_t milliseconds, bool& error)
{
    Deadline const deadline(milliseconds);
    // Steps that ran out without an interrupt add up to the wait as well.
    uint32_t const steps = milliseconds / waitStepMs + 1;
    uint32_t quietSteps = 0;
    for (;;) {
        AhciRules::Completion const state = AhciRules::completion(reg(AhciReg::commandIssue),
                                                                  reg(AhciReg::portInterruptStatus));
        if (state != AhciRules::Completion::pending) {
            error = state == AhciRules::Completion::failed;
            return true;
        }
        uint32_t const remaining = deadline.remaining();
        if (remaining == 0 || quietSteps == steps)
            return false;
        if (!m_completion->wait(remaining < waitStepMs ? remaining : waitStepMs))
            ++quietSteps;
    }
}

// A physical address of 0 selects the bounce buffer and its size limit; otherwise data moves
// straight to that address and buffer is not used. The two early returns leave results untouched,
// so callers should clear it first, as identifyProbe does.
bool AhciPort::run(uint8_t* regs, uint8_t* buffer, uint32_t physical, uint32_t bytes, bool write, uint8_t* results)
{
    if ((bytes > AhciLayout::bounceBytes && physical == 0) || adapterGone())
        return false;
    if (!m_busy->wait(commandWaitMs))
        return false;
    clearErrors();
    uint32_t address = physical;
    if (physical == 0) {
        address = m_bounce->physicalAddress(0);
        if (write && buffer)
            Mem::copy(buffer, m_bounce->address(0), bytes);
    }
    uint8_t* const control = m_control->address(0);
    uint32_t const entries = AhciRules::fillPrdTable(
        address, bytes, reinterpret_cast<uint32_t*>(control + AhciLayout::prdTable), AhciLayout::prdEntries);
    AhciRules::commandFis(regs, control + AhciLayout::commandTable);
    auto* header = reinterpret_cast<uint32_t*>(control);
    header[0] = AhciRules::headerWord0(entries, write);
    header[1] = 0;
    // Clears the first byte of the received FIS, so an answer left by an earlier command is not
    // taken for this one's.
    control[AhciLayout::d2hFis] = 0;
    // Uses up signals from late interrupts of an earlier command, which would cut the first wait
    // short.
    while (m_completion->wait(0)) {}
    // Old status must go before the command is issued, since waitCommand would read a leftover
    // error as the failure of this command.
    setReg(AhciReg::portInterruptStatus, reg(AhciReg::portInterruptStatus));
    setReg(AhciReg::portInterruptEnable, m_interruptEnable);
    // Bit 0 issues slot 0. This comes last because the adapter may fetch the header, FIS and table
    // at once.
    setReg(AhciReg::commandIssue, 1);

    bool error = false;
    bool const ended = waitCommand(commandWaitMs, error);
    bool const ok = ended && !error;
    // Filled after failures too, so the caller can see the drive's status.
    AhciRules::taskFileFromFis(control + AhciLayout::d2hFis, results);
    // An adapter that is gone has nothing left to recover.
    bool const gone = !ok && m_presence && m_presence->check();
    if (!ok && !gone) {
        // A time-out or an error (QEMU keeps the slot issued after one): start over
        // on a freshly reset link.
        DriverLog::hex(ended ? "AHCI command failed, PxIS " : "AHCI command timed out, PxIS ",
                       reg(AhciReg::portInterruptStatus));
        // reset leaves the command engine off, so start must follow for the next command to run.
        // The interrupt status is cleared in between to drop what the reset raised.
        stop();
        reset();
        setReg(AhciReg::portInterruptStatus, AhciPxIs::all);
        start();
    } else if (ok && physical == 0 && !write && buffer) {
        // Copied out while m_busy is still held, because the next command may overwrite the bounce
        // buffer as soon as it is released.
        Mem::copy(m_bounce->address(0), buffer, bytes);
    }
    m_busy->signal();
    return ok;
}
