// The "HW Thread": the start of the driver services and the waits for their device
// nodes on the system's own disks, and the scans that fill the drive registry, on
// the system's own disks (drives the tests offer by name, device nodes registered
// by test threads) and under the host. Time is the test platform's: its pauses
// are only noted, and a wait for a device node lasts a hundredth of the time asked
// (a node that is engaged still answers through a message round trip, which a loaded
// emulator can stretch past 30 ms).

#include "disk/DriveDiscovery.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/HwScanPlatform.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/TableBuilder.h"
#include "disk/tests/support/TestHwPlatform.h"
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osdevsvc/DeviceService.h"
#include "runtime/KernelInterface.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"
#include "runtime/textio/MemOutStrm.h"
#include "runtime/textio/StdIO.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each test sets the boot flags or the hosted switch, offers nodes and drives, starts the scan
// thread and compares what the platform recorded, what was printed and what DriveList holds. The
// thread asks the fake kernel for its settings, so they must be set before it starts. Reading
// DriveList::count() after a rescan blocks until the scan ends, and the tests rely on this before
// they look at a record. The mask joins the four bits that EachBusCanBeSwitchedOffAlone tries one
// by one.
constexpr uint32_t allBusesOff = 0x10 | 0x20 | 0x200 | 0x800;

class DriveDiscoveryTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        FakeKernel& kernel = FakeKernel::start();
        // The answer reads the members at each call, so a test can change them after SetUp. They
        // are atomic because the calls come from the scan thread too. Number 40 asks whether the
        // host is there, number 11 asks for the boot flags, and the rest answer 0.
        kernel.answer(KernelCall::sysInfo, [this](KernelCallBlock& block) {
            uint32_t const number = block.sysArgs[0];
            block.result = number == 40 ? uint32_t(hosted.load()) : number == 11 ? bootFlags.load() : 0;
        });
        ports = std::make_unique<PortKernel>(kernel);
        stdIoStart();
        output = MemOutStrm::create();
        StdIO::stdOut(Ref<OutStrm>(output));
        newPlatform();
    }

    // Gives the next thread a fresh record. Earlier records stay in the vector because the
    // platforms of threads already started still point to them; each is allocated on its own, so
    // growth of the vector does not move it.
    void newPlatform()
    {
        records.push_back(std::make_unique<HwPlatformRecord>());
        record = records.back().get();
        platform = Ref<TestHwPlatform>(new TestHwPlatform(record));
    }

    // Undoes SetUp backwards: the nodes are released while the port kernel they were registered
    // with still exists, and the base class cleans up last.
    void TearDown() override
    {
        StdIO::stdOut(Ref<OutStrm>());
        nodes.clear();
        ports.reset();
        DiskTest::TearDown();
    }

    // A driver's device node, engaged or not.
    void registerNode(char const* name, bool engaged)
    {
        Ref<DeviceService> node = DeviceService::create(str(name));
        ASSERT_TRUE(node) << name;
        if (engaged)
            node->engage();
        // The reference held here keeps the node until TearDown. A node left unengaged makes the
        // scan's wait run out and yield false.
        nodes.push_back(node);
    }

    // A drive offered under the name; with a type, one partition of it at 63.
    static Ref<MemoryBlockDev> offer(char const* name, uint32_t blocks, uint8_t type = 0, uint32_t count = 2048)
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(blocks);
        // Type 0 leaves the drive without a partition table; the scan then lists a single
        // partition of type 0x31 for it, as IDE011 shows below.
        if (type) {
            putEntry(*memory, 0, 0, rawEntry(type, 63, count));
            sign(*memory, 0);
        }
        registerTestDevice(name, memory);
        return memory;
    }

    // Starts the thread, asks for a scan and waits for it.
    void startAndScan()
    {
        ASSERT_TRUE(startHardwareThread(Ref<HwScanPlatform>(platform)));
        EXPECT_TRUE(DriveList::isReady());
        DriveList::rescan();
        // Called only for its wait: once it returns, the scan is over and the record and output
        // can be compared.
        DriveList::count();
    }

    static std::vector<std::string> listedNames()
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            names.push_back(toStd(DriveList::disk(i)->name()));
        return names;
    }

    // Splits at CR LF and leaves out a last piece without a line end: "a\r\nb" would give just
    // "a".
    std::vector<std::string> outputLines() const
    {
        std::string const text(static_cast<char const*>(output->data()), output->size());
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    std::atomic<bool> hosted { false };
    std::atomic<uint32_t> bootFlags { 0 };
    std::unique_ptr<PortKernel> ports;
    Ref<MemOutStrm> output;
    std::vector<std::unique_ptr<HwPlatformRecord>> records;
    HwPlatformRecord* record = nullptr;
    Ref<TestHwPlatform> platform;
    std::vector<Ref<DeviceService>> nodes;
};

}

