#include "hardware/machine/MachineFile.h"
#include "hardware/machine/QemuArguments.h"
#include "testsupport/ScratchDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace HostKernel;

namespace {

bool parse(std::string const& text, MachineDescription& machine, std::string& error)
{
    return parseMachineText(text.data(), text.size(), machine, error);
}

// A scratch directory with image files; gone again at the end.
class ImageDirectory {
public:
    ImageDirectory()
        : m_scratch("korvane-machinefile")
        , m_path(m_scratch.path())
    {
        mkdir((m_path + "/sub").c_str(), 0700);
    }

    std::string image(std::string const& name, size_t bytes, mode_t mode = 0600)
    {
        std::string const path = m_path + "/" + name;
        int const file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        EXPECT_EQ(ftruncate(file, off_t(bytes)), 0);
        close(file);
        return path;
    }
    std::string file(std::string const& name, std::string const& text)
    {
        std::string const path = m_path + "/" + name;
        FILE* out = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), out);
        std::fclose(out);
        return path;
    }
    std::string const& path() const { return m_path; }

private:
    TestKit::ScratchDir m_scratch;
    std::string m_path;
};

}

TEST(MachineFile, GoodFilesGiveTheirDevicesAndDisks)
{
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(parse("; a test machine\r\nmachine = pc\r\nmemory = 64M\r\n[ide]\r\nprimary.master = /i/a.img\r\n"
                      "secondary.slave = b c.img\r\nsecondary.slave.readonly = yes\r\nsecondary.master = cd.iso\r\n"
                      "secondary.master.cdrom = yes\r\n\r\n"
                      "[ahci 0x4]\r\n  port5 =  ../d.img  \r\n# end\r\n",
                      machine, error))
        << error;
    EXPECT_EQ(machine.machine, MachineKind::pc);
    EXPECT_EQ(machine.memoryMiB, 64u);
    ASSERT_EQ(machine.devices.size(), 2u);
    EXPECT_EQ(machine.devices[0].kind, MachineDeviceKind::ide);
    ASSERT_EQ(machine.devices[0].disks.size(), 3u);
    EXPECT_EQ(machine.devices[0].disks[0].unit, 0u);
    EXPECT_FALSE(machine.devices[0].disks[0].readOnly);
    EXPECT_EQ(machine.devices[0].disks[1].unit, 3u);
    EXPECT_EQ(machine.devices[0].disks[1].path, "b c.img");
    EXPECT_TRUE(machine.devices[0].disks[1].readOnly);
    EXPECT_FALSE(machine.devices[0].disks[1].cdrom);
    EXPECT_EQ(machine.devices[0].disks[2].unit, 2u);
    EXPECT_TRUE(machine.devices[0].disks[2].cdrom);
    EXPECT_TRUE(machine.devices[0].disks[2].readOnly); // a CD is never written
    EXPECT_EQ(machine.devices[1].kind, MachineDeviceKind::ahci);
    EXPECT_EQ(machine.devices[1].slot, 4u);
    ASSERT_EQ(machine.devices[1].disks.size(), 1u);
    EXPECT_EQ(machine.devices[1].disks[0].unit, 5u);
    EXPECT_EQ(machine.devices[1].disks[0].path, "../d.img");
    EXPECT_TRUE(machine.hasQemuDevices());

    ASSERT_TRUE(parse("machine = q35\nmemory = 1G\n[scsi-u320 5]\ntarget15 = s.img\n[ohci1394 30]\nsbp2 = f.img\n",
                      machine, error))
        << error;
    EXPECT_EQ(machine.memoryMiB, 1024u);
    EXPECT_EQ(machine.devices.size(), 2u);
    EXPECT_EQ(machine.devices[0].disks[0].unit, 15u);
    EXPECT_FALSE(machine.hasQemuDevices());

    ASSERT_TRUE(
        parse("machine = pc\n[scsi-u160 5]\ntarget0 = s.img\nvariant = 2\nslots = no\nsilent = yes\n[scsi-u160 6]\n",
              machine, error))
        << error;
    ASSERT_EQ(machine.devices.size(), 2u);
    EXPECT_EQ(machine.devices[0].variant, 2u);
    EXPECT_EQ(machine.devices[1].variant, 0u);
    EXPECT_FALSE(machine.devices[0].chipSlots);
    EXPECT_TRUE(machine.devices[1].chipSlots);
    EXPECT_TRUE(machine.devices[0].silentChip);
    EXPECT_FALSE(machine.devices[1].silentChip);

    ASSERT_TRUE(parse("machine = pc\n", machine, error)) << error;
    EXPECT_EQ(machine.memoryMiB, MachineDescription::defaultMemoryMiB);
}

