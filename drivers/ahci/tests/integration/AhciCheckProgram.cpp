// ahcicheck.exe: starts the AHCI service on the simulated machine, waits for its
// device nodes, uses every AHCI disk it offers through the platform's block devices
// (reads, a read past the end, writes in each transfer mode) and at the end asks
// instance 0 to switch its adapter off. The boot test packs it as the application
// (korvane.exe), the only process whose shutdown message the service honours; run
// as ahcicheck.exe with the argument "stranger" it only tries that port.
#include "drivers/ata/tests/integration/AtaCheckDisk.h"
#include "platform/drivenames/DriveNames.h"
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osexec/Binary.h"
#include "runtime/ChnLink.h"
#include "runtime/OutMsg.h"
#include "runtime/Thd.h"
#include "runtime/imagestart/ImageEntry.h"

using namespace AtaCheck;

namespace {

constexpr uint32_t nodeLookMs = 20000;
constexpr uint32_t nodeWaitMs = 120000;
constexpr uint32_t instances = 2; // with one adapter, instance 1 finds none and idles
constexpr uint32_t ports = 6;
constexpr uint32_t pastEndLead = 4;
constexpr uint32_t pastEndCount = 10;
constexpr uint32_t goneTries = 100;
constexpr uint32_t goneStepMs = 100;
constexpr uint32_t linkMs = 5000;
constexpr uint32_t strangerMs = 10000;
constexpr uint32_t strangerPriority = 20;
constexpr char const strangerArgument[] = "stranger";
constexpr uint32_t strangerLinkMs = 1000;

// pattern: the byte pattern of the disk's image (instance * ports + port + 1).
void useDisk(IntegrationCheck& checks, Ref<BlockDev> const& disk, uint32_t pattern, Ref<String> const& name)
{
    HeapBuffer buffer(blockBytes, readCount);
    if (!openDisk(checks, disk, name, buffer))
        return;
    uint32_t const blocks = disk->blockCount();
    checks.check(disk->read(readStart, readCount, buffer.bytes()) == readCount
                     && holds(buffer.bytes(), pattern, readStart, readCount, false),
                 "600 blocks read as the image holds them");
    checks.check(disk->read(blocks - pastEndLead, pastEndCount, buffer.bytes()) == pastEndLead
                     && holds(buffer.bytes(), pattern, blocks - pastEndLead, pastEndLead, false),
                 "a read over the end answers the blocks up to it");
    checks.check(disk->read(blocks, 1, buffer.bytes()) == 0, "no block past the end is read");
    writeInEachMode(checks, disk, pattern, buffer);
}

// Another process than the application asks for the shutdown.
int stranger()
{
    Ref<ChnLink> link = ChnLink::create(String::create("SDAHCI0"), strangerLinkMs, strangerLinkMs);
    if (link)
        link->send(OutMsg::create());
    return 0;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    if (Binary::argCount() > 1 && Binary::arg(1)->equals(strangerArgument))
        return stranger();
    IntegrationCheck checks("ahcicheck");
    checks.check(Binary::create(String::create("ahci_srv.exe")) != 0, "the AHCI service starts");
    Ref<String> firstDisk;
    for (uint32_t n = 0; n < instances; ++n) {
        Ref<DeviceClient> node = DeviceClient::create(DriveNames::deviceNode(DriveNames::ahciBus, n), nodeLookMs);
        checks.check(node && node->wait(nodeWaitMs), "the device node of the instance is engaged");
        for (uint32_t p = 0; p < ports; ++p) {
            Ref<String> name = DriveNames::ahciDisk(n, p, 0);
            Ref<BlockDev> disk = BlockDev::create(name);
            if (!disk) {
                line(String::create(diskLead)->append(name)->append(" absent"));
                continue;
            }
            if (n == 0 && !firstDisk)
                firstDisk = name;
            useDisk(checks, disk, n * ports + p + 1, name);
        }
    }
    if (firstDisk) {
        Ref<String> argument = String::create(strangerArgument);
        checks.check(Binary::create(String::create("ahcicheck.exe"), strangerPriority, &argument, 1) != 0,
                     "another process starts");
        Thd::sleep(strangerMs);
        checks.check(bool(BlockDev::create(firstDisk)), "the service still serves after the other's message");
        Ref<ChnLink> link = ChnLink::create(String::create("SDAHCI0"), linkMs, linkMs);
        checks.check(link && link->send(OutMsg::create()), "the shutdown message is sent");
        bool gone = false;
        for (uint32_t i = 0; i < goneTries && !gone; ++i) {
            Thd::sleep(goneStepMs);
            gone = !BlockDev::create(firstDisk);
        }
        checks.check(gone, "instance 0 ends on its shutdown message");
    }
    return checks.finish();
}
