// ata_srv.srv: one process per IDE controller. Instance n registers the device
// node of its bus and number, then runs the start-up (controller search, next
// instance, disks) and engages the node; an instance with nothing to serve ends.
#include "drivers/ata/AtaStartup.h"
#include "drivers/common/DriverLog.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevsvc/DeviceService.h"
#include "platform/osexec/Binary.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/Proc.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/CharPrinter.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t ideLogSizeLimit = 0x20000;
constexpr uint32_t nextInstancePriority = 20;
constexpr uint32_t keepAliveMs = 60000;

class ProcessHost final : public AtaStartup::Host {
public:
    void startInstance(uint32_t n) override
    {
        Ref<String> argument = StrConv::str(n);
        Binary::create(String::create("ata_srv.srv"), nextInstancePriority, &argument, 1);
    }
    Ref<BlockdevService> publish(Ref<String> const& name, Ref<BlockDevice> const& disk) override
    {
        return BlockdevService::create2(name, disk);
    }
};

struct Service {
    Ref<DeviceService> node;
    ProcessHost host;
    AtaStartup::Instance instance;
};

}

extern "C" int imageMain(void*, unsigned, void*)
{
    uint32_t n = 0;
    if (Binary::argCount() > 1)
        StrConv::num(Binary::arg(1), &n);
    StdIO::stdOut(
        FileLog::out(String::create("ide.")->append(StrConv::str(n))->append(".log"), false, ideLogSizeLimit));
    if (Ref<CharPrinter> out = StdIO::linePrinter())
        ((out << "Starting ATA server ")->hex() << n)->endl();
    DriverLog::line("");

    Service& service = *new Service;
    service.node = DeviceService::create(DriveNames::deviceNode(DriveNames::ideBus, n));
    if (!AtaStartup::run(n, service.host, service.instance))
        Proc::exit(0);

    DriverLog::line("Engaging DeviceService...");
    if (service.node)
        service.node->engage();
    DriverLog::line("ATA server up and running.");
    // The disks are served by their services' threads for the life of the system.
    for (;;)
        Thd::sleep(keepAliveMs);
}
