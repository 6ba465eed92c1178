#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "testsupport/ShellCommand.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace HostDeviceTest {

namespace {

std::mutex logMutex;
std::vector<std::string> logLines;

void remember(char const* text)
{
    std::lock_guard<std::mutex> guard(logMutex);
    logLines.emplace_back(text);
}

}

void writeFile(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

void writeFile(std::string const& path, std::vector<uint8_t> const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(content.data()), std::streamsize(content.size()));
}

std::vector<uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> makeImage(std::string const& path, size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> data(bytes);
    uint32_t value = seed * 2654435761u + 7;
    for (size_t i = 0; i < bytes; ++i) {
        value = value * 1103515245u + 12345u;
        data[i] = uint8_t(value >> 16);
    }
    writeFile(path, data);
    return data;
}

void makeDirectory(std::string const& path)
{
    std::filesystem::create_directories(path);
}

void makeLink(std::string const& target, std::string const& link)
{
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
}

Machine::Machine(ScratchDirectory const& scratch)
    : root(scratch.path())
{
    makeDirectory(root + "/sys/dev/block");
    makeDirectory(root + "/sys/block");
    makeDirectory(root + "/proc/self");
    makeDirectory(root + "/dev");
    writeFile(root + "/proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
    writeFile(root + "/proc/self/mountinfo", "");
}

std::string Machine::disk(std::string const& name, std::string const& devicePath, std::string const& dev,
                          uint64_t sectors, std::string const& model, std::string const& vendor,
                          std::string const& revision)
{
    std::string const directory = root + "/sys/devices/" + devicePath + "/block/" + name;
    makeDirectory(directory + "/queue");
    makeDirectory(directory + "/holders");
    writeFile(directory + "/dev", dev + "\n");
    writeFile(directory + "/size", std::to_string(sectors) + "\n");
    writeFile(directory + "/queue/logical_block_size", "512\n");
    writeFile(directory + "/removable", "0\n");
    if (!model.empty()) {
        makeDirectory(directory + "/device");
        writeFile(directory + "/device/model", model + "\n");
        writeFile(directory + "/device/vendor", vendor + "\n");
        writeFile(directory + "/device/rev", revision + "\n");
    }
    makeLink("../devices/" + devicePath + "/block/" + name, root + "/sys/block/" + name);
    makeLink("../../devices/" + devicePath + "/block/" + name, root + "/sys/dev/block/" + dev);
    m_devices[name] = devicePath + "/block/" + name;
    return directory;
}

std::string Machine::partition(std::string const& diskName, std::string const& name, std::string const& dev)
{
    std::string const directory = root + "/sys/devices/" + m_devices[diskName] + "/" + name;
    makeDirectory(directory + "/holders");
    writeFile(directory + "/dev", dev + "\n");
    writeFile(directory + "/partition", "1\n");
    makeLink("../../devices/" + m_devices[diskName] + "/" + name, root + "/sys/dev/block/" + dev);
    m_devices[name] = m_devices[diskName] + "/" + name;
    return directory;
}

void Machine::mapper(std::string const& name, std::string const& dev, std::vector<std::string> const& slaves)
{
    std::string const directory = disk(name, "virtual", dev, 1000);
    makeDirectory(directory + "/slaves");
    for (std::string const& slave : slaves) {
        makeLink("../../../../" + m_devices[slave], directory + "/slaves/" + slave);
        makeLink(name, root + "/sys/devices/" + m_devices[slave] + "/holders/" + name);
    }
}

void Machine::mount(std::string const& dev, std::string const& point, std::string const& type,
                    std::string const& source)
{
    m_mounts += std::to_string(++m_mountId) + " 1 " + dev + " / " + point + " rw,relatime - " + type + " " + source
        + " rw\n";
    writeFile(root + "/proc/self/mountinfo", m_mounts);
    makeDirectory(root + point);
}

void Machine::swap(std::string const& device)
{
    writeFile(root + "/proc/swaps",
              "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" + device
                  + "                               partition\t1000\t0\t-2\n");
}

std::vector<uint8_t> Machine::deviceNode(std::string const& name, size_t bytes)
{
    return makeImage(root + "/dev/" + name, bytes, uint32_t(bytes));
}

std::vector<std::string> loggedLines()
{
    std::lock_guard<std::mutex> guard(logMutex);
    return logLines;
}

void clearLog()
{
    std::lock_guard<std::mutex> guard(logMutex);
    logLines.clear();
}

void captureLog()
{
    HostKernel::HostDeviceCatalog::instance().setLogSink(remember);
}

namespace {

bool sameThing(struct stat const& a, struct stat const& b)
{
    if (S_ISBLK(a.st_mode) || S_ISBLK(b.st_mode))
        return S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}

bool processHolds(std::string const& path)
{
    struct stat wanted;
    if (stat(path.c_str(), &wanted) != 0)
        return false;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        struct stat held;
        if (stat(entry.path().c_str(), &held) == 0 && sameThing(held, wanted))
            return true;
    }
    return false;
}

bool processLocks(std::string const& path)
{
    struct stat wanted;
    if (stat(path.c_str(), &wanted) != 0)
        return false;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF": the holder, then the
    // device (hexadecimal major and minor) and the inode.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned deviceMajor = 0, deviceMinor = 0;
        uintmax_t inode = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%ju", kind, mode, access, &pid, &deviceMajor,
                        &deviceMinor, &inode)
            != 7)
            continue;
        if (pid == long(getpid()) && deviceMajor == major(wanted.st_dev) && deviceMinor == minor(wanted.st_dev)
            && inode == uintmax_t(wanted.st_ino))
            return true;
    }
    return false;
}

int run(std::string const& command)
{
    return TestKit::runCommand(command).status;
}

std::string output(std::string const& command)
{
    std::string result = TestKit::runCommand(command).output;
    while (!result.empty() && result.back() == '\n')
        result.pop_back();
    return result;
}

bool retryUntil(std::string const& command, std::chrono::steady_clock::duration limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (run(command) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

LoopDevice::LoopDevice(std::string const& image, bool partitions)
{
    std::string const device = output(std::string("losetup -f --show ") + (partitions ? "-P " : "")
                                      + TestKit::shellQuote(image) + " 2>/dev/null");
    if (device.rfind("/dev/loop", 0) == 0)
        m_device = device;
}

LoopDevice::~LoopDevice()
{
    if (!m_device.empty())
        retryUntil("losetup -d " + m_device + " >/dev/null 2>&1", releaseTime);
}

std::string LoopDevice::partition(uint32_t n) const
{
    if (m_device.empty())
        return "";
    std::string const node = m_device + "p" + std::to_string(n);
    struct stat status;
    if (stat(node.c_str(), &status) != 0)
        run("partx -a -n " + std::to_string(n) + " " + m_device + " >/dev/null 2>&1");
    return stat(node.c_str(), &status) == 0 && S_ISBLK(status.st_mode) ? node : "";
}

bool Mount::mount(std::string const& device, std::string const& point, std::string const& options)
{
    if (run("mount " + options + (options.empty() ? "" : " ") + TestKit::shellQuote(device) + " "
            + TestKit::shellQuote(point) + " >/dev/null 2>&1")
        != 0)
        return false;
    m_point = point;
    return true;
}

bool Mount::unmount()
{
    if (m_point.empty())
        return true;
    std::string const point = TestKit::shellQuote(m_point);
    m_point.clear();
    if (retryUntil("umount " + point + " >/dev/null 2>&1", releaseTime))
        return true;
    run("umount -l " + point + " >/dev/null 2>&1");
    return false;
}

}