TEST_F(DriveDiscoveryTest, StartsTheServicesWaitsForTheirNodesAndListsTheirDisks)
{
    registerNode("IDE0", true);
    registerNode("IDE1", false);
    registerNode("SCSI0", false);
    // The number in a node's name need not be 0: FW2 and AHCI1 are found although no lower node of
    // their bus exists.
    registerNode("FW2", true);
    registerNode("AHCI1", true);
    Ref<MemoryBlockDev> ide = offer("IDE000", 4096, 0x07);
    offer("IDE011", 2048);
    offer("IDE001", 0); // no blocks: not listed
    offer("IDE020", 2048); // no such channel
    offer("SCSI050", 2048);
    offer("SCSI051", 2048); // only unit 0 is looked for
    offer("FW0BD1", 2048);
    offer("AHCI020", 2048);
    offer("USBEHCI0BD12", 2048);
    // Both numbers in the name are hexadecimal, so this one takes the controller digit to F and
    // the drive number to FF.
    offer("USBUHCIFBDFF", 2048);

    Clock::time_point const start = Clock::now();
    startAndScan();
    // Two nodes that are never engaged cost a platform wait each (300 ms here).
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 20);

    EXPECT_EQ(record->programs,
              (std::vector<std::string> { "ata_srv.srv", "scsisrv.u320.srv", "firewire_srv.srv", "ahci_srv.exe" }));
    EXPECT_EQ(record->sleeps, (std::vector<uint32_t> { 5000, 3000, 2000 }));
    // Only the nodes that exist are waited for, each at most 30000 ms.
    EXPECT_EQ(record->nodeWaits, std::vector<uint32_t>(5, 30000));
    // In the order of the waits: IDE0, IDE1, SCSI0, FW2, AHCI1.
    EXPECT_EQ(record->nodeResults, (std::vector<bool> { true, false, false, true, true }));
    // A result line appears only for a bus with a node, so the three USB kinds print just their
    // first line. The waits for IDE0 and IDE1 print nothing.
    EXPECT_EQ(
        outputLines(),
        (std::vector<std::string> { "Wait for SCSI Services", "SCSI Service wait = false", "Wait for FW Services",
                                    "FW Service wait = true", "Wait for AHCI Services", "AHCI Service wait = true",
                                    "Wait for EHCI Services", "Wait for OHCI Services", "Wait for UHCI Services" }));
    EXPECT_EQ(record->hostRestarts, 0);

    EXPECT_EQ(listedNames(),
              (std::vector<std::string> { "IDE000", "IDE011", "SCSI050", "FW0BD1", "AHCI020", "USBEHCI0BD12",
                                          "USBUHCIFBDFF" }));
    EXPECT_EQ(DriveList::hostDiskCount(), 0u);
    Ref<Disk> first = DriveList::disk(0);
    ASSERT_GE(first->partitionCount(), 1u);
    EXPECT_EQ(first->partition(0)->entry().type(), 0x07);
    EXPECT_EQ(first->partition(0)->blockCount(), 2048u);
    EXPECT_EQ(DriveList::disk(1)->partition(0)->entry().type(), 0x31);
    EXPECT_EQ(DriveList::disk(4)->busType(), DiskBus::ahci);
    // Every option the drive offers, the scanned mark cleared.
    ASSERT_FALSE(ide->flagWrites().empty());
    EXPECT_EQ(ide->flagWrites().back(), ide->flagMask() & ~0x1000000u);
}

TEST_F(DriveDiscoveryTest, BootFlagsKeepTheServicesFromStartingButNotTheWaits)
{
    bootFlags = allBusesOff;
    registerNode("IDE0", false);
    registerNode("SCSI0", true);
    registerNode("USBOHCI5", false);
    offer("SCSI000", 100);

    startAndScan();
    EXPECT_TRUE(record->programs.empty());
    // The pause of 5000 ms noted in the test above is missing when no service was started; the
    // other two remain.
    EXPECT_EQ(record->sleeps, (std::vector<uint32_t> { 3000, 2000 }));
    // Three nodes are registered but only two waits are noted. They are those for SCSI0 and
    // USBOHCI5, whose results are printed; IDE0 adds none here.
    EXPECT_EQ(record->nodeWaits, (std::vector<uint32_t> { 30000, 30000 }));
    std::vector<std::string> const lines = outputLines();
    // Six "Wait for" lines and two results. The SCSI result follows its line at index 1, which
    // moves the OHCI line to index 5 and its result to 6.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "SCSI Service wait = true");
    EXPECT_EQ(lines[6], "OHCI Service wait = false");
    EXPECT_EQ(listedNames(), std::vector<std::string> { "SCSI000" });
}

