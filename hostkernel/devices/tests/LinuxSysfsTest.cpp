#include "hostkernel/devices/LinuxSysfs.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"

#include <gtest/gtest.h>

using namespace HostKernel;
using namespace HostDeviceTest;

namespace {

class LinuxSysfsTest : public ::testing::Test {
protected:
    LinuxSysfsTest()
        : machine(scratch)
    {
        machine.disk("sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "8:0", 2097152,
                     "Samsung SSD 860  ", "ATA     ", "1B6Q");
        machine.partition("sda", "sda1", "8:1");
        machine.partition("sda", "sda2", "8:2");
        machine.disk("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 15728640,
                     "Cruzer Blade", "SanDisk", "1.00");
        machine.partition("sdb", "sdb1", "8:17");
        machine.disk("sdc", "pci0000:00/0000:00:05.0/virtio2", "8:32", 41943040);
        machine.partition("sdc", "sdc1", "8:33");
        machine.partition("sdc", "sdc2", "8:34");
        machine.disk("sdd", "pci0000:00/0000:00:06.0/virtio3", "8:48", 1024);
        machine.disk("loop0", "virtual", "7:0", 0);
        machine.disk("sr0", "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "11:0", 1000);
        machine.disk("zram0", "virtual", "252:0", 1000);
        machine.mapper("dm-0", "253:0", { "sdc2" });
    }

    ScratchDirectory scratch;
    Machine machine;
};

std::vector<std::string> names(std::vector<SysfsDisk> const& disks)
{
    std::vector<std::string> result;
    for (SysfsDisk const& disk : disks)
        result.push_back(disk.name);
    return result;
}

}

TEST_F(LinuxSysfsTest, WholeDisksAreTheDisksWithBlocksAndNoVirtualOnes)
{
    LinuxSysfs const sysfs(machine.root);
    std::vector<SysfsDisk> const disks = sysfs.wholeDisks();
    EXPECT_EQ(names(disks), (std::vector<std::string> { "sda", "sdb", "sdc", "sdd" }));

    SysfsDisk const& sda = disks[0];
    EXPECT_EQ(sda.device, (DeviceNumber { 8, 0 }));
    EXPECT_EQ(sda.bytes, 2097152ull * 512);
    EXPECT_EQ(sda.logicalBlockSize, 512u);
    EXPECT_EQ(sda.model, "Samsung SSD 860");
    EXPECT_EQ(sda.vendor, "ATA");
    EXPECT_EQ(sda.revision, "1B6Q");
    EXPECT_EQ(sda.bus, "IDE");
    EXPECT_EQ(sda.partitions, (std::vector<std::string> { "sda1", "sda2" }));
    ASSERT_EQ(sda.partitionDevices.size(), 2u);
    EXPECT_EQ(sda.partitionDevices[1], (DeviceNumber { 8, 2 }));
    EXPECT_EQ(disks[1].bus, "USB");
    EXPECT_EQ(disks[2].bus, "SCSI");
    EXPECT_EQ(disks[2].model, "");

    EXPECT_EQ(sysfs.disk("sdb").model, "Cruzer Blade");
    EXPECT_TRUE(sysfs.disk("../sdb").name.empty());
    EXPECT_EQ(sysfs.diskWithDevice({ 8, 16 }).name, "sdb");
    EXPECT_TRUE(sysfs.diskWithDevice({ 8, 17 }).name.empty()); // a partition is no whole disk
}

TEST_F(LinuxSysfsTest, TheRootDiskIsFoundThroughPartitionsAndDeviceMapper)
{
    machine.mount("0:21", "/proc", "proc", "proc");
    machine.mount("253:0", "/", "ext4", "/dev/mapper/root");
    LinuxSysfs const sysfs(machine.root);
    EXPECT_EQ(sysfs.rootDisks(), (std::set<std::string> { "sdc" }));
    EXPECT_EQ(sysfs.disksHolding({ 8, 1 }), (std::set<std::string> { "sda" }));
    EXPECT_EQ(sysfs.disksHolding({ 8, 16 }), (std::set<std::string> { "sdb" }));
    EXPECT_TRUE(sysfs.disksHolding({ 9, 9 }).empty());

    // A later mount over "/" is the one in force.
    machine.mount("8:1", "/", "ext4", "/dev/sda1");
    EXPECT_EQ(LinuxSysfs(machine.root).rootDisks(), (std::set<std::string> { "sda" }));
}

TEST_F(LinuxSysfsTest, ADiskIsInUseWhenAPartitionIsMountedSwappedOrHeld)
{
    LinuxSysfs const fresh(machine.root);
    EXPECT_FALSE(fresh.isInUse(fresh.disk("sda")));
    EXPECT_FALSE(fresh.isInUse(fresh.disk("sdb")));
    EXPECT_TRUE(fresh.isInUse(fresh.disk("sdc"))); // sdc2 is held by dm-0
    EXPECT_FALSE(fresh.isInUse(fresh.disk("sdd")));

    machine.swap("/dev/sda2");
    machine.mount("8:17", "/media/usb\\040stick", "vfat", "/dev/sdb1");
    LinuxSysfs const used(machine.root);
    EXPECT_TRUE(used.isInUse(used.disk("sda")));
    EXPECT_TRUE(used.isInUse(used.disk("sdb")));
    EXPECT_FALSE(used.isInUse(used.disk("sdd")));

    std::vector<MountEntry> const mounts = used.mounts();
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mountPoint, "/media/usb stick");
    EXPECT_EQ(mounts[0].fileSystem, "vfat");
    EXPECT_EQ(mounts[0].device, (DeviceNumber { 8, 17 }));
    EXPECT_EQ(used.swapDevices(), (std::vector<std::string> { "/dev/sda2" }));

