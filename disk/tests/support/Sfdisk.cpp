// Image files beyond 2 GiB on the 32-bit host.
#define _FILE_OFFSET_BITS 64

#include "disk/tests/support/Sfdisk.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
// GCC 12 warns of uninitialized members inside libstdc++'s std::regex when it
// inlines its state machine; the warning is about the library, not this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <utility>

std::string runCommand(std::string const& command, int* exitCode)
{
    TestKit::CommandResult result = TestKit::runCommand(command);
    if (exitCode)
        *exitCode = result.status;
    return std::move(result.output);
}

bool makeImage(std::string const& path, uint64_t sectors)
{
    int rc = 0;
    runCommand("rm -f " + quoted(path) + " && truncate -s " + std::to_string(sectors * 512) + " " + quoted(path), &rc);
    return rc == 0;
}

bool sfdiskApply(std::string const& path, std::string const& script, std::string* messages)
{
    std::string const scriptPath = path + ".script";
    std::ofstream(scriptPath) << script;
    int rc = 0;
    std::string out = runCommand(
        "sfdisk --no-reread --no-tell-kernel -q " + quoted(path) + " < " + quoted(scriptPath) + " 2>&1", &rc);
    if (messages)
        *messages = out;
    return rc == 0;
}

namespace {

uint32_t nodeNumber(std::string const& node)
{
    size_t end = node.size();
    size_t begin = end;
    while (begin > 0 && isdigit(static_cast<unsigned char>(node[begin - 1])))
        --begin;
    return begin < end ? uint32_t(std::stoul(node.substr(begin))) : 0;
}

}

std::vector<SfdiskPartition> sfdiskPartitions(std::string const& path)
{
    std::vector<SfdiskPartition> result;
    std::string const json = runCommand("sfdisk --json " + quoted(path) + " 2>/dev/null");
    size_t const list = json.find("\"partitions\"");
    if (list == std::string::npos)
        return result;
    static std::regex const object(R"(\{([^{}]*)\})");
    static std::regex const field(R"re("(\w+)"\s*:\s*("([^"]*)"|[0-9]+|true|false))re");
    std::string const rest = json.substr(list);
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), object); it != std::sregex_iterator(); ++it) {
        std::string const body = (*it)[1];
        SfdiskPartition partition;
        for (auto f = std::sregex_iterator(body.begin(), body.end(), field); f != std::sregex_iterator(); ++f) {
            std::string const key = (*f)[1];
            std::string const value = (*f)[3].matched ? std::string((*f)[3]) : std::string((*f)[2]);
            if (key == "node")
                partition.number = nodeNumber(value);
            else if (key == "start")
                partition.start = std::stoull(value);
            else if (key == "size")
                partition.size = std::stoull(value);
            else if (key == "type")
                partition.type = uint32_t(std::stoul(value, nullptr, 16));
            else if (key == "bootable")
                partition.bootable = value == "true";
        }
        result.push_back(partition);
    }
    return result;
}

std::vector<SfdiskChs> sfdiskChs(std::string const& path)
{
    std::vector<SfdiskChs> result;
    std::string const out = runCommand("sfdisk -l -o Device,Start-C/H/S,End-C/H/S " + quoted(path) + " 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Device", 0) == 0) {
            table = true;
            continue;
        }
        std::istringstream words(line);
        std::string node, start, end;
        if (!table || !(words >> node >> start >> end))
            continue;
        SfdiskChs chs;
        chs.number = nodeNumber(node);
        chs.start = start;
        chs.end = end;
        result.push_back(chs);
    }
    return result;
}

std::vector<SfdiskFreeArea> sfdiskFreeAreas(std::string const& path)
{
    std::vector<SfdiskFreeArea> result;
    std::string const out = runCommand("sfdisk --list-free " + quoted(path) + " 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.find("Start") != std::string::npos && line.find("End") != std::string::npos) {
            table = true;
            continue;
        }
        std::istringstream words(line);
        SfdiskFreeArea area;
        if (table && words >> area.start >> area.end)
            result.push_back(area);
    }
    return result;
}

std::string sfdiskDump(std::string const& path)
{
    return runCommand("sfdisk --dump " + quoted(path) + " 2>/dev/null");
}

bool sfdiskVerify(std::string const& path, std::string* messages)
{
    // The tool's exit code stays 0 when it finds errors; its words tell.
    int rc = 0;
    std::string out = runCommand("sfdisk --verify " + quoted(path) + " 2>&1", &rc);
    if (messages)
        *messages = out;
    if (rc != 0 || out.find("No errors detected.") == std::string::npos)
        return false;
    // It only warns about a partition that runs past the disk; its listing shows it.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    uint64_t const sectors = uint64_t(info.st_size) / 512;
    for (SfdiskPartition const& partition : sfdiskPartitions(path)) {
        if (partition.start + partition.size > sectors) {
            if (messages)
                *messages += "partition " + std::to_string(partition.number) + " runs past the disk\n";
            return false;
        }
    }
    return true;
}
