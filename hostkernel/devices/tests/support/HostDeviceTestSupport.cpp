#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "testsupport/ShellCommand.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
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

}
