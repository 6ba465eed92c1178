/*
 * Builds the channels of one IDE controller, all within the constructor. Without a PCI function it
 * takes the fixed legacy plan; with one it gathers class code, base addresses and interrupt line,
 * lets AtaRules::planController decide, then writes the chosen mode back and creates bus master
 * and channels from that plan. A function whose header cannot be created yields no channels.
 * Either way, a channel that could not reserve its ports is dropped at the end, leaving an empty
 * reference.
 */
#include "drivers/ata/IDEController.h"

#include "drivers/ata/AtaDefs.h"
#include "drivers/ata/AtaRules.h"
#include "drivers/common/DriverLog.h"
#include "platform/ospci/PCIHeader.h"

namespace {

constexpr uint8_t allOnes = 0xFF;
constexpr uint32_t interruptLineOffset = 0x3C;
constexpr uint32_t interruptLineMask = 0xFF;
constexpr uint32_t ranges = 5;

class Log final : public AtaRules::PlanLog {
public:
    void line(char const* text) override { DriverLog::line(text); }
};

// The interrupt line register, written through its configuration dword.
void writeInterruptLine(Ref<PCISpace> const& pci, uint8_t line)
{
    uint32_t const dword = pci->readConfig32(interruptLineOffset);
    // The other three bytes of this dword are separate registers, so they are written back as
    // read.
    pci->writeConfig32(interruptLineOffset, (dword & ~interruptLineMask) | line);
}

uint8_t readInterruptLine(Ref<PCISpace> const& pci)
{
    return uint8_t(pci->readConfig32(interruptLineOffset) & interruptLineMask);
}

}

IDEController::IDEController(Ref<PCISpace> const& pci)
{
    if (!pci) {
        for (uint32_t c = 0; c < 2; ++c) {
            AtaRules::ChannelPlan const plan = AtaRules::legacyChannel(c);
            m_channel[c] = new IDEChannel(plan.base, uint16_t(plan.controlBase + AtaLegacy::controlRegister), plan.irq,
                                          Ref<DMAChannel>(), false, Ref<PCISpace>());
        }
    } else if (Ref<PCIHeader> header = PCIHeader::create(pci)) {
        header->setCommand(uint16_t(header->command() | PCIHeader::commandIo | PCIHeader::commandMemory
                                    | PCIHeader::commandBusMaster));
        AtaRules::IdeFunction function = {};
        function.classCode = header->classCode();
        for (uint32_t i = 0; i < ranges; ++i) {
            function.barBase[i] = header->barBase(i);
            function.barIo[i] = header->barKind(i) == PCIHeader::barIo;
        }
        DriverLog::hex("Vendor ID     : ", header->vendorId());
        DriverLog::hex("Device ID     : ", header->deviceId());
        DriverLog::hex("Classcode     : ", function.classCode);
        DriverLog::hex("Channel 0 Data: ", function.barBase[0]);
        DriverLog::hex("Channel 0 Ctrl: ", function.barBase[1]);
        DriverLog::hex("Channel 1 Data: ", function.barBase[2]);
        DriverLog::hex("Channel 1 Ctrl: ", function.barBase[3]);
        // Read before the probe below overwrites the register: the plan needs the original line,
        // and it is put back afterwards.
        uint8_t const savedLine = readInterruptLine(pci);
        writeInterruptLine(pci, allOnes);
        // Writing all ones and reading back shows which mode bits the function accepts; the plan
        // works from that answer, and its own choice replaces the probe value further down.
        header->setProgrammingInterface(allOnes);
        function.programmingInterface = header->programmingInterface();
        function.interruptLine = savedLine;
        Log log;
        AtaRules::ControllerPlan const plan = AtaRules::planController(function, log);
        if (plan.busMaster) {
            DriverLog::hex("DMA Busmaster : ", plan.busMasterBase);
            m_dmaController = new DMAController(plan.busMasterBase);
        }
        DriverLog::hex("Controller IRQ: ", savedLine);
        writeInterruptLine(pci, savedLine);
        DriverLog::line("");
        header->setProgrammingInterface(plan.programmingInterface);
        DriverLog::hex("- PI = ", plan.programmingInterface);
        for (uint32_t c = 0; c < 2; ++c) {
            AtaRules::ChannelPlan const& channel = plan.channel[c];
            if (!channel.enabled)
                continue;
            Ref<DMAChannel> dma = m_dmaController ? m_dmaController->channel(c == 0) : Ref<DMAChannel>();
            // The plan's native flag is passed as irqShared: a native channel uses the PCI
            // interrupt line, which other functions may share.
            m_channel[c] = new IDEChannel(channel.base, uint16_t(channel.controlBase + AtaLegacy::controlRegister),
                                          channel.irq, dma, channel.native, pci);
        }
    }
    for (uint32_t c = 0; c < 2; ++c) {
        if (m_channel[c] && !m_channel[c]->isUsable())
            m_channel[c] = Ref<IDEChannel>();
    }
}
