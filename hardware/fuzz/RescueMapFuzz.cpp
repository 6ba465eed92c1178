#include "hardware/machine/RescueMap.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto areas = parseRescueMap(std::string(reinterpret_cast<char const*>(data), size));
    if (areas) {
        auto runs = unfinishedBlocks(*areas);
        for (size_t i = 1; i < runs.size(); ++i) {
            if (uint64_t(runs[i - 1].first) + runs[i - 1].count > runs[i].first)
                __builtin_trap(); // runs are ordered and apart
        }
    }
    return 0;
}
