#pragma once

// The drive the copy tests copy: an image file holding a partition table and one
// FAT16 volume with a few files, written with sfdisk, mkfs.fat and mtools; and
// what must hold of a larger target after a used-area copy that grew the volume.
// Every outside tool has a limit.
#include "hostkernel/tests/support/HostProgram.h"
#include "launcher/tests/support/ShellCommand.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ShellCommand.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace FatCopyFixture {

// Sizes that keep the volume FAT16 with two blocks to a cluster before and after
// it grows on the target.
constexpr uint64_t sourceBytes = 8 << 20;
constexpr uint64_t targetBytes = 16 << 20;
// The volume starts at 1 MiB and fills the rest of the source.
constexpr uint64_t volumeStartBlock = 2048;
constexpr uint64_t volumeBlocks = (sourceBytes >> 9) - volumeStartBlock;
// Native seconds one run of a tool may take.
constexpr int toolLimitSeconds = 10;

inline ShellResult tool(std::string const& command)
{
    return shell("timeout " + std::to_string(HostProgram::timeLimit(toolLimitSeconds)) + " " + command);
}

inline std::string shellQuoted(std::string const& path)
{
    return TestKit::shellQuote(path);
}

// The outside tools the fixture needs.
constexpr char const* tools[] = { "sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mmd" };

// The source's files: name in the volume, bytes.
inline std::vector<std::pair<std::string, std::string>> files()
{
    std::string data;
    uint32_t seed = 0x2545F491;
    for (int i = 0; i < 150000; ++i) {
        seed = seed * 1103515245 + 12345;
        data.push_back(char(seed >> 16));
    }
    std::string lines;
    for (int i = 0; i < 400; ++i)
        lines += "line " + std::to_string(i) + " of the notes\r\n";
    return { { "README.TXT", "Korvane copies this volume.\r\n" }, { "DATA.BIN", data }, { "DOCS/NOTES.TXT", lines } };
}

// Writes the partition table, the volume and its files into the zero image of
// sourceBytes; empty when it worked, else the step that failed.
inline std::string makeSource(std::string const& image, std::filesystem::path const& work)
{
    std::string const table = (work / "table.sfdisk").string();
    std::ofstream(table) << "label: dos\nlabel-id: 0x4b6f7276\nstart=" << volumeStartBlock << ", size=" << volumeBlocks
                         << ", type=6, bootable\n";
    if (tool("sfdisk " + shellQuoted(image) + " < " + shellQuoted(table)).status != 0)
        return "sfdisk could not write the table";
    std::string const volume = shellQuoted(image) + "@@" + std::to_string(volumeStartBlock * 512);
    if (tool("mkfs.fat -F 16 -s 2 -n FIXTURE -i 4B6F7276 -h 2048 --offset " + std::to_string(volumeStartBlock) + " "
             + shellQuoted(image) + " " + std::to_string(volumeBlocks / 2))
            .status
        != 0)
        return "mkfs.fat failed";
    if (tool("mmd -i " + volume + " ::DOCS").status != 0)
        return "mmd failed";
    for (auto const& [name, bytes] : files()) {
        std::string const file = (work / "in.tmp").string();
        std::ofstream(file, std::ios::binary) << bytes;
        if (tool("mcopy -i " + volume + " " + shellQuoted(file) + " ::" + name).status != 0)
            return "mcopy could not write " + name;
    }
    return "";
}

// The partition lines of sfdisk's dump of the image, without the image's name.
inline std::string partitionTable(std::string const& image)
{
    std::string const dump = tool("sfdisk --dump " + shellQuoted(image)).text;
    std::string lines;
    std::smatch found;
    for (auto at = dump.cbegin(); std::regex_search(at, dump.cend(), found, std::regex("(start=[^\n]*)"));
         at = found.suffix().first)
        lines += found[1].str() + "\n";
    return lines;
}

// What is wrong with the target after a used-area copy that grew the volume
// towards the target's end: its table, its volume, its files.
inline std::vector<std::string> checkGrownTarget(std::string const& image, std::filesystem::path const& work)
{
    std::vector<std::string> faults;
    if (tool("sfdisk --verify " + shellQuoted(image)).status != 0)
        faults.push_back("sfdisk --verify finds faults in the target's table");
    std::string const dump = tool("sfdisk --dump " + shellQuoted(image)).text;
    std::smatch found;
    if (!std::regex_search(dump, found, std::regex("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)"))) {
        faults.push_back("the target has no partition: " + dump);
        return faults;
    }
    if (std::stoull(found[1]) != volumeStartBlock)
        faults.push_back("the target's partition starts at " + found[1].str());
    if (std::stoull(found[2]) <= volumeBlocks)
        faults.push_back("the target's partition was not enlarged: " + dump);
    // It grew to the target's end, as the resize box says.
    if (std::stoull(found[1]) + std::stoull(found[2]) != std::filesystem::file_size(image) / 512)
        faults.push_back("the target's partition does not end at the target's end: " + dump);
    // fsck.fat reads a volume file of its own: the partition cut out of the target.
    std::string const volume = (work / "volume.img").string();
    if (tool("dd if=" + shellQuoted(image) + " of=" + shellQuoted(volume) + " bs=512 skip=" + found[1].str()
             + " count=" + found[2].str())
            .status
        != 0) {
        faults.push_back("dd could not cut out the target's volume");
        return faults;
    }
    if (tool("fsck.fat -n " + shellQuoted(volume)).status != 0)
        faults.push_back("fsck.fat -n finds faults in the target's volume");
    // The file system grew with its partition.
    std::string const info = tool("fsck.fat -nv " + shellQuoted(volume)).text;
    if (!std::regex_search(info, found, std::regex("([0-9]+) sectors total")) || std::stoull(found[1]) <= volumeBlocks)
        faults.push_back("the target's volume did not grow:\n" + info);
    for (auto const& [name, bytes] : files()) {
        std::string const out = (work / "out.tmp").string();
        std::filesystem::remove(out);
        if (tool("mcopy -n -i " + shellQuoted(volume) + " ::" + name + " " + shellQuoted(out)).status != 0) {
            faults.push_back("mcopy could not read " + name + " from the target");
            continue;
        }
        if (IntegrationResult::readText(out) != bytes)
            faults.push_back(name + " on the target differs from the original");
    }
    return faults;
}

}
