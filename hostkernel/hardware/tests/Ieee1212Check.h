#pragma once

// The IEEE 1212 CRC-16 as an outside tool computes it: Python's binascii.crc_hqx
// (CCITT, start 0) over the quadlets' bytes, most significant first.

#include "hostkernel/hardware/tests/MachineTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Ieee1212Check {

inline bool havePython()
{
    return MachineTest::toolInstalled("python3");
}

// The CRC of the quadlets; -1 when python3 does not answer.
inline long crc(std::vector<uint32_t> const& quadlets)
{
    std::string hex;
    char digits[16];
    for (uint32_t q : quadlets) {
        std::snprintf(digits, sizeof digits, "%08x", q);
        hex += digits;
    }
    std::string const answer = MachineTest::runTool(
        "python3 -c 'import binascii,sys; print(binascii.crc_hqx(bytes.fromhex(sys.argv[1]), 0))' " + hex
        + " 2>/dev/null");
    return answer.empty() ? -1 : std::stol(answer);
}

}
