#include "copyengine/fat/FatClusterSizes.h"

namespace {

struct Row {
    uint32_t sizeBelow;
    uint32_t sectorsPerCluster;
};

constexpr Row fat16Rows[] = {
    { 8400, 0 }, { 32680, 2 }, { 262144, 4 }, { 524288, 8 }, { 1048576, 16 }, { 2097152, 32 }, { 4194304, 64 },
};

constexpr Row fat32Rows[] = {
    { 66600, 0 }, { 532480, 1 }, { 16777216, 8 }, { 33554432, 16 }, { 67108864, 32 }, { 0xFFFFFFFF, 64 },
};

template <uint32_t N> bool lookUp(Row const (&rows)[N], uint32_t size, uint32_t* sectorsPerCluster)
{
    for (Row const& row : rows) {
        if (size < row.sizeBelow) {
            *sectorsPerCluster = row.sectorsPerCluster;
            return true;
        }
    }
    return false;
}

}

bool FatClusterSizes::fat16(uint32_t sizeBlocks, uint32_t* sectorsPerCluster)
{
    return lookUp(fat16Rows, sizeBlocks, sectorsPerCluster);
}

bool FatClusterSizes::fat32(uint32_t sizeBlocks, uint32_t* sectorsPerCluster)
{
    return lookUp(fat32Rows, sizeBlocks, sectorsPerCluster);
}

bool FatClusterSizes::fat16RowLimit(uint32_t sectorsPerCluster, uint32_t* sizeBelow)
{
    for (Row const& row : fat16Rows) {
        if (row.sectorsPerCluster == sectorsPerCluster) {
            *sizeBelow = row.sizeBelow;
            return true;
        }
    }
    return false;
}