TEST(MachineFile, ScsiTargetsTakeVendorProductAndBlockSize)
{
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(parse("machine = pc\n[virtio-scsi 6]\ntarget0 = a.img\ntarget3.vendor = ACME\n"
                      "target3 = b.img\ntarget3.product = Disk = Three!\ntarget3.blocksize = 4096\n"
                      "target3.readonly = yes\ntarget5 = c.img\ntarget5.vendor = 12345678\n"
                      "target5.product = 0123456789abcdef\n[scsi-u320 7]\ntarget1 = d.img\n"
                      "target1.blocksize = 512\n",
                      machine, error))
        << error;
    ASSERT_EQ(machine.devices.size(), 2u);
    MachineDevice const& virtio = machine.devices[0];
    EXPECT_EQ(virtio.kind, MachineDeviceKind::virtioScsi);
    EXPECT_EQ(virtio.slot, 6u);
    ASSERT_EQ(virtio.disks.size(), 3u);
    EXPECT_EQ(virtio.disks[0].vendor, "");
    EXPECT_EQ(virtio.disks[0].blockSize, 512u);
    EXPECT_EQ(virtio.disks[1].unit, 3u);
    EXPECT_EQ(virtio.disks[1].vendor, "ACME");
    EXPECT_EQ(virtio.disks[1].product, "Disk = Three!");
    EXPECT_EQ(virtio.disks[1].blockSize, 4096u);
    EXPECT_TRUE(virtio.disks[1].readOnly);
    EXPECT_EQ(virtio.disks[2].vendor, "12345678");
    EXPECT_EQ(virtio.disks[2].product, "0123456789abcdef");
    EXPECT_EQ(machine.devices[1].disks[0].blockSize, 512u);
    EXPECT_TRUE(machine.hasQemuDevices());
    EXPECT_EQ(machineSection(virtio), "[virtio-scsi 6]");

    // Each text goes onto QEMU's command line as one property: nothing that could end it or start another.
    struct Case {
        char const* lines;
        char const* said;
    };
    Case const cases[] = {
        { "target0.vendor = 123456789\n", "1 to 8 printable" },
        { "target0.product = 0123456789abcdefX\n", "1 to 16 printable" },
        { "target0.vendor = A,drive=d1\n", "without commas" },
        { "target0.product = say \"hi\"\n", "without commas or quotes" },
        { "target0.product = it's\n", "without commas or quotes" },
        { "target0.vendor = A\tB\n", "printable" },
        { "target0.vendor = \xc3\xa4\n", "printable" },
        { "target0.blocksize = 1024\n", "512 or 4096, not 1024" },
        { "target0.blocksize = 0x200\n", "512 or 4096" },
        { "target0.vendor = A\ntarget0.vendor = B\n", "target0.vendor given twice" },
        { "target1.vendor = A\n", "target1.vendor without target1" },
        { "target16.vendor = A\n", "has no disk target16" },
    };
    for (Case const& bad : cases) {
        std::string const text = std::string("machine = pc\n[virtio-scsi 2]\ntarget0 = x.img\n") + bad.lines;
        EXPECT_FALSE(parse(text, machine, error)) << text;
        EXPECT_NE(error.find(bad.said), std::string::npos) << text << " said " << error;
    }
    EXPECT_FALSE(parse("machine = pc\n[ahci 2]\nport0 = x.img\nport0.vendor = A\n", machine, error));
    EXPECT_NE(error.find("[ahci] has no SCSI targets"), std::string::npos) << error;
}

