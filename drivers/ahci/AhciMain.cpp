// ahci_srv.exe: one process per AHCI adapter. Instance n registers the device node
// "AHCI" + n, claims the next AHCI function, starts instance n + 1 once it has
// one, brings the adapter up, offers the ATA disk of every port and engages the
// node. "SDAHCI" + n switches the adapter off before the machine goes down.
#include "drivers/ahci/AhciDisk.h"
#include "drivers/ahci/AhciHba.h"
#include "drivers/ahci/AhciProtocol.h"
#include "drivers/ata/ATACommands.h"
#include "drivers/ata/ATADevice.h"
#include "drivers/common/DriverLog.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevsvc/DeviceService.h"
#include "platform/osdisks/BlockdevService.h"
#include "platform/osexec/Binary.h"
#include "platform/oslogfile/FileLog.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Chn.h"
#include "runtime/ConMan.h"
#include "runtime/Proc.h"
#include "runtime/ProcInfo.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/StrConv.h"

namespace {

constexpr uint32_t keepAliveMs = 100000;
// Only the application may switch the adapter off.
constexpr char const applicationProgram[] = "korvane.exe";

// Admits only the application to the shutdown port.
class ShutdownGate final : public ConMan {
public:
    bool accept(Ref<Connection> connection) override
    {
        Ref<ProcInfo> info = Proc::info(connection->peerValue());
        // The name is lowered before the comparison, so applicationProgram has to be written in
        // lower case; "Korvane.EXE" matches too. A peer without process information or a name is
        // refused.
        bool const application = info && info->name() && info->name()->toLower()->equals(applicationProgram);
        if (!application)
            DriverLog::hex("Shutdown asked by another process, refused: ", connection->peerValue());
        return application;
    }

    void closed(Ref<Connection>) override {}
};

// Waits on "SDAHCI" + n; a message switches the adapter off.
class ShutdownListener final : public Exec {
public:
    explicit ShutdownListener(Ref<AhciHba> const& hba)
        : m_hba(hba)
    {
    }

    // The channel comes before the thread because run uses m_channel at once. The caller must
    // already hold this object in a Ref, since the thread is given another one made from this.
    bool listen(uint32_t n)
    {
        m_channel = Chn::create(Ref<ConMan>(new ShutdownGate), String::create("SDAHCI")->append(StrConv::str(n)));
        if (!m_channel)
            return false;
        m_thread = Thd::create(Ref<Exec>(this));
        if (!m_thread)
            return false;
        m_thread->start();
        return true;
    }

    void run() override
    {
        while (m_channel->isOpen()) {
            // The arrival of a message is enough; its content is not looked at. shutdown does not
            // return, so a first message ends the loop, while a failed receive leads back to the
            // isOpen test.
            if (m_channel->receive())
                m_hba->shutdown();
        }
    }

private:
    Ref<AhciHba> m_hba;
    Ref<Chn> m_channel;
    Ref<Thd> m_thread;
};

// Holds the references that keep the node, the adapter, the listener and the disks in service. The
// disks are placed by position in the adapter's port list, not by port number, and an entry stays
// empty where nothing is served.
struct Service {
    Ref<DeviceService> node;
    Ref<AhciHba> hba;
    Ref<ShutdownListener> listener;
    Ref<BlockdevService> disks[ahciMaxPorts];
};

// Builds the chain from port through protocol, device and command set to the disk, and publishes
// it under its drive name. Each early return leaves this port's place in disks empty and lets the
// caller go on with the next port.
void serve(Service& service, uint32_t n, uint32_t index, Ref<AhciPort> const& port)
{
    if (port->deviceType() != AhciDeviceType::ata) {
        if (port->deviceType() == AhciDeviceType::atapi)
            DriverLog::hex("- ATAPI device, not served, port ", port->number());
        return;
    }
    Ref<ATAProtocol> protocol = new AhciProtocol(port);
    Ref<ATADevice> device = new ATADevice(protocol);
    if (!device->identified() || !device->isAta()) {
        DriverLog::hex("- no ATA disk, not served, port ", port->number());
        return;
    }
    // Block numbers are 32 bits wide throughout the block-device calls; 2^32 blocks of 512 bytes
    // make 2 TiB.
    if (device->tooLarge()) {
        DriverLog::hex("- capacity beyond 32-bit block numbers, not served, port ", port->number());
        return;
    }
    Ref<ATACommandSet> commands = ATACommandSet::forDevice(device);
    Ref<String> name = DriveNames::ahciDisk(n, index, 0);
    if (!name)
        return;
    DriverLog::text("Serving ", name);
    // The constructor runs its trial reads here, so they are over before the disk is offered to
    // clients.
    Ref<AhciDisk> disk = new AhciDisk(name, device, commands);
    service.disks[index] = BlockdevService::create2(name, Ref<BlockDevice>(disk));
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    uint32_t n = 0;
    // Without an argument this is instance 0, the first of the chain.
    if (Binary::argCount() > 1)
        StrConv::num(Binary::arg(1), &n);
    // Allocated and not freed, so the references in it last as long as the process.
    Service& service = *new Service;
    service.node = DeviceService::create(DriveNames::deviceNode(DriveNames::ahciBus, n));
    StdIO::stdOut(
        FileLog::out(String::create("ahci.")->append(StrConv::str(n))->append(".log"), false, AhciService::logBytes));

    Ref<PCISpace> pci = PCISpace::createByClass(AhciService::massStorageClass, AhciService::sataSubclass);
    if (pci) {
        Ref<String> next = StrConv::str(n + 1);
        // Started before this adapter is brought up, so a slow reset here does not delay the next
        // one. With two adapters, instances 0 and 1 take one each; instance 2 finds none and
        // starts no further instance.
        Binary::create(String::create("ahci_srv.exe"), AhciService::nextInstancePriority, &next, 1);
        service.hba = AhciHba::create(pci);
        // Leaves before the node is engaged, unlike an instance that found no adapter, which still
        // engages its node and stays.
        if (!service.hba)
            Proc::exit(0);
        service.listener = new ShutdownListener(service.hba);
        // A missing shutdown port is logged and does not keep the disks from being served.
        if (!service.listener->listen(n))
            DriverLog::line("No shutdown port");
        for (uint32_t i = 0; i < service.hba->portCount(); ++i) {
            // A port that got no memory is empty here; the index still advances, so the places of
            // later ports do not shift.
            if (Ref<AhciPort> port = service.hba->port(i))
                serve(service, n, i, port);
        }
    }
    // Engaged after the loop, when the disks found have been offered.
    if (service.node)
        service.node->engage();
    // The services live in this process, so the main thread must not return.
    for (;;)
        Thd::sleep(keepAliveMs);
}
