// The chain of ATA service instances on a fake machine: each instance claims
// one PCI IDE function (by class, in the order standard, non-standard, RAID),
// has the next instance started and publishes the disks of its function's
// channels; an instance that finds none ends, but instance 0 serves the legacy
// ports. The PCI configuration is typed in from the PCI and IDE register sets
// as numbers.
#include "drivers/ata/AtaStartup.h"
#include "drivers/ata/tests/support/FakeIdeBus.h"
#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/StringText.h"
#include "runtime/textio/StdIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// PCI functions with their configuration dwords; a search hands out each one
// once, as the kernel does to different processes.
class FakePci {
public:
    // A function's position in the list is the handle the search returns, and the later calls name
    // the function by it.
    struct Function {
        uint32_t location; // bus << 16 | device << 8 | function
        uint32_t classCode; // class << 16 | subclass << 8 | programming interface
        // Even entries are 8-port command ranges and odd ones 4-port control ranges. The fifth is
        // the bus master's, so 0 there means a function without DMA.
        uint32_t ioBars[5]; // I/O ranges, 0 for none
        uint32_t line;
    };

    // The handlers registered here capture this, so the object must live as long as the driver may
    // still make PCI calls.
    FakePci(FakeKernel& kernel, std::vector<Function> const& functions)
        : m_functions(functions)
        , m_claimed(functions.size())
    {
        for (Function const& function : functions) {
            // 64 dwords are the 256 bytes of a configuration space; a register at byte offset n is
            // in dword n / 4.
            std::vector<uint32_t> config(64);
            config[0] = 0x70108086;
            // The class code fills the upper three bytes above the revision: 0x010105 is stored as
            // 0x01010500.
            config[2] = function.classCode << 8;
            // The base address registers start at dword 4. Bit 0 marks an I/O range, so 0xC000
            // reads as 0xC001, while an unused one must stay 0 without the mark.
            for (uint32_t i = 0; i < 5; ++i)
                config[4 + i] = function.ioBars[i] ? function.ioBars[i] | 1 : 0;
            // The low byte of dword 15 is the interrupt line, the byte above it the pin, where 1
            // is INTA.
            config[15] = 0x0100 | function.line;
            m_config.push_back(config);
        }
        kernel.answer(KernelCall::findPciClass, [this](KernelCallBlock& block) {
            uint32_t const wanted = kernelBlockWord(&block, KernelBlockOffset::hwValue);
            // With a count of 3 the whole class code must match. Otherwise the programming
            // interface is masked out: a search for 0x010100 then also finds 0x010105.
            uint32_t const mask = kernelBlockWord(&block, KernelBlockOffset::hwCount) == 3 ? 0xFFFFFF : 0xFFFF00;
            // Testing and setting a claim happen under one lock, so two searches at once cannot
            // get the same function.
            std::lock_guard<std::mutex> hold(m_lock);
            block.result = 0;
            for (size_t i = 0; i < m_functions.size(); ++i) {
                if (m_claimed[i] || (m_functions[i].classCode & mask) != (wanted & mask))
                    continue;
                // A claim is never given back. This is what makes the next instance pass over the
                // function and go on to another one.
                m_claimed[i] = true;
                setKernelBlockWord(&block, KernelBlockOffset::hwFunction, uint32_t(i));
                block.result = 1;
                return;
            }
        });
        kernel.answer(KernelCall::pciFunctionInfo, [this](KernelCallBlock& block) {
            uint32_t const index = kernelBlockWord(&block, KernelBlockOffset::hwFunction);
            std::lock_guard<std::mutex> hold(m_lock);
            block.result = 0;
            if (index >= m_functions.size())
                return;
            Function const& function = m_functions[index];
            KernelPciFunction record = {};
            record.location = function.location;
            record.ids = m_config[index][0];
            record.classCode = function.classCode;
            for (uint32_t i = 0; i < 5; ++i) {
                record.barBase[i] = function.ioBars[i];
                // Sizes follow the position: 8 ports for an even entry, 4 for an odd one, and 0
                // where there is no range.
                record.barSize[i] = function.ioBars[i] ? (i % 2 ? 4 : 8) : 0;
                record.barKind[i] = function.ioBars[i] ? 1 : 0;
            }
            record.interruptLine = function.line;
            std::memcpy(block.transferBuffer, &record, sizeof record);
            block.result = 1;
        });
        kernel.answer(KernelCall::pciConfigRead, [this](KernelCallBlock& block) {
            uint32_t const index = kernelBlockWord(&block, KernelBlockOffset::hwFunction);
            uint32_t const offset = kernelBlockWord(&block, KernelBlockOffset::hwOffset);
            std::lock_guard<std::mutex> hold(m_lock);
            bool const ok = index < m_config.size() && offset < 256;
            // A read outside the space gives all ones, as a PCI bus does when nothing responds,
            // besides the failed result.
            setKernelBlockWord(&block, KernelBlockOffset::hwValue, ok ? m_config[index][offset / 4] : 0xFFFFFFFF);
            block.result = ok ? 1 : 0;
        });
        kernel.answer(KernelCall::pciConfigWrite, [this](KernelCallBlock& block) {
            uint32_t const index = kernelBlockWord(&block, KernelBlockOffset::hwFunction);
            uint32_t const offset = kernelBlockWord(&block, KernelBlockOffset::hwOffset);
            uint32_t const value = kernelBlockWord(&block, KernelBlockOffset::hwValue);
            std::lock_guard<std::mutex> hold(m_lock);
            block.result = 0;
            if (index >= m_config.size())
                return;
            // Writable: the command register and the interrupt line; the
            // programming interface is fixed.
            if (offset == 0x04)
                m_config[index][1] = (m_config[index][1] & 0xFFFF0000) | (value & 0xFFFF);
            else if (offset == 0x3C)
                m_config[index][15] = (m_config[index][15] & ~0xFFu) | (value & 0xFF);
            // A write to another register also succeeds but changes nothing, so the driver learns
            // that a bit is fixed only by reading it back.
            block.result = 1;
        });
    }

private:
    std::mutex m_lock;
    std::vector<Function> m_functions;
    std::vector<bool> m_claimed;
    std::vector<std::vector<uint32_t>> m_config;
};