TEST(MachineFile, Ieee1394NodesTakeAGuidAndASpeed)
{
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(parse("machine = pc\n[ohci1394 9]\nnode15 = 18446744073709551615\nnode2 = 0x0001A30000000001\n"
                      "node2.speed = 100\nnode15.speed = 400\nnode0 = 7\n",
                      machine, error))
        << error;
    ASSERT_EQ(machine.devices.size(), 1u);
    std::vector<MachineNode> const& nodes = machine.devices[0].nodes;
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].index, 0u);
    EXPECT_EQ(nodes[0].guid, 7u);
    EXPECT_EQ(nodes[0].speed, 2);
    EXPECT_EQ(nodes[1].index, 2u);
    EXPECT_EQ(nodes[1].guid, 0x0001A30000000001ull);
    EXPECT_EQ(nodes[1].speed, 0);
    EXPECT_EQ(nodes[2].guid, UINT64_MAX);
    EXPECT_FALSE(machine.hasQemuDevices());

    struct Case {
        char const* lines;
        char const* said;
    };
    Case const cases[] = {
        { "node16 = 1\n", "has no node node16" },
        { "node01 = 1\n", "has no node node01" },
        { "nodeX = 1\n", "has no node nodeX" },
        { "node0 = 0\n", "GUID from 1" },
        { "node0 = 18446744073709551616\n", "GUID from 1" },
        { "node0 = 0x1G\n", "GUID from 1" },
        { "node0 = 5\nnode0 = 6\n", "node0 given twice" },
        { "node0 = 5\nnode3 = 0x5\n", "node3 has the GUID of node0" },
        { "node0 = 5\nnode0.speed = 800\n", "100, 200 or 400, not 800" },
        { "node0 = 5\nnode0.speed = 100\nnode0.speed = 200\n", "node0.speed given twice" },
        { "node1.speed = 100\n", "node1.speed without node1" },
        { "node0 = 5\nnode0.readonly = yes\n", "has no node node0.readonly" },
    };
    for (Case const& bad : cases) {
        std::string const text = std::string("machine = pc\n[ohci1394 2]\n") + bad.lines;
        EXPECT_FALSE(parse(text, machine, error)) << text;
        EXPECT_NE(error.find(bad.said), std::string::npos) << text << " said " << error;
    }
    EXPECT_FALSE(parse("machine = pc\n[ahci 2]\nnode0 = 5\n", machine, error));
    EXPECT_NE(error.find("[ahci] has no disk node0"), std::string::npos) << error;
}

