#pragma once

// Scratch directories, files and fixture machines for the tests of the host's
// drives, volumes and files, and a capture of what the host device code logs.

#include "hostkernel/devices/HostDeviceCatalog.h"
#include "testsupport/ScratchDir.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace HostDeviceTest {

// A directory under the system's temporary directory, removed with everything in it.
using ScratchDirectory = TestKit::ScratchDir;

void writeFile(std::string const& path, std::string const& content);
void writeFile(std::string const& path, std::vector<uint8_t> const& content);
std::vector<uint8_t> readFile(std::string const& path);
// A file of that size with a pattern that differs from block to block.
std::vector<uint8_t> makeImage(std::string const& path, size_t bytes, uint32_t seed = 1);
void makeDirectory(std::string const& path);
void makeLink(std::string const& target, std::string const& link);

// A machine in miniature below a scratch directory: sysfs with its device links
// and /proc's mount and swap tables, laid out as the kernel lays them out, and
// device nodes under dev/ that are plain files.
class Machine {
public:
    explicit Machine(ScratchDirectory const& scratch);

    // A disk whose device lives at devicePath below sys/devices; sys/block and
    // sys/dev/block link to it. Answers its sysfs directory.
    std::string disk(std::string const& name, std::string const& devicePath, std::string const& dev, uint64_t sectors,
                     std::string const& model = "", std::string const& vendor = "", std::string const& revision = "");
    std::string partition(std::string const& diskName, std::string const& name, std::string const& dev);
    // A device-mapper device over the given block devices (their holder).
    void mapper(std::string const& name, std::string const& dev, std::vector<std::string> const& slaves);
    // A line of the mount table; the mount point is made below the root.
    void mount(std::string const& dev, std::string const& point, std::string const& type, std::string const& source);
    void swap(std::string const& device);
    // dev/<name>: an image file standing for the device node.
    std::vector<uint8_t> deviceNode(std::string const& name, size_t bytes);

    std::string root;

private:
    std::map<std::string, std::string> m_devices;
    std::string m_mounts;
    int m_mountId = 20;
};

// What the host device code wrote to its log since the last clear.
std::vector<std::string> loggedLines();
void clearLog();
// Sends the catalog's log to the capture.
void captureLog();

// Runs a shell command; its exit status (-1 when it could not run).
int run(std::string const& command);
// A command's standard output, trailing newline removed.
std::string output(std::string const& command);

}
