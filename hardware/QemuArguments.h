#pragma once

// QEMU's command line for a machine file's devices (without the qtest options).

#include "hardware/MachineFile.h"

#include <string>
#include <vector>

namespace HostKernel {

// The whole command line; the RAM is the file open as ramDescriptor.
std::vector<std::string> qemuArguments(MachineDescription const& machine, int ramDescriptor);

// A virtio SCSI function in its legacy form at slot (a device number of bus 0)
// with the QEMU id controllerId, and a scsi-hd per disk (its unit the SCSI id, LUN
// 0) with the disk's vendor, product and block size. drive numbers the "-drive"
// ids of the whole command line: it is the count of those made before and comes
// back raised by the disks'.
std::vector<std::string> virtioScsiArguments(std::string const& controllerId, uint32_t slot,
                                             std::vector<MachineDisk> const& disks, uint32_t& drive);

}
