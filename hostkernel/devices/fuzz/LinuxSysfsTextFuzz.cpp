// The text the host reads from /proc and sysfs to decide whether a disk is in use,
// as bytes: a mountinfo text, a swaps text, then a disk's "dev" and "size"
// attributes and its partitions' "dev" attributes, each part ended by a zero byte.
// The last part is read as a /proc/self/fdinfo text too.
#include "hostkernel/devices/LinuxSysfs.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace HostKernel;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

size_t lineCount(std::string const& text)
{
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    std::string const fdinfo = parts.back();
    parts.resize(parts.size() < 8 ? 8 : parts.size());

    std::vector<MountEntry> const mounts = parseMountInfo(parts[0]);
    check(mounts.size() <= lineCount(parts[0]));
    for (MountEntry const& entry : mounts)
        check(entry.root.size() + entry.mountPoint.size() + entry.fileSystem.size() + entry.source.size()
              <= parts[0].size());
    check(parseFdinfoMountId(fdinfo) == 0 || fdinfo.find("mnt_id:") != std::string::npos);
    std::vector<std::string> const swaps = parseSwaps(parts[1]);
    check(swaps.size() <= lineCount(parts[1]));

    SysfsDisk disk;
    disk.name = "sda";
    parseDeviceNumber(sysfsValue(parts[2]), disk.device);
    disk.bytes = sysfsNumber(parts[3], 0) * 512;
    std::string const blocks = sysfsValue(parts[3]);
    check(sysfsNumber(parts[3], 7) == 7 || blocks.find_first_not_of("0123456789") == std::string::npos);
    for (size_t i = 4; i < parts.size() && i < 8; ++i) {
        DeviceNumber device;
        if (parseDeviceNumber(sysfsValue(parts[i]), device)) {
            check(device.major < 1000000000 && device.minor < 1000000000);
            disk.partitions.push_back("sda" + std::to_string(i - 3));
            disk.partitionDevices.push_back(device);
        }
    }
    bool const used = isMountedOrSwap(disk, mounts, swaps);
    // A mount of one of its partitions by number makes any disk in use.
    for (MountEntry const& entry : mounts) {
        for (DeviceNumber const& device : disk.partitionDevices)
            check(!(entry.device == device) || used);
    }
    return 0;
}