// The system around an instance: the instances it starts and the disks it publishes.
class RecordingHost final : public AtaStartup::Host {
public:
    // Nothing is started here: the number is noted, and the test itself runs the next instance.
    void startInstance(uint32_t n) override { started.push_back(n); }
    Ref<BlockdevService> publish(Ref<String> const& name, Ref<BlockDevice> const& disk) override
    {
        // A call without a disk leaves no name, so the list holds only the disks really offered.
        // The caller gets an empty reference in either case.
        if (disk)
            published.push_back(textOf(name));
        return {};
    }
    std::vector<uint32_t> started;
    std::vector<std::string> published;
};

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

struct AtaStartup_ : ::testing::Test {
    FakeKernel& kernel = FakeKernel::start();
    // Members are initialised in order, so kernel is ready here. The comma expression sets up the
    // tick answer and then sends standard output to the debug text, from which run() cuts the log;
    // the value itself has no use.
    bool logging = (kernel.answerTicksFromClock(), StdIO::stdOut(Debug::out()), true);

    void TearDown() override
    {
        // Standard output outlives the test, so its stream onto the fake kernel is released before
        // the kernel is reset.
        StdIO::stdOut(Ref<OutStrm>());
        kernel.reset();
    }

    struct Run {
        bool serves;
        RecordingHost host;
        Ranges reserved;
        std::string log;
    };

    // Instance n, on what an earlier instance left.
    Run run(uint32_t n, FakeIdeBus& bus, AtaStartup::Instance& instance)
    {
        // The bus and the debug text are shared by all runs of a test. Clearing the records and
        // noting the text's length leaves in the result only what this instance did.
        bus.clearRecords();
        size_t const logStart = kernel.debugText().size();
        Run result;
        result.serves = AtaStartup::run(n, result.host, instance);
        result.reserved = bus.reserved();
        result.log = kernel.debugText().substr(logStart);
        return result;
    }
};

bool has(std::string const& log, char const* text)
{
    return log.find(text) != std::string::npos;
}

