#pragma once

#include <cstdint>

// What a row of a selection page stands for: a drive-list index and a partition
// index (-1: none, or the whole drive).
struct RowPair {
    int32_t drive;
    int32_t partition;
};

// A row that stands for no drive: a header, a hint or past the end.
constexpr RowPair noRowPair = { -1, -1 };
