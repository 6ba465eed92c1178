#include "disk/HwScanExec.h"

#include "disk/Disk.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevreg/DeviceClient.h"
#include "runtime/Sys.h"
#include "runtime/services/Hosting.h"
#include "runtime/textio/StdIO.h"

namespace {

constexpr uint32_t nodeInstances = 16;

// Pauses of the start: after the ATA service was started, after the others were,
// and before the first scan.
constexpr uint32_t ataStartMs = 5000;
constexpr uint32_t servicesStartMs = 3000;
constexpr uint32_t firstScanMs = 2000;

// The device nodes waited for after the services were started, with the word the
// log lines name them by.
struct NodeGroup {
    char const* bus;
    char const* label;
};

constexpr NodeGroup reportedGroups[] = {
    { DriveNames::scsiBus, "SCSI" }, { DriveNames::fireWireBus, "FW" }, { DriveNames::ahciBus, "AHCI" },
    { DriveNames::ehciBus, "EHCI" }, { DriveNames::ohciBus, "OHCI" },   { DriveNames::uhciBus, "UHCI" },
};

}

HwScanExec::HwScanExec(Ref<HwScanPlatform> const& platform, Ref<DriveList::ScanSignals> const& signals)
    : m_platform(platform)
    , m_signals(signals)
{
}

void HwScanExec::run()
{
    if (!isHosted())
        startServices();
    pause(firstScanMs);
    for (;;) {
        DriveList::waitForRescanRequest(*m_signals);
        scanDrives();
        DriveList::afterScan();
        DriveList::finishScan(*m_signals);
    }
}

void HwScanExec::startServices()
{
    uint32_t const flags = Sys::info(SysInfo::bootFlags);
    if (!(flags & noAta)) {
        m_platform->startProgram(String::create("ata_srv.srv"));
        pause(ataStartMs);
        waitForNodes(DriveNames::ideBus, nullptr);
    }
    if (!(flags & noScsi))
        m_platform->startProgram(String::create("scsisrv.u320.srv"));
    if (!(flags & noFireWire))
        m_platform->startProgram(String::create("firewire_srv.srv"));
    if (!(flags & noAhci))
        m_platform->startProgram(String::create("ahci_srv.exe"));
    pause(servicesStartMs);
    for (NodeGroup const& group : reportedGroups)
        waitForNodes(group.bus, group.label);
}

void HwScanExec::waitForNodes(char const* bus, char const* label)
{
    Ref<CharPrinter> out = label ? StdIO::linePrinter() : Ref<CharPrinter>();
    if (out)
        (out << "Wait for " << label << " Services")->endl();
    for (uint32_t n = 0; n < nodeInstances; ++n) {
        // Looked for once: a node that is not registered costs no wait, nor
        // does any once the hardware is gone.
        if (m_platform->hardwareGone())
            return;
        Ref<DeviceClient> node = DeviceClient::create(DriveNames::deviceNode(bus, n), 0);
        if (!node)
            continue;
        bool const engaged = m_platform->waitForNode(node, nodeWaitMs);
        if (out)
            (out << label << " Service wait = " << engaged)->endl();
    }
}

void HwScanExec::pause(uint32_t milliseconds)
{
    if (!m_platform->hardwareGone())
        m_platform->sleep(milliseconds);
}

void HwScanExec::scanDrives()
{
    DriveList::beginScan();
    if (isHosted()) {
        m_platform->restartHostDrives();
        for (uint32_t n = 0; n < DriveNames::hostPhysicalDiskCount; ++n)
            DriveList::appendHostDisk(Disk::create(DriveNames::hostPhysicalDisk(n)));
        for (uint32_t n = 0; n < DriveNames::hostVolumeCount; ++n)
            DriveList::appendHostVolume(Disk::create(DriveNames::hostVolume(n)));
        return;
    }
    uint32_t const names = DriveNames::nativeScanCount();
    for (uint32_t i = 0; i < names; ++i) {
        Ref<Disk> drive = Disk::create(DriveNames::nativeScanName(i));
        if (!drive)
            continue;
        DriveList::append(drive);
        // Every option the drive offers, and the scanned mark cleared.
        drive->setFlags(drive->flagMask() & ~BlockDevFlags::scanned);
    }
}
