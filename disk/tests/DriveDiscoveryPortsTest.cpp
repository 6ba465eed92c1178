// The drive scan on the system's own disks end to end, over the model of the
// kernel's ports: test threads play the driver services (device nodes registered
// and engaged through osdevsvc, disks published with the block-device service),
// the scan finds them with osdevreg's client and BlockDev::create, and sfdisk, which
// wrote the disks' tables, is the oracle of the partitions the registry lists.

#include "disk/Disk.h"
#include "disk/DriveDiscovery.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/Sfdisk.h"
#include "disk/tests/support/SfdiskRows.h"
#include "disk/tests/support/TestHwPlatform.h"
#include "platform/osdevsvc/DeviceService.h"
#include "platform/osdisks/BlockdevService.h"
#include "platform/osdisks/tests/support/MemoryBlockDevice.h"
#include "runtime/KernelInterface.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"
#include "runtime/textio/MemOutStrm.h"
#include "runtime/textio/StdIO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t diskSectors = 32768;

char const primariesAndLogicals[]
    = "label: dos\nunit: sectors\n"
      "start=2048, size=8192, type=c, bootable\nstart=10240, size=16384, type=f\n"
      "start=12288, size=4096, type=83\nstart=18432, size=4096, type=7\nstart=26624, size=4096, type=82\n";
char const twoPrimaries[]
    = "label: dos\nunit: sectors\nstart=63, size=10000, type=6\nstart=20000, size=12000, type=b\n";
char const onePrimary[] = "label: dos\nunit: sectors\nstart=2048, size=30000, type=7\n";

Ref<String> str(char const* text)
{
    return String::create(text);
}

std::string text(Ref<String> const& value)
{
    std::string result;
    for (uint32_t i = 0; value && i < value->length(); ++i)
        result += value->at(i);
    return result;
}

// The test thread's side of one driver process.
struct Driver {
    Ref<DeviceService> node;
    std::vector<Ref<BlockdevService>> disks;
    std::thread late;
};

class DriveDiscoveryPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel.reset();
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) { block.result = 0; });
        ports = std::make_unique<PortKernel>(kernel);
        TextCatalog::setGlobal(TextCatalog::create(0));
        stdIoStart();
        output = MemOutStrm::create();
        StdIO::stdOut(Ref<OutStrm>(output));
        // 3 s for a node: the ATA service's disks are published by a thread that a
        // loaded machine may not run for a good part of a second.
        record.waitDivisor = 10;
        platform = Ref<TestHwPlatform>(new TestHwPlatform(&record));
    }

    void TearDown() override
    {
        StdIO::stdOut(Ref<OutStrm>());
        for (Driver& driver : drivers) {
            if (driver.late.joinable())
                driver.late.join();
        }
        drivers.clear();
        DriveList::replace(Ref<TList<Ref<Disk>>>());
        TextCatalog::setGlobal(Ref<TextCatalog>());
        ports.reset();
        kernel.reset();
    }

    // A disk image written by sfdisk (no table without a script), as a device.
    Ref<MemoryBlockDevice> disk(char const* script)
    {
        std::string const image = dir.path("disk" + std::to_string(images++) + ".img");
        EXPECT_TRUE(makeImage(image, diskSectors));
        std::string messages;
        if (script) {
            EXPECT_TRUE(sfdiskApply(image, script, &messages)) << messages;
        }
        Ref<MemoryBlockDevice> device = MemoryBlockDevice::create(diskSectors);
        load(image, device);
        imageOf.push_back(image);
        return device;
    }

    static void load(std::string const& image, Ref<MemoryBlockDevice> const& device)
    {
        std::ifstream in(image, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), size_t(diskSectors) * 512);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(device->block(0)));
    }

    static Ref<BlockdevService> publish(char const* name, Ref<MemoryBlockDevice> const& device)
    {
        Ref<BlockdevService> service = BlockdevService::create2(str(name), Ref<BlockDevice>(device));
        EXPECT_TRUE(service) << name;
        return service;
    }

    std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            names.push_back(text(DriveList::disk(i)->name()));
        return names;
    }

    std::vector<std::string> outputLines() const
    {
        std::string const all(static_cast<char const*>(output->data()), output->size());
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = all.find("\r\n"); end != std::string::npos; end = all.find("\r\n", start)) {
            lines.push_back(all.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    FakeKernel& kernel = FakeKernel::start();
    std::unique_ptr<PortKernel> ports;
    Ref<MemOutStrm> output;
    // Outlives the test: the scan thread keeps its platform.
    static HwPlatformRecord record;
    Ref<TestHwPlatform> platform;
    ScratchDir dir;
    int images = 0;
    std::vector<std::string> imageOf;
    std::vector<Driver> drivers;
};

HwPlatformRecord DriveDiscoveryPortsTest::record;

}

