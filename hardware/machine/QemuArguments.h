#pragma once

// QEMU's command line for a machine file's devices (without the qtest options).

#include "hardware/machine/MachineFile.h"

#include <map>
#include <string>
#include <vector>

namespace HostKernel {

// The disks with bad sectors: each image path with the descriptor, open in QEMU,
// of its blkdebug configuration (blkdebugConfig). Their data goes through QEMU's
// blkdebug block driver, which fails every read and write touching a bad sector.
using DriveFaults = std::map<std::string, int>;

// The blkdebug configuration text for these bad sectors: an error rule for reads
// and one for writes per sector (a rule fails the requests that cover its sector).
std::string blkdebugConfig(std::vector<BlockRun> const& badSectors);

// The whole command line; the RAM is the file open as ramDescriptor, and a disk
// whose image is held open (MachineDisk::image) is that descriptor, which QEMU must
// inherit.
std::vector<std::string> qemuArguments(MachineDescription const& machine, int ramDescriptor,
                                       DriveFaults const& faults = {});

// A virtio SCSI function in its legacy form at slot (a device number of bus 0)
// with the QEMU id controllerId, and a scsi-hd per disk (its unit the SCSI id, LUN
// 0) with the disk's vendor, product and block size. drive numbers the "-drive"
// ids of the whole command line: it is the count of those made before and comes
// back raised by the disks'.
std::vector<std::string> virtioScsiArguments(std::string const& controllerId, uint32_t slot,
                                             std::vector<MachineDisk> const& disks, uint32_t& drive,
                                             DriveFaults const& faults = {});

}
