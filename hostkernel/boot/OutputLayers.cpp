#include "hostkernel/boot/OutputLayers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace HostKernel {

namespace {

// Layers followed below one device; deeper stacks are not made by hand.
constexpr uint32_t deepestLayer = 8;

constexpr char const programPath[] = "/proc/self/exe";

HostFileIdentity deviceIdentity(DeviceNumber device)
{
    HostFileIdentity identity;
    identity.blockDevice = true;
    identity.device = uint64_t(makedev(device.major, device.minor));
    return identity;
}

DeviceNumber deviceNumber(uint64_t device)
{
    return { uint32_t(major(device)), uint32_t(minor(device)) };
}

// Adds an input for what lies under another; false when it is one already.
bool addUnder(HostFileIdentity const& identity, std::string const& role, std::vector<HostInputRole>& inputs)
{
    if (hostInputWith(identity, inputs))
        return false;
    HostInputRole input;
    input.identity = identity;
    input.role = role;
    inputs.push_back(input);
    return true;
}

void addLayersUnder(DeviceNumber device, std::string const& role, std::vector<HostInputRole>& inputs,
                    LinuxSysfs const& sysfs, uint32_t depth)
{
    if (depth > deepestLayer)
        return;
    for (DeviceNumber const& member : sysfs.membersOf(device)) {
        std::string const memberRole = "the device /dev/" + sysfs.nameOf(member) + " under " + role;
        if (addUnder(deviceIdentity(member), memberRole, inputs))
            addLayersUnder(member, memberRole, inputs, sysfs, depth + 1);
    }
    // A partition's bytes lie in the file behind its disk.
    DeviceNumber disk;
    std::string const backing = sysfs.loopBackingFile(sysfs.wholeDiskOf(device, disk) ? disk : device);
    struct stat64 status;
    if (backing.empty() || stat64(backing.c_str(), &status) != 0)
        return;
    std::string const backingRole = "the image " + backing + " behind " + role;
    if (addUnder(hostFileIdentity(status), backingRole, inputs) && S_ISBLK(status.st_mode))
        addLayersUnder(deviceNumber(status.st_rdev), backingRole, inputs, sysfs, depth + 1);
}

// The input that a device holding an output's file system stands on, through
// partitions, mapped devices, loop devices and the file systems their images are
// stored in; null when none.
HostInputRole const* inputBelow(DeviceNumber device, std::vector<HostInputRole> const& inputs, LinuxSysfs const& sysfs,
                                uint32_t depth)
{
    if (depth > deepestLayer)
        return nullptr;
    if (HostInputRole const* input = hostInputWith(deviceIdentity(device), inputs))
        return input;
    DeviceNumber disk;
    if (sysfs.wholeDiskOf(device, disk)) {
        if (HostInputRole const* input = inputBelow(disk, inputs, sysfs, depth + 1))
            return input;
    }
    for (DeviceNumber const& member : sysfs.membersOf(device)) {
        if (HostInputRole const* input = inputBelow(member, inputs, sysfs, depth + 1))
            return input;
    }
    std::string const backing = sysfs.loopBackingFile(device);
    struct stat64 status;
    if (backing.empty() || stat64(backing.c_str(), &status) != 0)
        return nullptr;
    if (HostInputRole const* input = hostInputWith(hostFileIdentity(status), inputs))
        return input;
    if (!S_ISBLK(status.st_mode)) {
        // An image in a volume is a file of the volume.
        int const directory = open(backing.substr(0, backing.find_last_of('/') + 1).c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC);
        HostInputRole const* input = directory < 0 ? nullptr : hostInputAt(directory, true, inputs);
        if (directory >= 0)
            close(directory);
        if (input)
            return input;
    }
    return inputBelow(deviceNumber(S_ISBLK(status.st_mode) ? status.st_rdev : status.st_dev), inputs, sysfs, depth + 1);
}

// Where a file or directory lies in its file system: the device the mount shows,
// and its path from the file system's own root, whichever mount it was reached by.
struct Place {
    DeviceNumber device;
    std::string path;
};

bool placeOf(int descriptor, LinuxSysfs const& sysfs, Place& place)
{
    std::string const path = hostPathOf(descriptor);
    MountEntry mount;
    if (path.empty() || !sysfs.mountOf(descriptor, mount))
        return false;
    std::string const& point = mount.mountPoint;
    std::string rest;
    if (point == "/")
        rest = path;
    else if (path.compare(0, point.size(), point) == 0 && (path.size() == point.size() || path[point.size()] == '/'))
        rest = path.substr(point.size());
    else
        return false;
    place.device = mount.device;
    place.path = (mount.root == "/" ? std::string() : mount.root) + rest;
    if (place.path.empty())
        place.path = "/";
    return true;
}

bool within(Place const& inner, Place const& outer)
{
    if (!(inner.device == outer.device))
        return false;
    return outer.path == "/" || inner.path == outer.path
        || (inner.path.compare(0, outer.path.size(), outer.path) == 0 && inner.path[outer.path.size()] == '/');
}

// The volume whose file system holds the place by way of any mount; null when none.
HostInputRole const* volumeHolding(int descriptor, std::vector<HostInputRole> const& inputs, LinuxSysfs const& sysfs)
{
    Place place;
    if (!placeOf(descriptor, sysfs, place))
        return nullptr;
    for (HostInputRole const& input : inputs) {
        Place volume;
        if (input.tree && input.held && placeOf(input.held->descriptor(), sysfs, volume) && within(place, volume))
            return &input;
    }
    return nullptr;
}

}

void addInputLayers(std::vector<HostInputRole>& inputs, LinuxSysfs const& sysfs)
{
    // Taken first: the list grows as layers are added.
    std::vector<HostInputRole> const given = inputs;
    for (HostInputRole const& input : given) {
        if (input.identity.blockDevice)
            addLayersUnder(deviceNumber(input.identity.device), input.role, inputs, sysfs, 0);
    }
}

bool addProgramInput(std::vector<HostInputRole>& inputs, std::string& error)
{
    int const descriptor = openHostInput(programPath, O_RDONLY, HostInputKind::plainFile, error);
    if (descriptor < 0)
        return false;
    HostInputRole program;
    program.held = std::make_shared<HeldFile>(descriptor);
    std::string const path = hostPathOf(descriptor);
    program.role = "the program " + (path.empty() ? std::string(programPath) : path);
    if (!hostFileIdentity(descriptor, program.identity)) {
        error = std::strerror(errno);
        return false;
    }
    inputs.push_back(program);
    return true;
}

bool apartThroughLayers(int descriptor, std::vector<HostInputRole> const& inputs, LinuxSysfs const& sysfs,
                        std::string& error)
{
    struct stat64 status;
    if (fstat64(descriptor, &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<DeviceNumber> holders = { deviceNumber(status.st_dev) };
    // A file system whose files show a device number of their own names its device
    // in the mount table.
    MountEntry mount;
    struct stat64 source;
    if (sysfs.mountOf(descriptor, mount) && !mount.source.empty() && mount.source[0] == '/'
        && stat64(mount.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode))
        holders.push_back(deviceNumber(source.st_rdev));
    for (DeviceNumber const& holder : holders) {
        if (HostInputRole const* input = inputBelow(holder, inputs, sysfs, 0)) {
            error = "on a file system stored on " + input->role;
            return false;
        }
    }
    if (HostInputRole const* volume = volumeHolding(descriptor, inputs, sysfs)) {
        error = "inside " + volume->role;
        return false;
    }
    return true;
}

}