TEST_F(DriveDiscoveryPortsTest, TheScanFindsTheDisksOfTheServicesItStarted)
{
    Ref<MemoryBlockDevice> ide0 = disk(primariesAndLogicals);
    Ref<MemoryBlockDevice> ide1 = disk(nullptr);
    Ref<MemoryBlockDevice> scsi = disk(twoPrimaries);
    Ref<MemoryBlockDevice> ahci = disk(onePrimary);
    drivers.reserve(4);
    record.onStart = [&](std::string const& program) {
        drivers.emplace_back();
        Driver& driver = drivers.back();
        if (program == "ata_srv.srv") {
            // Registers its node at once, offers its disks a little later and then
            // engages the node: the scan's wait for it ends there.
            driver.node = DeviceService::create(str("IDE0"));
            driver.late = std::thread([&driver, ide0, ide1] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                driver.disks.push_back(publish("IDE000", ide0));
                driver.disks.push_back(publish("IDE010", ide1));
                driver.node->engage();
            });
        } else if (program == "scsisrv.u320.srv") {
            driver.node = DeviceService::create(str("SCSI0"));
            driver.disks.push_back(publish("SCSI050", scsi));
            driver.node->engage();
        } else if (program == "ahci_srv.exe") {
            // Offers a disk but never engages its node.
            driver.node = DeviceService::create(str("AHCI0"));
            driver.disks.push_back(publish("AHCI000", ahci));
        }
        // The FireWire service finds no controller and registers nothing.
    };

    ASSERT_TRUE(startHardwareThread(Ref<HwScanPlatform>(platform)));
    DriveList::rescan();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "IDE000", "IDE010", "SCSI050", "AHCI000" }));
    EXPECT_EQ(record.nodeResults, (std::vector<bool> { true, true, false }));
    EXPECT_EQ(
        outputLines(),
        (std::vector<std::string> { "Wait for SCSI Services", "SCSI Service wait = true", "Wait for FW Services",
                                    "Wait for AHCI Services", "AHCI Service wait = false", "Wait for EHCI Services",
                                    "Wait for OHCI Services", "Wait for UHCI Services" }));

    // The partitions as sfdisk sees them in the images behind the disks.
    EXPECT_EQ(sfdiskRows(DriveList::disk(0)), sfdiskRows(sfdiskPartitions(imageOf[0])));
    EXPECT_EQ(sfdiskRows(DriveList::disk(2)), sfdiskRows(sfdiskPartitions(imageOf[2])));
    EXPECT_EQ(sfdiskRows(DriveList::disk(3)), sfdiskRows(sfdiskPartitions(imageOf[3])));
    Ref<Disk> blank = DriveList::disk(1);
    ASSERT_EQ(blank->partitionCount(), 1u);
    EXPECT_EQ(blank->partition(0)->entry().type(), 0x31);
    EXPECT_EQ(blank->blockCount(), diskSectors);
    EXPECT_EQ(DriveList::disk(2)->busType(), DiskBus::scsi);
    EXPECT_EQ(DriveList::largestDiskMiB(), 16u);

    // A disk goes, another gets a new table: the next scan shows both changes.
    drivers[1].disks[0]->withdraw();
    std::string messages;
    ASSERT_TRUE(sfdiskApply(imageOf[0], onePrimary, &messages)) << messages;
    load(imageOf[0], ide0);
    Ref<Disk> before = DriveList::disk(0);
    DriveList::rescan();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "IDE000", "IDE010", "AHCI000" }));
    EXPECT_EQ(sfdiskRows(DriveList::disk(0)), sfdiskRows(sfdiskPartitions(imageOf[0])));
    EXPECT_EQ(DriveList::indexOf(before), DriveList::notListed);
    EXPECT_EQ(record.programs.size(), 4u);
}
