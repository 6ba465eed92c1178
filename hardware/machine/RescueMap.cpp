#include "hardware/machine/RescueMap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace {

constexpr uint64_t blockBytes = 512;
constexpr uint64_t lastBlockEnd = 0xFFFFFFFFu;

bool parseNumber(std::string const& word, uint64_t& value)
{
    if (word.empty())
        return false;
    size_t at = 0;
    unsigned base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        at = 2;
    }
    uint64_t result = 0;
    for (; at < word.size(); ++at) {
        char c = word[at];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        if (result > (UINT64_MAX - digit) / base)
            return false;
        result = result * base + digit;
    }
    value = result;
    return true;
}

bool isStatus(std::string const& word, char const* allowed)
{
    if (word.size() != 1)
        return false;
    for (char const* c = allowed; *c; ++c) {
        if (word[0] == *c)
            return true;
    }
    return false;
}

}

std::optional<std::vector<RescueArea>> parseRescueMap(std::string const& text)
{
    std::istringstream lines(text);
    std::string line;
    bool statusSeen = false;
    std::vector<RescueArea> areas;
    uint64_t nextPosition = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream words(line);
        std::vector<std::string> fields;
        std::string word;
        while (words >> word)
            fields.push_back(word);
        if (!statusSeen) {
            // "pos status [pass]": the state of the run that wrote the map.
            uint64_t position;
            uint64_t pass;
            if (fields.size() < 2 || fields.size() > 3 || !parseNumber(fields[0], position)
                || !isStatus(fields[1], "?*/-FG+") || (fields.size() == 3 && !parseNumber(fields[2], pass)))
                return std::nullopt;
            statusSeen = true;
            continue;
        }
        RescueArea area {};
        if (fields.size() != 3 || !parseNumber(fields[0], area.position) || !parseNumber(fields[1], area.size)
            || !isStatus(fields[2], "?*/-+"))
            return std::nullopt;
        area.status = fields[2][0];
        if (area.position < nextPosition || area.size > UINT64_MAX - area.position)
            return std::nullopt;
        nextPosition = area.position + area.size;
        areas.push_back(area);
    }
    if (!statusSeen)
        return std::nullopt;
    return areas;
}

std::vector<BlockRun> unfinishedBlocks(std::vector<RescueArea> const& areas)
{
    std::vector<BlockRun> runs;
    for (RescueArea const& area : areas) {
        if (area.status == '+' || area.size == 0)
            continue;
        uint64_t first = area.position / blockBytes;
        uint64_t const byteEnd = area.position + area.size; // the parser kept it from wrapping
        uint64_t end = byteEnd / blockBytes + (byteEnd % blockBytes != 0);
        // Blocks are numbered in 32 bits, and a run's count must fit them too.
        if (first >= lastBlockEnd)
            break;
        if (end > lastBlockEnd)
            end = lastBlockEnd;
        if (!runs.empty() && uint64_t(runs.back().first) + runs.back().count >= first) {
            uint64_t runEnd = std::max<uint64_t>(uint64_t(runs.back().first) + runs.back().count, end);
            runs.back().count = uint32_t(runEnd - runs.back().first);
        } else {
            runs.push_back({ uint32_t(first), uint32_t(end - first) });
        }
    }
    return runs;
}

std::string rescueMapText(uint32_t totalBlocks, std::vector<BlockRun> const& badRuns)
{
    std::string text = "# Rescue map made by the sector copy tests\n0x00000000     +\n";
    char line[96];
    uint64_t position = 0;
    auto area = [&](uint64_t from, uint64_t to, char status) {
        if (to <= from)
            return;
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", from * blockBytes,
                      (to - from) * blockBytes, status);
        text += line;
    };
    for (BlockRun const& run : badRuns) {
        area(position, run.first, '+');
        area(run.first, uint64_t(run.first) + run.count, '-');
        position = uint64_t(run.first) + run.count;
    }
    area(position, totalBlocks, '+');
    return text;
}
