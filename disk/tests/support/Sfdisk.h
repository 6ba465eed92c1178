#pragma once

// The real partitioning tool as the oracle of the tests: builds fixture images
// from scripts and reads back what it sees in them.

#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <cstdint>
#include <string>
#include <vector>

struct SfdiskPartition {
    uint32_t number = 0; // the number of the node name (1-4 primary, 5 and up logical)
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t type = 0;
    bool bootable = false;
};

// An area of the disk outside every partition, as sfdisk --list-free shows it
// (its starts aligned to the tool's grain).
struct SfdiskFreeArea {
    uint64_t start = 0;
    uint64_t end = 0; // the last sector, inclusive
};

// CHS fields as the tool decodes them ("c/h/s").
struct SfdiskChs {
    uint32_t number = 0;
    std::string start;
    std::string end;
};

// A directory of its own under the temporary directory, removed with its files.
using ScratchDir = TestKit::ScratchDir;

// Runs a shell command; its standard output, and the exit code when wanted.
std::string runCommand(std::string const& command, int* exitCode = nullptr);
inline std::string quoted(std::string const& text)
{
    return TestKit::shellQuote(text);
}

// A zero-filled image file of that many 512-byte sectors.
bool makeImage(std::string const& path, uint64_t sectors);
// Applies an sfdisk script to the image; the tool's messages on failure.
bool sfdiskApply(std::string const& path, std::string const& script, std::string* messages = nullptr);
std::vector<SfdiskPartition> sfdiskPartitions(std::string const& path);
std::vector<SfdiskChs> sfdiskChs(std::string const& path);
std::vector<SfdiskFreeArea> sfdiskFreeAreas(std::string const& path);
std::string sfdiskDump(std::string const& path);
// True when the tool finds no error in the table and lists no partition past the disk.
bool sfdiskVerify(std::string const& path, std::string* messages = nullptr);
