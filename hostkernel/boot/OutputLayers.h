#pragma once

// What stands between choice's outputs and its inputs on Linux besides names and
// links: the file behind a loop device, the whole disk of a partition, the members
// of a device-mapper or RAID device, the device a file system is mounted from, and
// the place a directory has in its file system, whichever mount shows it. No output
// may reach an input through any of them.

#include "hardware/machine/HostInputFile.h"
#include "hostkernel/devices/LinuxSysfs.h"

#include <string>
#include <vector>

namespace HostKernel {

// Adds what reading the inputs reads too: for each block device among them, the
// devices it is made of and the image files behind its loop devices (for a
// partition, the file behind its disk), each with a role that says whose it is.
void addInputLayers(std::vector<HostInputRole>& inputs, LinuxSysfs const& sysfs);

// Adds choice's own program file, which carries its packets, as an input. False
// with error when it cannot be opened.
bool addProgramInput(std::vector<HostInputRole>& inputs, std::string& error);

// Looks at the place of an open output, or of the directory one is to be made in:
// not on a file system stored on an input (a drive, an image behind a loop device,
// through any number of layers), and not inside a volume by way of another mount of
// its file system (a bind mount of a part of it). False with error, the words after
// the output's name, when it is.
bool apartThroughLayers(int descriptor, std::vector<HostInputRole> const& inputs, LinuxSysfs const& sysfs,
                        std::string& error);

}
