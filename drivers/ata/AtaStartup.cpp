/*
 * Brings up one instance of the service, from finding a controller to publishing its disks. run()
 * searches first and asks the host for instance n + 1 only when a function was found, so the chain
 * of instances ends with the first search that comes back empty. setUp() then walks both positions
 * of both channels and passes the protocol of each ATA device to publish(), which turns down
 * devices it can't serve. The controller and the disk services go into Instance, whose references
 * outlive run().
 */
#include "drivers/ata/AtaStartup.h"

#include "drivers/ata/ATABlockdev.h"
#include "drivers/ata/ATACommands.h"
#include "drivers/ata/ATADevice.h"
#include "drivers/common/DriverLog.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Thd.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"

namespace AtaStartup {

namespace {

constexpr uint32_t staggerMs = 500;
constexpr uint8_t massStorage = 0x01;

struct ControllerClass {
    uint8_t subclass;
    char const* found;
};
// The order is the search priority: a subclass further down is tried only when the ones above it
// yielded no function.
constexpr ControllerClass controllerClasses[] = {
    { 0x01, "- found standard IDE controller (0101h)" },
    { 0x80, "- found non-standard IDE controller (0180h)" },
    { 0x04, "- found IDE RAID controller (0104h)" },
};

void logValue(char const* lead, uint32_t value)
{
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        ((out << lead)->hex() << value)->endl();
}

// The first IDE function of the classes in their order that no instance holds yet.
Ref<PCISpace> search()
{
    DriverLog::line("Search PCI IDE controller...");
    for (ControllerClass const& kind : controllerClasses) {
        if (Ref<PCISpace> pci = PCISpace::createByClass(massStorage, kind.subclass)) {
            DriverLog::line(kind.found);
            DriverLog::line("");
            return pci;
        }
    }
    DriverLog::line("- no IDE controller found");
    DriverLog::line("");
    return {};
}

// Every early return leaves the device's slot in instance.disks null, so a null slot means that
// nothing is served at that position.
void publish(Host& host, Instance& instance, Ref<ATAProtocol> const& protocol, uint32_t n, uint32_t c, uint32_t d)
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
    Ref<ATACommandSet> commands = ATACommandSet::forDevice(device);
    Ref<String> name = DriveNames::ideDisk(n, c, d);
    if (!name)
        return;
    Ref<ATABlockdev> disk = new ATABlockdev(name, device, commands);
    DriverLog::line("");
    DriverLog::text("Device: ", disk->info(ATABlockdev::modelInfo));
    DriverLog::text("Serial: ", disk->info(ATABlockdev::serialInfo));
    DriverLog::text("Vendor: ", disk->info(ATABlockdev::vendorInfo));
    // Slots go by position, not by order of discovery: the first device of channel 1 lands in slot
    // 1 * 2 + 0 = 2 even when channel 0 is empty.
    instance.disks[c * devicesPerChannel + d] = host.publish(name, Ref<BlockDevice>(disk));
}

// A null pci is valid here and reaches IDEController as it is; run() lets that happen for instance
// 0 alone.
void setUp(Host& host, Instance& instance, Ref<PCISpace> const& pci, uint32_t n)
{
    DriverLog::line("Setup new IDEController...");
    // Spreads the set-ups of the instances in time: instance 0 starts at once, instance 2 after 2
    // * 500 = 1000 ms.
    Thd::sleep(n * staggerMs);
    instance.controller = new IDEController(pci);
    for (uint32_t c = 0; c < channels; ++c) {
        Ref<IDEChannel> channel = instance.controller->channel(c == 0);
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
                publish(host, instance, protocol, n, c, d);
            } else if (type == DeviceType::packet) {
                logValue("      ATAPI Device ", d);
            }
        }
    }
}

}

bool run(uint32_t n, Host& host, Instance& instance)
{
    Ref<PCISpace> pci = search();
    if (pci) {
        DriverLog::line("Starting next ATA Server...");
        DriverLog::line("");
        // Requested before setUp(), so the next instance needn't wait for this one's delay and
        // device detection. The function found above is already held by pci at this point.
        host.startInstance(n + 1);
    } else if (n != 0) {
        DriverLog::line("Terminating. No more controllers found.");
        return false;
    }
    setUp(host, instance, pci, n);
    return true;
}

}
