// The catalog's walk of a machine's disks and mounts, over a machine in miniature
// whose texts come from the input as the sysfs text target reads them: the mount
// table, the swap table, then the first disk's "dev" and "size" and its two
// partitions' "dev", each ended by a zero byte. A second disk keeps its texts. The
// catalog offers at most the machine's disks, each by its node below the root,
// and only volumes it holds open, lettered from C on.
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "runtime/fuzz/support/FuzzCheck.h"

#include <cstdint>
#include <string>

using namespace HostKernel;
using namespace HostDeviceTest;

namespace {

struct Fixture {
    ScratchDirectory scratch;
    Machine machine { scratch };
    std::string first;
    std::string firstParts[2];

    Fixture()
    {
        first = machine.disk("sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "8:0", 8192, "DISK",
                             "ATA", "1.0");
        firstParts[0] = machine.partition("sda", "sda1", "8:1");
        firstParts[1] = machine.partition("sda", "sda2", "8:2");
        machine.disk("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 4096);
        machine.partition("sdb", "sdb1", "8:17");
        machine.deviceNode("sda", 4096);
        machine.deviceNode("sdb", 4096);
        for (char const* point : { "/boot", "/media", "/media/usb stick", "/mnt" })
            makeDirectory(machine.root + point);
    }
};

// The next zero-ended part of the input; the rest when no zero follows.
std::string part(uint8_t const* data, size_t size, size_t& at)
{
    size_t end = at;
    while (end < size && data[end] != 0)
        ++end;
    std::string const taken(reinterpret_cast<char const*>(data) + at, end - at);
    at = end < size ? end + 1 : end;
    return taken;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Fixture* fixture = new Fixture();
    if (size > 0x10000)
        return 0;
    std::string const& root = fixture->machine.root;
    size_t at = 0;
    writeFile(root + "/proc/self/mountinfo", part(data, size, at));
    writeFile(root + "/proc/swaps", part(data, size, at));
    writeFile(fixture->first + "/dev", part(data, size, at));
    writeFile(fixture->first + "/size", part(data, size, at));
    for (std::string const& partition : fixture->firstParts)
        writeFile(partition + "/dev", part(data, size, at));

    HostDeviceCatalog& catalog = HostDeviceCatalog::instance();
    catalog.configure({}, {}, true, root);
    uint32_t drives = 0;
    for (uint32_t number = 0; number < 8; ++number) {
        CatalogDrive drive;
        if (!catalog.drive(number, drive))
            continue;
        ++drives;
        fuzzCheck(!drive.given && (drive.disk.name == "sda" || drive.disk.name == "sdb"));
        fuzzCheck(drive.path == root + "/dev/" + drive.disk.name);
    }
    fuzzCheck(drives <= 2);
    uint32_t const mask = catalog.volumeMask();
    for (uint32_t letter = 0; letter < HostDeviceCatalog::letterCount; ++letter) {
        CatalogVolume volume;
        bool const there = catalog.volume(letter, volume);
        fuzzCheck(there == bool(mask & (1u << letter)));
        if (there)
            fuzzCheck(letter >= HostDeviceCatalog::firstVolumeLetter && !volume.given && volume.inode != 0
                      && !volume.root.empty());
    }
    catalog.reset();
    return 0;
}
