// The drive registry: its list and counts, the sizes, the marks of dynamic drives,
// and the two semaphores between a scan and its readers.

#include "disk/DriveList.h"
#include "disk/Disk.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/TableBuilder.h"
#include "runtime/Exec.h"
#include "runtime/Thd.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Fills the shared drive registry with drives over memory devices and checks what it answers about
// them. The tests reach DriveList through static calls alone, so SetUp hands it fresh signals
// before each test. A test then calls beginScan, appends its drives, and calls afterScan when it
// needs the dynamic marks. The last test plays the scan on a second thread: rescan closes the
// registry to readers there, and finishScan opens it again.
class DriveListTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        // The signals must exist before DriveList::setUp receives them. A failed ASSERT here also
        // keeps the test body from running against a registry that was not set up.
        signals = DriveList::ScanSignals::create();
        ASSERT_TRUE(signals);
        ASSERT_TRUE(DriveList::setUp(signals));
    }

    // A drive over a memory device (its first partition of that type when type is
    // not 0).
    static Ref<Disk> drive(char const* name, uint32_t blocks, uint8_t type = 0)
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(blocks);
        // Type 0 leaves the device without entry and signature, so the drive has no partition
        // table. Otherwise slot 0 of sector 0 gets one entry of 2048 blocks at block 63.
        if (type) {
            putEntry(*memory, 0, 0, rawEntry(type, 63, 2048));
            sign(*memory, 0);
        }
        return Disk::create(memory, str(name));
    }

    // A host drive whose description gives its kind, extents and number.
    static Ref<Disk> hostDrive(char const* bus, char const* kind, char const* extents, char const* number,
                               uint8_t type = 0)
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(4096);
        memory->setDescription(0, bus);
        // The text is read by line position: the kind is the second line, the extents the fourth
        // and the number the fifth. For a volume on disks 0 and 1 with number 2, the lines start
        // with t, logical, an empty line, "0 1" and 2. An empty argument must still leave its
        // line, or the later values would move up.
        memory->setDescription(7, std::string("t\n") + kind + "\n\n" + extents + "\n" + number + "\n\n\n\n0\n0\n0");
        if (type) {
            putEntry(*memory, 0, 0, rawEntry(type, 63, 2048));
            sign(*memory, 0);
        }
        return Disk::create(memory, str("x"));
    }

    Ref<DriveList::ScanSignals> signals;
};

// Lets a lambda run as the body of a Thd, which takes its work as an Exec. The lambdas below
// capture locals of the test by reference, so those locals must outlive the thread.
class Body : public Exec {
public:
    explicit Body(std::function<void()> work)
        : m_work(std::move(work))
    {
    }
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

}

// With nothing listed, the largest sizes answer 0 and the smallest answer 0xFFFFFFFF. A caller
// cannot take the latter for a real size without looking at count() first.
TEST_F(DriveListTest, AnEmptyRegistryIsReadyAndHasNoSizes)
{
    EXPECT_TRUE(DriveList::isReady());
    EXPECT_EQ(DriveList::count(), 0u);
    EXPECT_FALSE(DriveList::disk(0));
    EXPECT_EQ(DriveList::largestDiskMiB(), 0u);
    EXPECT_EQ(DriveList::smallestDiskMiB(), 0xFFFFFFFFu);
    EXPECT_EQ(DriveList::largestPartitionMiB(), 0u);
    EXPECT_EQ(DriveList::smallestPartitionMiB(), 0xFFFFFFFFu);
    EXPECT_EQ(DriveList::hostDiskCount(), 0u);
    EXPECT_EQ(DriveList::hostVolumeCount(), 0u);
}

TEST_F(DriveListTest, SizesRoundUpToWholeMiBWithoutWrapping)
{
    DriveList::beginScan();
    // The largest block count: (0xFFFFFFFF + 2047) blocks must not wrap to 2046.
    DriveList::append(drive("IDE000", 0xFFFFFFFF));
    // 4096 blocks with one partition of 2048 blocks at 63 and free space behind it.
    DriveList::append(drive("IDE001", 4096, 0x0C));
    // One block more than 1 MiB: (2049 + 2047) / 2048 gives 2. The drive of 4096 blocks also gives
    // 2, as 6143 / 2048 is cut to 2, so both are the smallest.
    DriveList::append(drive("IDE010", 2049));
    // (0xFFFFFFFF + 2047) / 2048 is 0x200000 when the sum is taken in more than 32 bits.
    EXPECT_EQ(DriveList::largestDiskMiB(), 0x200000u);
    EXPECT_EQ(DriveList::smallestDiskMiB(), 2u);
    EXPECT_EQ(DriveList::largestPartitionMiB(), 0x200000u);
    // The free space [2112, 4096) gives (1984 + 2047) * 512 bytes: 1 MiB.
    EXPECT_EQ(DriveList::smallestPartitionMiB(), 1u);
}