TEST(MachineFile, Ieee1394NodesTakeSbp2DisksAUnitKindAndALoginRefusal)
{
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(parse("machine = pc\n[ohci1394 9]\nnode0 = 5\nnode0.lun2 = /i/b.img\nnode0.lun2.readonly = yes\n"
                      "sbp2 = /i/own.img\nnode0.lun0 = /i/a.img\nnode1 = 6\nnode1.unit = camera\nnode2 = 7\n"
                      "node2.login = refuse\nnode2.lun15 = /i/c.img\nnode3 = 8\nnode3.unit = sbp2\n",
                      machine, error))
        << error;
    MachineDevice const& device = machine.devices.at(0);
    struct Disk {
        char const* key;
        uint32_t unit, node, lun;
        bool readOnly;
    } const disks[] = {
        { "node0.lun2", 0, 0, 2, true },
        { "sbp2", 1, Ieee1394NodeLimit::ownNode, 0, false },
        { "node0.lun0", 2, 0, 0, false },
        { "node2.lun15", 3, 2, 15, false },
    };
    ASSERT_EQ(device.disks.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(device.disks[i].key, disks[i].key);
        EXPECT_EQ(device.disks[i].unit, disks[i].unit) << disks[i].key;
        EXPECT_EQ(device.disks[i].node, disks[i].node) << disks[i].key;
        EXPECT_EQ(device.disks[i].lun, disks[i].lun) << disks[i].key;
        EXPECT_EQ(device.disks[i].readOnly, disks[i].readOnly) << disks[i].key;
    }
    ASSERT_EQ(device.nodes.size(), 4u);
    uint8_t const kinds[] = { Ieee1394UnitKind::sbp2, Ieee1394UnitKind::camera, Ieee1394UnitKind::sbp2,
                              Ieee1394UnitKind::sbp2 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(device.nodes[i].unitKind, kinds[i]) << i;
    EXPECT_TRUE(device.nodes[2].refuseLogin);
    EXPECT_FALSE(device.nodes[0].refuseLogin);

    struct Case {
        char const* lines;
        char const* said;
    };
    Case const cases[] = {
        { "node0 = 5\nnode0.lun16 = a.img\n", "has no node node0.lun16" },
        { "node0 = 5\nnode0.lun01 = a.img\n", "has no node node0.lun01" },
        { "node0.lun0 = a.img\n", "node0.lun0 without node0" },
        { "node0 = 5\nnode0.lun0 = a.img\nnode0.lun0 = b.img\n", "node0.lun0 given twice" },
        { "sbp2 = a.img\nsbp2 = b.img\n", "sbp2 given twice" },
        { "node0 = 5\nnode0.unit = camera\nnode0.lun0 = a.img\n", "node0.lun0 on a node whose unit is not sbp2" },
        { "node0 = 5\nnode0.unit = disk\n", "none, sbp2 or camera, not disk" },
        { "node0 = 5\nnode0.unit = sbp2\nnode0.unit = sbp2\n", "node0.unit given twice" },
        { "node1.unit = camera\n", "node1.unit without node1" },
        { "node0 = 5\nnode0.login = refuse\n", "node0.login on a node without an SBP-2 unit" },
        { "node0 = 5\nnode0.unit = sbp2\nnode0.login = maybe\n", "accept or refuse, not maybe" },
        { "node0 = 0x4B56000000000100\nsbp2 = a.img\n", "node0 has the GUID of the sbp2 disk's node" },
        { "node0 = 5\nnode0.lun0 = a.img\nnode0.lun0.vendor = X\n", "has no SCSI targets" },
        { "node0 = 5\nnode0.lun0.readonly = yes\n", "node0.lun0.readonly without node0.lun0" },
    };
    for (Case const& bad : cases) {
        std::string const text = std::string("machine = pc\n[ohci1394 2]\n") + bad.lines;
        EXPECT_FALSE(parse(text, machine, error)) << text;
        EXPECT_NE(error.find(bad.said), std::string::npos) << text << " said " << error;
    }
}

TEST(QemuArguments, AVirtioScsiFunctionHasAScsiDiskPerTarget)
{
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(parse("machine = pc\nmemory = 64M\n[ide]\nprimary.master = /i/a.img\n"
                      "primary.master.readonly = yes\n[virtio-scsi 0x0a]\ntarget5 = /i/five,six.img\n"
                      "target5.vendor = ACME CO\ntarget5.product = Disk = 5\ntarget5.readonly = yes\n"
                      "target0 = /i/zero.img\ntarget0.blocksize = 4096\n",
                      machine, error))
        << error;
    std::vector<std::string> const arguments = qemuArguments(machine, 9);
    std::vector<std::string> const expected = {
        "-drive",
        "if=none,id=d0,format=raw,file=/i/a.img,snapshot=on",
        "-device",
        "ide-hd,drive=d0,bus=ide.0,unit=0",
        "-device",
        "virtio-scsi-pci,disable-modern=on,addr=0xa,id=c10",
        "-drive",
        "if=none,id=d1,format=raw,file=/i/five,,six.img,readonly=on",
        "-device",
        "scsi-hd,bus=c10.0,scsi-id=5,lun=0,drive=d1,vendor=ACME CO,product=Disk = 5,"
        "logical_block_size=512,physical_block_size=512",
        "-drive",
        "if=none,id=d2,format=raw,file=/i/zero.img",
        "-device",
        "scsi-hd,bus=c10.0,scsi-id=0,lun=0,drive=d2,logical_block_size=4096,physical_block_size=4096",
    };
    ASSERT_GE(arguments.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(arguments.end() - long(expected.size()), arguments.end()), expected);

    // The same function for a caller of its own: drive ids go on from its count.
    uint32_t drive = 4;
    std::vector<std::string> const hidden = virtioScsiArguments("h", 30, machine.devices[1].disks, drive);
    EXPECT_EQ(drive, 6u);
    ASSERT_EQ(hidden.size(), 10u);
    EXPECT_EQ(hidden[1], "virtio-scsi-pci,disable-modern=on,addr=0x1e,id=h");
    EXPECT_EQ(hidden[3], "if=none,id=d4,format=raw,file=/i/five,,six.img,readonly=on");
    EXPECT_EQ(hidden[9].rfind("scsi-hd,bus=h.0,scsi-id=0,lun=0,drive=d5,", 0), 0u) << hidden[9];
}

TEST(MachineFile, BadFilesAreRefusedNamingTheFault)
{
    struct Case {
        char const* text;
        char const* said;
    };
    Case const cases[] = {
        { "memory = 64M\n", "no \"machine" },
        { "machine = isapc\n", "pc or q35" },
        { "machine = pc\nmachine = pc\n", "machine given twice" },
        { "machine = pc\n[floppy]\na = x.img\n", "unknown device [floppy]" },
        { "machine = pc\n[ahci 3]\n[ahci 3]\n", "slot 3 given twice" },
        { "machine = pc\n[ahci 3]\n[scsi-u160 0x3]\n", "slot 3 given twice" },
        { "machine = pc\n[ide]\n[ide]\n", "[ide] given twice" },
        { "machine = pc\n[ahci]\n", "needs a slot" },
        { "machine = pc\n[ahci 32]\n", "needs a slot" },
        { "machine = pc\n[ahci 0]\n", "needs a slot" },
        { "machine = pc\n[ahci 1]\n", "chipset" },
        { "machine = q35\n[ahci 31]\n", "chipset" },
        { "machine = q35\n[ide]\n", "pc machine's" },
        { "machine = pc\n[ide 2]\n", "takes no slot" },
        { "machine = pc\n[ahci 2\n", "does not end with ]" },
        { "machine = pc\n[ahci 2]\nport6 = x.img\n", "has no disk port6" },
        { "machine = pc\n[ahci 2]\nport01 = x.img\n", "has no disk port01" },
        { "machine = pc\n[ahci 2]\nport0 = x.img\nport0 = y.img\n", "port0 given twice" },
        { "machine = pc\n[ahci 2]\nport0 =\n", "needs a key and a value" },
        { "machine = pc\n[ahci 2]\nport1.readonly = yes\n", "without port1" },
        { "machine = pc\n[ahci 2]\nport1 = a\nport1.readonly = perhaps\n", "yes or no" },
        { "machine = pc\n[scsi-u320 2]\ntarget1 = a\ntarget1.cdrom = yes\n", "has no CD drives" },
        { "machine = pc\n[ide]\nprimary.slave.cdrom = yes\n", "without primary.slave" },
        { "machine = pc\n[ide]\nprimary.slave.badsectors = m\n", "without primary.slave" },
        { "machine = pc\n[ahci 2]\nport0 = a\nport0.badsectors = m\nport0.badsectors = n\n", "given twice" },
        { "machine = pc\n[ahci 2]\nport7.badsectors = m\n", "has no disk port7" },
        { "machine = pc\n[ide]\nprimary.third = x.img\n", "has no disk" },
        { "machine = pc\n[scsi-78xx 2]\ntarget16 = x.img\n", "has no disk" },
        { "machine = pc\n[scsi-u160 2]\nvariant = 3\n", "0, 1 or 2" },
        { "machine = pc\n[scsi-u160 2]\nvariant = 0x1\n", "0, 1 or 2" },
        { "machine = pc\n[scsi-u160 2]\nvariant = 1\nvariant = 1\n", "variant given twice" },
        { "machine = pc\n[scsi-u160 2]\nslots = maybe\n", "slots is yes or no" },
        { "machine = pc\n[scsi-u160 2]\nsilent = 1\n", "silent is yes or no" },
        { "machine = pc\n[scsi-78xx 2]\nsilent = yes\n", "has no disk silent" },
        { "machine = pc\n[scsi-78xx 2]\nvariant = 1\n", "has no disk variant" },
        { "machine = pc\nmemory = 99999999999999999999999M\n", "not a size" },
        { "machine = pc\nmemory = 4294967296G\n", "not a size" },
        { "machine = pc\nmemory = 2G\n", "not a size" },
        { "machine = pc\nmemory = 3M\n", "not a size" },
        { "machine = pc\nmemory = -64M\n", "not a size" },
        { "machine = pc\nmemory = 64K\n", "not a size" },
        { "machine = pc\nmemory = 64M\nmemory = 64M\n", "memory given twice" },
        { "machine = pc\nspeed = fast\n", "unknown key speed" },
        { "machine = pc\njust words\n", "line 2: " },
    };
    for (Case const& bad : cases) {
        MachineDescription machine;
        std::string error;
        EXPECT_FALSE(parse(bad.text, machine, error)) << bad.text;
        EXPECT_NE(error.find(bad.said), std::string::npos) << bad.text << " said " << error;
    }
    MachineDescription machine;
    std::string error;
    std::string zero = "machine = pc\n[ahci 2]\nport0 = a";
    zero += '\0';
    EXPECT_FALSE(parse(zero + "b\n", machine, error));
    EXPECT_FALSE(parse("machine = pc\n" + std::string(MachineDescription::maximumFileBytes, ';'), machine, error));
}

TEST(MachineFile, ImagesAreOpenedAsGivenAndChecked)
{
    ImageDirectory directory;
    directory.image("sub/disk.img", 1 << 20);
    directory.image("small.img", 511);
    directory.image("odd.img", 1000);
    directory.image("locked.img", 4096, 0400);
    std::string const base = "machine = pc\n[ahci 4]\n";
    char cwd[1024];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir((directory.path() + "/sub").c_str()), 0);
    struct Case {
        std::string disks;
        char const* said; // null: accepted
    };
    Case const cases[] = {
        // Taken as given: "..", relative to where choice runs.
        { "port0 = ../sub/disk.img\n", nullptr },
        { "port0 = " + directory.path() + "/sub/disk.img\n", nullptr },
        { "port0 = ../missing.img\n", "No such file" },
        { "port0 = ../small.img\n", "smaller than 512 bytes" },
        // A part sector at the end: a target would grow past the file's end.
        { "port0 = ../odd.img\n", "1000 bytes, not a whole number of 512-byte sectors" },
        { "port0 = ../odd.img\nport0.readonly = yes\n", "not a whole number" },
        { "port0 = ..\n", "neither an image file nor a block device" },
        { "port0 = disk.img\nport1 = ../sub/./disk.img\n", "the same image as port0" },
        // Opened as the user's own: a read-only file only for a read-only disk.
        { "port0 = ../locked.img\nport0.readonly = yes\n", nullptr },
    };
    for (Case const& check : cases) {
        std::string const path = directory.file("m.ini", base + check.disks);
        MachineDescription machine;
        std::string error;
        bool const accepted = readMachineFile(path, machine, error);
        if (!check.said) {
            EXPECT_TRUE(accepted) << check.disks << error;
        } else {
            EXPECT_FALSE(accepted) << check.disks;
            EXPECT_NE(error.find(check.said), std::string::npos) << check.disks << " said " << error;
        }
    }
    if (geteuid() != 0) {
        std::string const path = directory.file("m.ini", base + "port0 = ../locked.img\n");
        MachineDescription machine;
        std::string error;
        EXPECT_FALSE(readMachineFile(path, machine, error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    }
    MachineDescription machine;
    std::string error;
    EXPECT_FALSE(readMachineFile(directory.path() + "/none.ini", machine, error));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(MachineFile, ADisksBadSectorsComeFromItsRescueMap)
{
    ImageDirectory directory;
    std::string const image = directory.image("disk.img", 64 * 512);
    std::string const good = directory.file("good.map",
                                            "# a map\n0x4000 +\n0x0 0x200 +\n0x200 0x400 -\n"
                                            "0x600 0x1000 +\n0x1600 0x100 /\n0x1700 0x2900 +\n");
    struct Case {
        std::string map;
        char const* said; // null: accepted
    };
    Case const cases[] = {
        { good, nullptr },
        { directory.file("broken.map", "0x0 0x200 -\n"), "is not a rescue map" },
        { directory.file("past.map", "0 +\n0x7E00 0x400 -\n"), "past the image's end (64 sectors)" },
        { directory.path() + "/missing.map", "No such file" },
        { directory.file("huge.map", "0 +\n" + std::string(BadSectorLimit::mapBytes, '#')), "larger than" },
    };
    for (Case const& check : cases) {
        std::string const path = directory.file("m.ini",
                                                "machine = pc\n[ide]\nprimary.master = " + image
                                                    + "\nprimary.master.badsectors = " + check.map + "\n");
        MachineDescription machine;
        std::string error;
        bool const accepted = readMachineFile(path, machine, error);
        if (!check.said) {
            ASSERT_TRUE(accepted) << check.map << error;
            MachineDisk const& disk = machine.devices[0].disks[0];
            EXPECT_EQ(disk.badSectorMap, check.map);
            // Sectors 1 and 2, and sector 11, which the area covers in part.
            EXPECT_EQ(disk.badSectors, (std::vector<BlockRun> { { 1, 2 }, { 11, 1 } }));
        } else {
            EXPECT_FALSE(accepted) << check.map;
            EXPECT_NE(error.find(check.said), std::string::npos) << check.map << " said " << error;
        }
    }
    // More bad sectors than a disk may have.
    std::string const big = directory.image("big.img", size_t(BadSectorLimit::sectors + 1) * 512);
    std::string const all = directory.file(
        "all.map", "0 -\n0 " + std::to_string(size_t(BadSectorLimit::sectors + 1) * 512) + " -\n");
    std::string const path = directory.file(
        "m.ini", "machine = pc\n[ahci 4]\nport2 = " + big + "\nport2.badsectors = " + all + "\n");
    MachineDescription machine;
    std::string error;
    EXPECT_FALSE(readMachineFile(path, machine, error));
    EXPECT_NE(error.find("more than the 4096"), std::string::npos) << error;
}

TEST(QemuArguments, ADiskWithBadSectorsReachesItsImageThroughBlkdebug)
{
    MachineDescription machine;
    std::string error;
    ASSERT_TRUE(parse("machine = pc\n[ide]\nprimary.master = /i/a.img\nprimary.master.readonly = yes\n"
                      "primary.slave = /i/b.img\n[virtio-scsi 5]\ntarget2 = /i/c.img\n",
                      machine, error))
        << error;
    DriveFaults const faults = { { "/i/a.img", 11 }, { "/i/c.img", 12 } };
    std::vector<std::string> const arguments = qemuArguments(machine, 9, faults);
    auto has = [&](std::string const& argument) {
        return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    };
    EXPECT_TRUE(has("if=none,id=d0,format=raw,file.driver=blkdebug,file.config=/proc/self/fd/11,"
                    "file.image.driver=file,file.image.filename=/i/a.img,snapshot=on"));
    EXPECT_TRUE(has("if=none,id=d1,format=raw,file=/i/b.img"));
    EXPECT_TRUE(has("if=none,id=d2,format=raw,file.driver=blkdebug,file.config=/proc/self/fd/12,"
                    "file.image.driver=file,file.image.filename=/i/c.img"));

    // A rule for reads and one for writes per bad sector.
    std::string const config = blkdebugConfig({ { 7, 2 } });
    std::string rules;
    for (char const* sector : { "7", "8" })
        for (char const* kind : { "read", "write" })
            rules += std::string("[inject-error]\nevent = \"") + kind + "_aio\"\niotype = \"" + kind
                + "\"\nerrno = \"5\"\nsector = \"" + sector + "\"\n\n";
    EXPECT_EQ(config, rules);
}
