// An AHCI port on fake registers, for the recovery QEMU's adapter does not let a
// test provoke at will: a command that ends with a task-file error or never ends
// is followed by a stop, a COMRESET and a start, and the port works again. The
// port's registers are typed in from the AHCI register set as numbers: the fake
// shares no header with the driver.
#include "drivers/ahci/AhciPort.h"
#include "drivers/ata/AtaDefs.h"
#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t windowBase = 0x40000000; // never touched: every access is a kernel call
constexpr uint32_t portBase = 0x100; // port 0

// Port 0 of an adapter with an ATA disk on a live link. A command issued (PxCI
// bit 0) ends at once with a D2H register FIS, with a task-file error, or never.
class FakeAhciPort {
public:
    enum class Mode { normal, taskFileError, hang };

    explicit FakeAhciPort(FakeKernel& kernel)
    {
        m_regs[0x20] = 0x50; // PxTFD: DRDY, DSC
        m_regs[0x24] = 0x101; // PxSIG: ATA
        m_regs[0x28] = 0x123; // PxSSTS: Gen 2, link up
        kernel.answer(KernelCall::registerRead, [this](KernelCallBlock& block) {
            setKernelBlockWord(&block, KernelBlockOffset::hwValue,
                               read(kernelBlockWord(&block, KernelBlockOffset::hwAddress) - windowBase));
            block.result = 1;
        });
        kernel.answer(KernelCall::registerWrite, [this](KernelCallBlock& block) {
            write(kernelBlockWord(&block, KernelBlockOffset::hwAddress) - windowBase,
                  kernelBlockWord(&block, KernelBlockOffset::hwValue));
            block.result = 1;
        });
    }

    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_mode = mode;
    }
    // What the driver did to the port, in order: "stop", "start", "comreset", "clear".
    std::vector<std::string> steps()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_steps;
    }
    void forgetSteps()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_steps.clear();
    }

private:
    uint32_t read(uint32_t offset)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return offset >= portBase ? m_regs[offset - portBase] : 0;
    }

    void write(uint32_t offset, uint32_t value)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (offset < portBase)
            return;
        uint32_t const reg = offset - portBase;
        uint32_t& at = m_regs[reg];
        switch (reg) {
        case 0x10: // PxIS: write 1 to clear
            if (value == 0xFFFFFFFF)
                m_steps.push_back("clear");
            at &= ~value;
            return;
        case 0x18: { // PxCMD: CR follows ST, FR follows FRE
            bool const wasRunning = at & 0x1;
            at = (value & ~0xC000u) | (value & 0x1 ? 0x8000 : 0) | (value & 0x10 ? 0x4000 : 0);
            if (wasRunning && !(value & 0x1)) {
                m_steps.push_back("stop");
                m_regs[0x38] = 0; // PxCI clears with ST
            } else if (!wasRunning && (value & 0x1)) {
                m_steps.push_back("start");
            }
            return;
        }
        case 0x2C: // PxSCTL: DET = 1 is COMRESET, DET = 0 brings the link back
            if ((value & 0xF) == 1) {
                m_steps.push_back("comreset");
                m_regs[0x28] = 0;
                m_regs[0x20] = 0x80;
            } else if ((at & 0xF) == 1) {
                m_regs[0x28] = 0x123;
                m_regs[0x20] = 0x50;
            }
            at = value;
            return;
        case 0x30: // PxSERR: write 1 to clear
            at &= ~value;
            return;
        case 0x38: // PxCI
            if (value & 1)
                issue();
            return;
        default:
            at = value;
        }
    }

    void issue()
    {
        switch (m_mode) {
        case Mode::normal: {
            auto* fis = reinterpret_cast<uint8_t*>(uintptr_t(m_regs[0x08])) + 0x40; // PxFB: the D2H FIS
            fis[0] = 0x34;
            fis[2] = 0x50;
            m_regs[0x10] |= 0x1; // DHRS
            m_regs[0x20] = 0x50;
            return;
        }
        case Mode::taskFileError:
            m_regs[0x10] |= 0x40000000; // TFES; the slot stays issued
            m_regs[0x20] = 0x0451; // ERR, error register 0x04 (aborted)
            m_regs[0x38] = 1;
            return;
        case Mode::hang:
            m_regs[0x20] = 0x80;
            m_regs[0x38] = 1;
            return;
        }
    }

    std::mutex m_lock;
    std::map<uint32_t, uint32_t> m_regs;
    Mode m_mode = Mode::normal;
    std::vector<std::string> m_steps;
};

constexpr uint8_t setFeatures = 0xEF;

TEST(AhciPortRecovery, AFailedOrLostCommandStopsResetsAndStartsThePortWhichWorksAgain)
{
    FakeKernel& kernel = FakeKernel::start();
    kernel.answerTicksFromClock();
    StdIO::stdOut(Debug::out());
    FakeAhciPort fake(kernel);
    Ref<AhciPort> port = AhciPort::create(reinterpret_cast<void*>(uintptr_t(windowBase)), 0, Ref<AdapterPresence>());
    ASSERT_TRUE(port);
    uint8_t regs[AtaReg::count16] = {};
    uint8_t results[AtaReg::count16] = {};
    regs[AtaReg::command] = setFeatures;
    regs[AtaReg::device] = AtaSelect::master;
    ASSERT_TRUE(port->run(regs, nullptr, 0, 0, false, results));

    struct Case {
        FakeAhciPort::Mode mode;
        char const* line;
    };
    Case const cases[] = { { FakeAhciPort::Mode::taskFileError, "AHCI command failed, PxIS " },
                           { FakeAhciPort::Mode::hang, "AHCI command timed out, PxIS " } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        fake.forgetSteps();
        size_t const logStart = kernel.debugText().size();
        fake.setMode(c.mode);
        EXPECT_FALSE(port->run(regs, nullptr, 0, 0, false, results));
        EXPECT_NE(std::string::npos, kernel.debugText().find(c.line, logStart));
        EXPECT_EQ((std::vector<std::string> { "stop", "comreset", "clear", "start" }), fake.steps());

        fake.setMode(FakeAhciPort::Mode::normal);
        EXPECT_TRUE(port->run(regs, nullptr, 0, 0, false, results));
        EXPECT_EQ(0x50, results[AtaReg::status]);
    }
    port = Ref<AhciPort>();
    StdIO::stdOut(Ref<OutStrm>());
    kernel.reset();
}

} // namespace