TEST_F(AtaStartup_, TwoPciFunctionsMakeAChainOfTwoInstancesAndTheThirdEnds)
{
    // The non-standard function comes first on the bus; the standard one is
    // searched first. Both channels native, no bus master.
    FakePci pci(kernel,
                {
                    { 0x000200, 0x018000, { 0xC100, 0xC10C, 0xC110, 0xC11C, 0 }, 11 },
                    { 0x000100, 0x010105, { 0xC000, 0xC00C, 0xC010, 0xC01C, 0 }, 10 },
                });
    // Each control port is the base of the control range plus 2: 0xC00C gives 0xC00E. The last two
    // values say whether a master and a slave are present.
    FakeIdeBus bus(kernel,
                   {
                       { 0xC000, 0xC00E, 10, true, false },
                       { 0xC010, 0xC01E, 10, true, false },
                       { 0xC100, 0xC10E, 11, true, true },
                       { 0xC110, 0xC11E, 11, false, false },
                   });
    // The instances stay alive to the end of the test, so an earlier one still holds its
    // controller while the next one runs.
    AtaStartup::Instance instances[3];

    Run const first = run(0, bus, instances[0]);
    EXPECT_TRUE(first.serves);
    EXPECT_TRUE(has(first.log, "- found standard IDE controller (0101h)"));
    EXPECT_EQ(std::vector<uint32_t> { 1 }, first.host.started);
    // Of the four ports in a control range only the one at offset 2 is reserved, hence a size of
    // 1.
    EXPECT_EQ((Ranges { { 0xC000, 8 }, { 0xC00E, 1 }, { 0xC010, 8 }, { 0xC01E, 1 } }), first.reserved);
    // The digits are instance, channel and device: IDE010 is the master on the second channel of
    // instance 0.
    EXPECT_EQ((std::vector<std::string> { "IDE000", "IDE010" }), first.host.published);

    Run const second = run(1, bus, instances[1]);
    EXPECT_TRUE(second.serves);
    EXPECT_TRUE(has(second.log, "- found non-standard IDE controller (0180h)"));
    EXPECT_EQ(std::vector<uint32_t> { 2 }, second.host.started);
    // The second channel has no disk, yet its ports are listed: they must be reserved before the
    // channel can be probed.
    EXPECT_EQ((Ranges { { 0xC100, 8 }, { 0xC10E, 1 }, { 0xC110, 8 }, { 0xC11E, 1 } }), second.reserved);
    EXPECT_EQ((std::vector<std::string> { "IDE100", "IDE101" }), second.host.published);

    // Both functions are claimed by now, so the search fails for each class and this instance must
    // neither start another nor touch a port.
    Run const third = run(2, bus, instances[2]);
    EXPECT_FALSE(third.serves);
    EXPECT_TRUE(has(third.log, "- no IDE controller found"));
    EXPECT_TRUE(has(third.log, "Terminating. No more controllers found."));
    EXPECT_TRUE(third.host.started.empty());
    EXPECT_TRUE(third.reserved.empty());
    EXPECT_TRUE(third.host.published.empty());
    EXPECT_FALSE(instances[2].controller);
}

TEST_F(AtaStartup_, WithoutAPciFunctionTheFirstInstanceServesTheLegacyPortsAndStartsNoOther)
{
    FakePci pci(kernel, {});
    FakeIdeBus bus(kernel);
    AtaStartup::Instance instance;

    Run const only = run(0, bus, instance);
    // The same failed search that ends instance 2 above lets instance 0 go on, as it alone falls
    // back to the legacy ports.
    EXPECT_TRUE(only.serves);
    EXPECT_TRUE(has(only.log, "- no IDE controller found"));
    EXPECT_FALSE(has(only.log, "Terminating."));
    EXPECT_TRUE(only.host.started.empty());
    // The secondary ports are probed too, but only the primary channel yields a disk.
    EXPECT_EQ((Ranges { { 0x1F0, 8 }, { 0x3F6, 1 }, { 0x170, 8 }, { 0x376, 1 } }), only.reserved);
    EXPECT_EQ(std::vector<std::string> { "IDE000" }, only.host.published) << only.log;
}

} // namespace
