// firewire_srv.srv: one process per 1394 OHCI controller. Instance n (argument 1)
// claims the next controller, starts instance n + 1 once it has one, brings the
// controller up, runs its loop and the device manager, which offers an SBP-2
// disk for every logical unit on the bus, and engages the device node "FW" + n.
#include "drivers/firewire/DevMan.h"
#include "drivers/firewire/OhciController.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevsvc/DeviceService.h"
#include "platform/osexec/Binary.h"
#include "platform/oslogfile/FileLog.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Debug.h"
#include "runtime/Proc.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint8_t serialBusClass = 0x0C;
constexpr uint8_t ieee1394Subclass = 0x00;
constexpr uint8_t ohciInterface = 0x10;
constexpr uint32_t nextInstancePriority = 15;
constexpr uint32_t logBytes = 0x20000;
constexpr uint32_t controllerPriority = 16;
constexpr uint32_t controllerStack = 0x4000;
constexpr uint32_t settleMs = 1000;
constexpr uint32_t idleMs = 100000;
constexpr uint32_t instanceArgumentCount = 2;

struct Service {
    Ref<DeviceService> node;
    Ref<OhciController> controller;
    Ref<Thd> controllerThread;
    Ref<DevMan> devices;
};

}

extern "C" int imageMain(void*, unsigned, void*)
{
    StdIO::stdOut(Debug::out());
    uint32_t n = 0;
    if (Binary::argCount() == instanceArgumentCount && !StrConv::num(Binary::arg(1), &n))
        n = 0;
    Ref<PCISpace> pci = PCISpace::createByClass(serialBusClass, ieee1394Subclass, ohciInterface);
    if (!pci)
        Proc::exit(0);
    Ref<String> next = StrConv::str(n + 1);
    Binary::create(String::create("firewire_srv.srv"), nextInstancePriority, &next, 1);
    StdIO::stdOut(FileLog::out(String::create("fw.")->append(StrConv::str(n))->append(".log"), false, logBytes));

    Service& service = *new Service;
    service.node = DeviceService::create(DriveNames::deviceNode(DriveNames::fireWireBus, n));
    service.controller = OhciController::create(n, pci);
    // Without a usable register window the node is never engaged.
    if (service.controller) {
        service.controllerThread = Thd::create(Ref<Exec>(service.controller), controllerPriority, controllerStack,
                                               String::create("Controller Thread"));
        if (service.controllerThread)
            service.controllerThread->start();
        service.devices = DevMan::create(service.controller);
        Thd::sleep(settleMs);
        if (service.node)
            service.node->engage();
    }
    // The disks are served by their threads for the life of the system.
    for (;;)
        Thd::sleep(idleMs);
}