TEST_F(DriveDiscoveryTest, OnceTheHardwareIsGoneNothingIsWaitedForAndTheScanStillRuns)
{
    registerNode("IDE0", true);
    registerNode("SCSI0", false);
    registerNode("AHCI1", false);
    offer("IDE000", 2048);
    // The machine's hardware goes while the services are being started.
    record->onStart = [&](std::string const& program) {
        if (program == "firewire_srv.srv") {
            // Since the record's mutex is taken here, the platform has to call onStart without
            // holding it, or the scan thread would block on itself.
            std::lock_guard<std::mutex> guard(record->mutex);
            record->hardwareGone = true;
        }
    };

    startAndScan();
    EXPECT_EQ(record->programs,
              (std::vector<std::string> { "ata_srv.srv", "scsisrv.u320.srv", "firewire_srv.srv", "ahci_srv.exe" }));
    // The service after FireWire is still started and the pause of 5000 ms still made, but the
    // later pauses of 3000 and 2000 ms are dropped.
    EXPECT_EQ(record->sleeps, std::vector<uint32_t> { 5000 });
    // Only the first wait is made, that for IDE0. SCSI0 and AHCI1 exist but are passed over, so no
    // result lines are printed for them.
    EXPECT_EQ(record->nodeWaits, std::vector<uint32_t> { 30000 });
    EXPECT_EQ(
        outputLines(),
        (std::vector<std::string> { "Wait for SCSI Services", "Wait for FW Services", "Wait for AHCI Services",
                                    "Wait for EHCI Services", "Wait for OHCI Services", "Wait for UHCI Services" }));
    EXPECT_EQ(listedNames(), std::vector<std::string> { "IDE000" });
}

TEST_F(DriveDiscoveryTest, EachBusCanBeSwitchedOffAlone)
{
    // Each row gives one bit and the three services that must still start: 0x10 leaves out ATA,
    // 0x20 SCSI, 0x200 AHCI and 0x800 FireWire.
    struct Case {
        uint32_t flags;
        std::vector<std::string> programs;
    } const cases[] = {
        { 0x10, { "scsisrv.u320.srv", "firewire_srv.srv", "ahci_srv.exe" } },
        { 0x20, { "ata_srv.srv", "firewire_srv.srv", "ahci_srv.exe" } },
        { 0x200, { "ata_srv.srv", "scsisrv.u320.srv", "firewire_srv.srv" } },
        { 0x800, { "ata_srv.srv", "scsisrv.u320.srv", "ahci_srv.exe" } },
    };
    for (Case const& c : cases) {
        // Without a new record, the programs of the earlier cases would be counted in this one.
        newPlatform();
        bootFlags = c.flags;
        startAndScan();
        EXPECT_EQ(record->programs, c.programs) << c.flags;
    }
}

TEST_F(DriveDiscoveryTest, ARescanShowsTheDrivesAsTheyAreNow)
{
    bootFlags = allBusesOff;
    Ref<MemoryBlockDev> changing = offer("IDE000", 8192, 0x07, 2048);
    offer("SCSI050", 4096, 0x0C);
    startAndScan();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "IDE000", "SCSI050" }));
    Ref<Disk> before = DriveList::disk(0);

    // A drive goes, one comes, and the other gets a new table.
    clearTestDevices();
    // The same memory comes back under its old name, so the name alone cannot tell the scan that
    // its table has changed.
    registerTestDevice("IDE000", changing);
    // Only the entry is overwritten; the signature that offer() wrote stays valid. The new
    // partition ends at 63 + 4096 = 4159, within the 8192 blocks.
    putEntry(*changing, 0, 0, rawEntry(0x42, 63, 4096));
    offer("AHCI000", 4096);
    DriveList::rescan();
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "IDE000", "AHCI000" }));
    Ref<Disk> after = DriveList::disk(0);
    EXPECT_NE(after, before);
    EXPECT_EQ(DriveList::indexOf(before), DriveList::notListed);
    EXPECT_EQ(after->partition(0)->entry().type(), 0x42);
    EXPECT_EQ(after->partition(0)->blockCount(), 4096u);
    EXPECT_TRUE(after->isDynamic());
    // The old Disk keeps the partitions it read, although the drive below it now holds another
    // table.
    EXPECT_EQ(before->partition(0)->entry().type(), 0x07);
    // Still the pauses of the first scan alone: a rescan does not pause again.
    EXPECT_EQ(record->sleeps, (std::vector<uint32_t> { 3000, 2000 }));
}