TEST_F(DriveListTest, IndexOfFindsOnlyThatVeryDrive)
{
    // No finishScan follows in this test, and yet the reads below return at once. It is rescan,
    // not beginScan, that makes readers wait.
    DriveList::beginScan();
    Ref<Disk> first = drive("IDE000", 100);
    Ref<Disk> second = drive("IDE001", 100);
    DriveList::append(first);
    DriveList::append(second);
    EXPECT_EQ(DriveList::count(), 2u);
    EXPECT_EQ(DriveList::disk(1), second);
    EXPECT_EQ(DriveList::indexOf(second), 1u);
    // The match is by object and not by name: this new drive is also called IDE001 but was never
    // appended. An empty reference is answered with notListed too.
    EXPECT_EQ(DriveList::indexOf(drive("IDE001", 100)), DriveList::notListed);
    EXPECT_EQ(DriveList::indexOf(Ref<Disk>()), DriveList::notListed);
    EXPECT_FALSE(DriveList::disk(0xFFFFFFFF));

    // A drive of an earlier scan.
    DriveList::beginScan();
    // beginScan has emptied the list. The new drive with the old name takes index 0, and the
    // object from before is no longer found.
    DriveList::append(drive("IDE001", 100));
    EXPECT_EQ(DriveList::indexOf(second), DriveList::notListed);
}

TEST_F(DriveListTest, DrivesWithADynamicPartitionAreMarkedOnTheSystemsOwnDisks)
{
    DriveList::beginScan();
    Ref<Disk> dynamic = drive("SCSI000", 4096, 0x42);
    Ref<Disk> plain = drive("SCSI010", 4096, 0x07);
    DriveList::append(dynamic);
    DriveList::append(plain);
    // The marks are looked at only after this call, once all drives are in the list. The type 0x42
    // entry alone makes its drive dynamic and replaces the SCSI bus type.
    DriveList::afterScan();
    EXPECT_TRUE(dynamic->isDynamic());
    EXPECT_EQ(dynamic->busType(), DiskBus::dynamicDisk);
    EXPECT_FALSE(plain->isDynamic());
    EXPECT_EQ(plain->busType(), DiskBus::scsi);
    // Being dynamic and holding a spanned volume are separate marks; a dynamic partition sets only
    // the first.
    EXPECT_FALSE(dynamic->holdsSpannedVolume());
}

TEST_F(DriveListTest, HostDisksComeFirstAndVolumesTakeTheBusOfTheirDisks)
{
    setHosted(true);
    DriveList::beginScan();
    Ref<Disk> usb = hostDrive("USB", "physical", "", "0");
    Ref<Disk> scsi = hostDrive("SCSI", "physical", "", "1");
    Ref<Disk> unnumbered = hostDrive("FW", "physical", "", "N/A");
    DriveList::appendHostDisk(usb);
    DriveList::appendHostDisk(scsi);
    DriveList::appendHostDisk(unnumbered);
    // Each row pairs the extents of a volume with the bus it must take. Disk 0 is on USB and disk
    // 1 on SCSI; a volume for which no listed disk is found falls back to IDE.
    struct Volume {
        char const* extents;
        uint32_t bus;
    } const volumes[] = {
        { "0", DiskBus::usb },    { "0 1", DiskBus::scsi }, // the last of its disks
        { "1 7", DiskBus::scsi }, // disk 7 is not listed
        { "7", DiskBus::ide },    { "", DiskBus::ide },
        { "x", DiskBus::ide }, // an extent that does not parse lies on no disk
    };
    for (Volume const& v : volumes)
        DriveList::appendHostVolume(hostDrive("", "logical", v.extents, "2"));

    EXPECT_EQ(DriveList::hostDiskCount(), 3u);
    EXPECT_EQ(DriveList::hostVolumeCount(), 6u);
    EXPECT_EQ(DriveList::count(), 9u);
    EXPECT_EQ(DriveList::hostDisk(1), scsi);
    EXPECT_FALSE(DriveList::hostDisk(3));
    // Volumes follow the disks in the common list, so with three disks volume 0 is drive 3.
    EXPECT_EQ(DriveList::hostVolume(0), DriveList::disk(3));
    EXPECT_FALSE(DriveList::hostVolume(6));
    EXPECT_EQ(DriveList::hostDiskByNumber(1), scsi);
    // All six volumes carry number 2 and no physical disk does. The lookup must therefore search
    // the disks alone.
    EXPECT_FALSE(DriveList::hostDiskByNumber(2)); // the volumes' own number
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(DriveList::hostVolume(i)->busType(), volumes[i].bus) << volumes[i].extents;
}

