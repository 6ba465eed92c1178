// ata_srv.srv: one process per IDE controller. Instance n registers the device
// node of its bus and number, claims the next IDE function, starts instance n + 1
// once it has one, publishes the ATA disks of its channels and engages the node.
// Instance 0 serves the legacy ports when no PCI IDE function is there.
#include "drivers/ata/ATABlockdev.h"
#include "drivers/ata/ATACommands.h"
#include "drivers/ata/ATADevice.h"
#include "drivers/ata/IDEController.h"
#include "drivers/common/DriverLog.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevsvc/DeviceService.h"
#include "platform/osdisks/BlockdevService.h"
#include "platform/osexec/Binary.h"
#include "platform/oslogfile/FileLog.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Proc.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t ideLogSizeLimit = 0x20000;
constexpr uint32_t nextInstancePriority = 20;
constexpr uint32_t staggerMs = 500;
constexpr uint32_t keepAliveMs = 60000;
constexpr uint8_t massStorage = 0x01;

struct ControllerClass {
    uint8_t subclass;
    char const* found;
};
constexpr ControllerClass controllerClasses[] = {
    { 0x01, "- found standard IDE controller (0101h)" },
    { 0x80, "- found non-standard IDE controller (0180h)" },
    { 0x04, "- found IDE RAID controller (0104h)" },
};

constexpr uint32_t channels = 2;
constexpr uint32_t devicesPerChannel = 2;

struct Service {
    Ref<DeviceService> node;
    Ref<IDEController> controller;
    Ref<BlockdevService> disks[channels * devicesPerChannel];
};

void logValue(char const* lead, uint32_t value)
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        ((out << lead)->hex() << value)->endl();
}

void publish(Service& service, Ref<ATAProtocol> const& protocol, uint32_t n, uint32_t c, uint32_t d)
{
    Ref<ATADevice> device = new ATADevice(protocol);
    if (!device->isAta()) {
        DriverLog::line("      not ATA");
        return;
    }
    if (device->tooLarge()) {
        DriverLog::line("      capacity beyond 32-bit block numbers: not served");
        return;
    }
    Ref<ATACommandSet> commands;
    if (device->lba48())
        commands = new ATACommands48(device);
    else
        commands = new ATACommands28(device);
    Ref<String> name = DriveNames::ideDisk(n, c, d);
    if (!name)
        return;
    Ref<ATABlockdev> disk = new ATABlockdev(name, device, commands);
    DriverLog::line("");
    DriverLog::text("Device: ", disk->info(ATABlockdev::modelInfo));
    DriverLog::text("Serial: ", disk->info(ATABlockdev::serialInfo));
    DriverLog::text("Vendor: ", disk->info(ATABlockdev::vendorInfo));
    service.disks[c * devicesPerChannel + d] = BlockdevService::create2(name, Ref<BlockDevice>(disk));
}

void setUp(Service& service, Ref<PCISpace> const& pci, uint32_t n)
{
    DriverLog::line("Setup new IDEController...");
    Thd::sleep(n * staggerMs);
    if (!pci && n != 0)
        return;
    service.controller = new IDEController(pci);
    for (uint32_t c = 0; c < channels; ++c) {
        Ref<IDEChannel> channel = service.controller->channel(c == 0);
        if (!channel)
            continue;
        logValue("   Channel ", c);
        for (uint32_t d = 0; d < devicesPerChannel; ++d) {
            Ref<ATAProtocol> protocol = channel->protocol(d == 0);
            if (!protocol)
                continue;
            uint32_t const type = channel->deviceType(d == 0);
            if (type == DeviceType::ata) {
                logValue("      ATA Device ", d);
                publish(service, protocol, n, c, d);
            } else if (type == DeviceType::packet) {
                logValue("      ATAPI Device ", d);
            }
        }
    }
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    uint32_t n = 0;
    if (Binary::argCount() > 1)
        StrConv::num(Binary::arg(1), &n);
    StdIO::stdOut(
        FileLog::out(String::create("ide.")->append(StrConv::str(n))->append(".log"), false, ideLogSizeLimit));
    logValue("Starting ATA server ", n);
    DriverLog::line("");

    Service& service = *new Service;
    service.node = DeviceService::create(DriveNames::deviceNode(DriveNames::ideBus, n));

    DriverLog::line("Search PCI IDE controller...");
    Ref<PCISpace> pci;
    for (ControllerClass const& kind : controllerClasses) {
        pci = PCISpace::createByClass(massStorage, kind.subclass);
        if (pci) {
            DriverLog::line(kind.found);
            break;
        }
    }
    if (!pci)
        DriverLog::line("- no IDE controller found");
    DriverLog::line("");

    if (pci) {
        DriverLog::line("Starting next ATA Server...");
        DriverLog::line("");
        Ref<String> next = StrConv::str(n + 1);
        Binary::create(String::create("ata_srv.srv"), nextInstancePriority, &next, 1);
    } else if (n != 0) {
        DriverLog::line("Terminating. No more controllers found.");
        Proc::exit(0);
    }

    setUp(service, pci, n);

    DriverLog::line("Engaging DeviceService...");
    if (service.node)
        service.node->engage();
    DriverLog::line("ATA server up and running.");
    // The disks are served by their services' threads for the life of the system.
    for (;;)
        Thd::sleep(keepAliveMs);
}