TEST_F(DriveDiscoveryTest, UnderTheHostTheHostsDrivesAreListedAndNoServiceIsStarted)
{
    hosted = true;
    registerNode("IDE0", true);
    registerNode("SCSI0", true);
    // The scan thread waits on this promise inside the host restart, which lets the test look at
    // the registry while a scan is surely unfinished.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> restarts { 0 };
    // The callback uses locals of this test by reference, so every scan asked for must have ended
    // before the test returns; the calls of count() see to that.
    record->onHostRestart = [&] {
        // The host offers its drives again; the first time they come, the scan
        // is held until the test lets it go on.
        auto describe = [](char const* name, char const* bus, char const* kind, char const* extents, char const* number,
                           uint32_t blocks) {
            Ref<MemoryBlockDev> memory = offer(name, blocks);
            memory->setDescription(0, bus);
            // Description 7 is a list of lines: the second holds the kind, the fourth the numbers
            // of the disks a volume lies on, split by spaces, and the fifth the drive's own
            // number.
            memory->setDescription(7, std::string("t\n") + kind + "\n\n" + extents + "\n" + number + "\n\n\n\n0\n0\n0");
        };
        // Only the first restart offers drives and waits. They stay registered, so the second
        // restart has nothing to add.
        if (restarts++ == 0) {
            describe("W32_PHYS_BD0", "USB", "physical", "", "0", 4096);
            describe("W32_PHYS_BD1", "SCSI", "physical", "", "1", 4096);
            describe("W32_PHYS_BDFF", "FW", "physical", "", "255", 0); // kept under the host
            describe("W32_PHYS_BD100", "FW", "physical", "", "256", 4096); // beyond the names tried
            describe("W32_VOL_BD2", "", "logical", "0 1", "2", 2048);
            // Names count in hexadecimal but the description in decimal: BD19 is number 25, just
            // as BDFF above is 255.
            describe("W32_VOL_BD19", "", "logical", "255", "25", 2048);
            released.wait();
        }
    };
    // startAndScan() cannot be used here: it ends with count(), which would wait for a release
    // that comes only later in this test.
    ASSERT_TRUE(startHardwareThread(Ref<HwScanPlatform>(platform)));
    DriveList::rescan();
    EXPECT_FALSE(DriveList::isReady());
    // Runs on another thread because the call blocks. Still waiting after 200 ms, it shows that
    // readers are held during a scan instead of seeing an old or partial list.
    auto reader = std::async(std::launch::async, [] { return DriveList::count(); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    // Six drives were offered; BD100 lies outside the names tried, which leaves three disks and
    // two volumes.
    EXPECT_EQ(reader.get(), 5u);
    EXPECT_TRUE(DriveList::isReady());

    EXPECT_TRUE(record->programs.empty());
    EXPECT_TRUE(record->nodeWaits.empty());
    EXPECT_TRUE(outputLines().empty());
    EXPECT_EQ(record->sleeps, std::vector<uint32_t> { 2000 });
    EXPECT_EQ(record->hostRestarts, 1);
    EXPECT_EQ(
        listedNames(),
        (std::vector<std::string> { "W32_PHYS_BD0", "W32_PHYS_BD1", "W32_PHYS_BDFF", "W32_VOL_BD2", "W32_VOL_BD19" }));
    EXPECT_EQ(DriveList::hostDiskCount(), 3u);
    EXPECT_EQ(DriveList::hostVolumeCount(), 2u);
    // This volume's extents are "0 1". Lying on two disks makes it dynamic.
    Ref<Disk> spanning = DriveList::hostVolume(0);
    EXPECT_TRUE(spanning->isDynamic());
    EXPECT_EQ(spanning->busType(), DiskBus::dynamicHostVolume);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(DriveList::hostDisk(i)->holdsSpannedVolume());
        // Both disks now report dynamicDisk in place of the USB and SCSI they were described with,
        // because the volume spans them.
        EXPECT_EQ(DriveList::hostDisk(i)->busType(), DiskBus::dynamicDisk);
    }
    Ref<Disk> onLastDisk = DriveList::hostVolume(1);
    EXPECT_FALSE(onLastDisk->isDynamic());
    // The volume was described with an empty bus and lies on disk 255 alone, so it takes FireWire
    // from that disk.
    EXPECT_EQ(onLastDisk->busType(), DiskBus::fireWire);
    // The lookup goes by the described number, not by position: number 255 is at index 2.
    EXPECT_EQ(DriveList::hostDiskByNumber(255), DriveList::hostDisk(2));

    // A rescan asks the host for its drives again.
    DriveList::rescan();
    // Waits for the second scan, so the restart count can be compared next.
    EXPECT_EQ(DriveList::count(), 5u);
    EXPECT_EQ(record->hostRestarts, 2);
}