TEST_F(DriveListTest, AVolumeSpanningTwoDisksMakesItselfAndBothDisksDynamic)
{
    setHosted(true);
    DriveList::beginScan();
    Ref<Disk> disk0 = hostDrive("IDE", "physical", "", "0");
    Ref<Disk> disk1 = hostDrive("IDE", "physical", "", "1");
    Ref<Disk> disk2 = hostDrive("IDE", "physical", "", "2", 0x42);
    Ref<Disk> disk3 = hostDrive("IDE", "physical", "", "3");
    for (Ref<Disk> const& disk : { disk0, disk1, disk2, disk3 })
        DriveList::appendHostDisk(disk);
    // This volume lies on disks 0 and 1, which is what makes it spanning. The next one lies on
    // disk 1 only and becomes dynamic through that disk.
    Ref<Disk> spanning = hostDrive("", "logical", "0 1", "2");
    Ref<Disk> onSpannedDisk = hostDrive("", "logical", "1", "4");
    Ref<Disk> onDynamicDisk = hostDrive("", "logical", "2", "5");
    Ref<Disk> plain = hostDrive("", "logical", "3", "6");
    for (Ref<Disk> const& volume : { spanning, onSpannedDisk, onDynamicDisk, plain })
        DriveList::appendHostVolume(volume);
    DriveList::afterScan();

    EXPECT_TRUE(spanning->isDynamic());
    EXPECT_EQ(spanning->busType(), DiskBus::dynamicHostVolume);
    for (Ref<Disk> const& disk : { disk0, disk1 }) {
        EXPECT_TRUE(disk->isDynamic());
        EXPECT_TRUE(disk->holdsSpannedVolume());
        EXPECT_EQ(disk->busType(), DiskBus::dynamicDisk);
    }
    // Disk 2 is dynamic because of its own 0x42 partition. No volume reaches from it to another
    // disk, so the spanned mark stays off.
    EXPECT_TRUE(disk2->isDynamic());
    EXPECT_FALSE(disk2->holdsSpannedVolume());
    EXPECT_FALSE(disk3->isDynamic());
    EXPECT_EQ(disk3->busType(), DiskBus::ide);
    EXPECT_TRUE(onSpannedDisk->isDynamic());
    EXPECT_TRUE(onDynamicDisk->isDynamic());
    EXPECT_FALSE(plain->isDynamic());
    // The volume's number 4 appears as the letter E, counted from A, and the dynamic mark adds DYN
    // at the end.
    EXPECT_EQ(toStd(onSpannedDisk->displayName()), "[T340] (E:) - DYN");
}

TEST_F(DriveListTest, ReadersWaitForARunningScan)
{
    DriveList::beginScan();
    DriveList::append(drive("IDE000", 100));

    // The scan's side raises stage and the reader checks it, so a reader let through too early
    // shows up as a value below 2.
    std::atomic<int> stage { 0 };
    std::atomic<uint32_t> seen { 0 };
    // The scan's side, as the HW Thread runs it.
    Ref<Thd> scanner = Thd::create(Ref<Exec>(new Body([&] {
        DriveList::waitForRescanRequest(*signals);
        stage = 1;
        // The pause keeps the scan unfinished while the main thread checks isReady and the reader
        // arrives at count(). Without it the scan could be over before anyone had to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        DriveList::beginScan();
        DriveList::append(drive("IDE000", 100));
        DriveList::append(drive("IDE001", 100));
        // Set after the last append but before finishScan, so any reader released by finishScan
        // must find 2 here.
        stage = 2;
        DriveList::afterScan();
        DriveList::finishScan(*signals);
    })));
    scanner->start();

    DriveList::rescan();
    EXPECT_FALSE(DriveList::isReady());
    Ref<Thd> reader = Thd::create(Ref<Exec>(new Body([&] {
        // count() has to return before stage is loaded, because the waiting happens inside
        // count(). Loading stage first would read the value from before the wait.
        uint32_t const count = DriveList::count();
        EXPECT_EQ(stage.load(), 2);
        seen = count;
    })));
    reader->start();
    EXPECT_TRUE(reader->wait(10000));
    EXPECT_EQ(seen.load(), 2u);
    EXPECT_TRUE(DriveList::isReady());
    EXPECT_TRUE(scanner->wait(10000));
    // The readers pass through without keeping the scan's semaphore.
    EXPECT_EQ(DriveList::count(), 2u);
    // This would block if one of the earlier readers had taken the semaphore and not given it
    // back.
    DriveList::waitForScan();
    EXPECT_EQ(DriveList::largestDiskMiB(), 1u);
}
