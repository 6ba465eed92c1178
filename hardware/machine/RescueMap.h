#pragma once

// Reads and writes rescue map files (the common text format: position, size,
// status): the bad-sector maps of the simulated machine's disks, and the fault
// maps that drive the sector copy tests' faulty devices, so that the blocks a map
// marks bad can be compared with those a copy reports.
//
// A map file: '#' comment lines; a status line "pos status [pass]"; then one line
// per area "pos size status", numbers in hexadecimal with 0x or in decimal, the
// status '+' for finished (good) areas and one of "?*/-" for the others.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RescueArea {
    uint64_t position;
    uint64_t size;
    char status;
};

struct BlockRun {
    uint32_t first;
    uint32_t count;
    bool operator==(BlockRun const& other) const { return first == other.first && count == other.count; }
};

// The areas of a map, or nothing when the text is not a well-formed map (bad
// numbers or statuses, overlapping or unordered areas, sizes that wrap).
std::optional<std::vector<RescueArea>> parseRescueMap(std::string const& text);

// The 512-byte blocks that touch an area not marked finished, as runs in order.
std::vector<BlockRun> unfinishedBlocks(std::vector<RescueArea> const& areas);

// A map of totalBlocks blocks in which the given runs are bad ('-') and the rest
// finished ('+'); runs must be ordered and inside the total.
std::string rescueMapText(uint32_t totalBlocks, std::vector<BlockRun> const& badRuns);
