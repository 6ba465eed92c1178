#include "hardware/machine/QemuArguments.h"

#include <cstdio>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr uint32_t idePortsPerBus = 2;
constexpr int ioErrorNumber = 5; // EIO, as a failing disk reports

// A path for QEMU's option syntax: absolute, so that no "protocol:" prefix is
// read into it, and with its commas doubled.
std::string qemuPath(std::string const& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char directory[4096];
        absolute = std::string(getcwd(directory, sizeof directory) ? directory : ".") + "/" + path;
    }
    std::string escaped;
    for (char c : absolute)
        escaped += c == ',' ? std::string(",,") : std::string(1, c);
    return escaped;
}

// Where QEMU opens a disk's image: the file held open for it (a descriptor QEMU
// inherits), whatever its path names now; the path when none is held.
std::string imagePath(MachineDisk const& disk)
{
    return disk.image ? "/proc/self/fd/" + std::to_string(disk.image->descriptor()) : qemuPath(disk.path);
}

std::string hexSlot(uint32_t slot)
{
    char address[8];
    std::snprintf(address, sizeof address, "0x%x", slot & 0x1F);
    return address;
}

// "-drive" for a disk image. readOnly: opened for reading and refused writes;
// otherwise a read-only disk takes writes into a throw-away layer (for devices
// that have no read-only disks). A disk with bad sectors reaches its image through
// blkdebug with its configuration.
std::vector<std::string> driveArguments(std::string const& id, MachineDisk const& disk, bool readOnly,
                                        DriveFaults const& faults)
{
    std::string const mode = !disk.readOnly ? "" : readOnly ? ",readonly=on" : ",snapshot=on";
    auto const fault = faults.find(disk.path);
    if (fault == faults.end())
        return { "-drive", "if=none,id=" + id + ",format=raw,file=" + imagePath(disk) + mode };
    return { "-drive",
             "if=none,id=" + id + ",format=raw,file.driver=blkdebug,file.config=/proc/self/fd/"
                 + std::to_string(fault->second) + ",file.image.driver=file,file.image.filename=" + imagePath(disk)
                 + mode };
}

}

std::string blkdebugConfig(std::vector<BlockRun> const& badSectors)
{
    std::string text;
    for (BlockRun const& run : badSectors) {
        for (uint64_t sector = run.first; sector < uint64_t(run.first) + run.count; ++sector) {
            for (char const* kind : { "read", "write" })
                text += std::string("[inject-error]\nevent = \"") + kind + "_aio\"\niotype = \"" + kind
                    + "\"\nerrno = \"" + std::to_string(ioErrorNumber) + "\"\nsector = \"" + std::to_string(sector)
                    + "\"\n\n";
        }
    }
    return text;
}

std::vector<std::string> virtioScsiArguments(std::string const& controllerId, uint32_t slot,
                                             std::vector<MachineDisk> const& disks, uint32_t& drive,
                                             DriveFaults const& faults)
{
    std::vector<std::string> arguments = {
        "-device",
        "virtio-scsi-pci,disable-modern=on,addr=" + hexSlot(slot) + ",id=" + controllerId,
    };
    for (MachineDisk const& disk : disks) {
        std::string const id = "d" + std::to_string(drive++);
        std::vector<std::string> const image = driveArguments(id, disk, true, faults);
        arguments.insert(arguments.end(), image.begin(), image.end());
        // The parser let through no text that could end a property (MachineFile.h).
        std::string device = "scsi-hd,bus=" + controllerId + ".0,scsi-id=" + std::to_string(disk.unit)
            + ",lun=0,drive=" + id;
        if (!disk.vendor.empty())
            device += ",vendor=" + disk.vendor;
        if (!disk.product.empty())
            device += ",product=" + disk.product;
        device += ",logical_block_size=" + std::to_string(disk.blockSize)
            + ",physical_block_size=" + std::to_string(disk.blockSize);
        arguments.insert(arguments.end(), { "-device", device });
    }
    return arguments;
}

std::vector<std::string> qemuArguments(MachineDescription const& machine, int ramDescriptor, DriveFaults const& faults)
{
    std::string const memory = std::to_string(machine.memoryMiB) + "M";
    std::string const kind = machine.machine == MachineKind::q35 ? "q35" : "pc";
    std::vector<std::string> arguments = {
        "-S",
        "-display",
        "none",
        "-nodefaults",
        "-no-user-config",
        "-object",
        "memory-backend-file,id=ram,size=" + memory + ",mem-path=/proc/self/fd/" + std::to_string(ramDescriptor)
            + ",share=on",
        "-machine",
        kind + ",memory-backend=ram",
        "-m",
        memory,
    };
    uint32_t drive = 0;
    for (MachineDevice const& device : machine.devices) {
        std::string const controller = "c" + std::to_string(device.slot);
        if (device.kind == MachineDeviceKind::virtioScsi) {
            std::vector<std::string> const scsi = virtioScsiArguments(controller, device.slot, device.disks, drive,
                                                                      faults);
            arguments.insert(arguments.end(), scsi.begin(), scsi.end());
            continue;
        }
        if (device.kind == MachineDeviceKind::ahci)
            arguments.insert(arguments.end(), { "-device", "ahci,id=" + controller + ",addr=" + hexSlot(device.slot) });
        else if (device.kind != MachineDeviceKind::ide)
            continue;
        for (MachineDisk const& disk : device.disks) {
            std::string const id = "d" + std::to_string(drive++);
            std::vector<std::string> const image = driveArguments(id, disk, false, faults);
            arguments.insert(arguments.end(), image.begin(), image.end());
            std::string const bus = device.kind == MachineDeviceKind::ide
                ? "ide." + std::to_string(disk.unit / idePortsPerBus)
                    + ",unit=" + std::to_string(disk.unit % idePortsPerBus)
                : controller + "." + std::to_string(disk.unit);
            arguments.insert(arguments.end(),
                             { "-device", (disk.cdrom ? "ide-cd,drive=" : "ide-hd,drive=") + id + ",bus=" + bus });
        }
    }
    return arguments;
}

}