    // A whole disk mounted without a partition table counts the same.
    machine.mount("8:48", "/mnt/raw", "ext4", "/dev/sdd");
    LinuxSysfs const whole(machine.root);
    EXPECT_TRUE(whole.isInUse(whole.disk("sdd")));
}

TEST_F(LinuxSysfsTest, APartitionOnItsOwnIsInUseWhenHeld)
{
    // What the host knows of a partition given as a drive: its name and number.
    LinuxSysfs const sysfs(machine.root);
    SysfsDisk held;
    held.name = "sdc2";
    held.device = { 8, 34 };
    EXPECT_TRUE(sysfs.isInUse(held)); // dm-0 holds it
    SysfsDisk free;
    free.name = "sdc1";
    free.device = { 8, 33 };
    EXPECT_FALSE(sysfs.isInUse(free));
}

TEST_F(LinuxSysfsTest, BrokenTablesGiveNothingRatherThanGuesses)
{
    writeFile(machine.root + "/proc/self/mountinfo",
              "garbage\n"
              "1 2 notanumber / / rw - ext4 /dev/sda1 rw\n"
              "1 2 8:1 / /a rw\n" // no separator
              "1 2 8:1 / /b rw -\n" // nothing after it
              "3 4 8:1 / /c rw shared:1 - ext4 /dev/sda1 rw\n");
    writeFile(machine.root + "/sys/devices/virtual/block/loop0/size", "12x\n");
    LinuxSysfs const sysfs(machine.root);
    std::vector<MountEntry> const mounts = sysfs.mounts();
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mountPoint, "/c");
    EXPECT_EQ(mounts[0].id, 3u);
    EXPECT_EQ(mounts[0].root, "/");
    for (SysfsDisk const& disk : sysfs.wholeDisks())
        EXPECT_NE(disk.name, "loop0");
    EXPECT_TRUE(LinuxSysfs(scratch.path("nothing")).wholeDisks().empty());
    EXPECT_TRUE(LinuxSysfs(scratch.path("nothing")).rootDisks().empty());
}

// What an output's file system stands on is read one layer at a time: the disk of
// a partition, the members of a mapped device, the file behind a loop device.
TEST_F(LinuxSysfsTest, EachLayerUnderADeviceIsReadFromSysfs)
{
    makeDirectory(machine.root + "/sys/devices/virtual/block/loop0/loop");
    writeFile(machine.root + "/sys/devices/virtual/block/loop0/loop/backing_file", "/images/a b.img\n");
    machine.partition("loop0", "loop0p1", "259:0");
    machine.mapper("dm-1", "253:1", { "sdb1", "loop0p1" });
    LinuxSysfs const sysfs(machine.root);
    DeviceNumber disk;
    EXPECT_TRUE(sysfs.wholeDiskOf({ 259, 0 }, disk));
    EXPECT_TRUE(disk == (DeviceNumber { 7, 0 }));
    EXPECT_FALSE(sysfs.wholeDiskOf({ 7, 0 }, disk));
    EXPECT_FALSE(sysfs.wholeDiskOf({ 9, 9 }, disk));
    EXPECT_EQ(sysfs.membersOf({ 253, 1 }), (std::vector<DeviceNumber> { { 8, 17 }, { 259, 0 } }));
    EXPECT_TRUE(sysfs.membersOf({ 8, 0 }).empty());
    EXPECT_EQ(sysfs.loopBackingFile({ 7, 0 }), machine.root + "/images/a b.img");
    EXPECT_EQ(sysfs.loopBackingFile({ 259, 0 }), "");
    EXPECT_EQ(sysfs.nameOf({ 259, 0 }), "loop0p1");
    EXPECT_EQ(sysfs.nameOf({ 9, 9 }), "");
}

TEST(LinuxSysfsText, EscapesAndBusWords)
{
    // A bind mount shows the directory of its file system it was made from.
    std::vector<MountEntry> const mounts = parseMountInfo(
        "77 22 8:2 /home/a\\040b/sub /mnt/bound rw - ext4 /dev/sda2 rw\n");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].id, 77u);
    EXPECT_EQ(mounts[0].root, "/home/a b/sub");
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/bound");
    EXPECT_EQ(parseFdinfoMountId("pos:\t0\nflags:\t0100000\nmnt_id:\t29\nino:\t5\n"), 29u);
    for (char const* text : { "", "pos:\t0\n", "mnt_id:\tx\n", "mnt_id:\t99999999999999999999\n" })
        EXPECT_EQ(parseFdinfoMountId(text), 0u) << text;
    EXPECT_EQ(unescapeProcField("/mnt/a\\040b\\011c\\134d"), "/mnt/a b\tc\\d");
    EXPECT_EQ(unescapeProcField("/mnt/x\\04"), "/mnt/x\\04");
    EXPECT_EQ(unescapeProcField("\\999"), "\\999");
    struct Case {
        char const* path;
        char const* bus;
    };
    Case const cases[] = {
        { "/sys/devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0/block/sda", "IDE" },
        { "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb", "USB" },
        { "/sys/devices/pci0000:00/0000:00:1d.0/0000:05:00.0/nvme/nvme0/nvme0n1", "SCSI" },
        { "/sys/devices/pci0000:00/0000:00:1e.0/0000:04:00.0/fw1/fw1.0/host7/target7:0:0/7:0:0:0/block/sdc", "FW" },
        { "/sys/devices/virtual/block/loop3", "SCSI" },
        { "/sys/devices/platform/data/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "SCSI" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(busFromDevicePath(c.path), c.bus) << c.path;
}
