#pragma once

// What the IEEE 1394 tests share: two remote nodes (an SBP-2 disk and a camera)
// and the IEEE 1212 CRC-16 as an outside tool computes it: Python's
// binascii.crc_hqx (CCITT, start 0) over the quadlets' bytes, most significant first.

#include "hardware/ieee1394/Ieee1394Bus.h"
#include "hardware/tests/MachineTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Ieee1394Test {

constexpr uint64_t diskGuid = 0x0001A30000005678ull;
constexpr uint64_t cameraGuid = 0x0008DC0000000042ull;

inline HostKernel::Ieee1394NodeSetup disk()
{
    HostKernel::Ieee1394NodeSetup setup;
    setup.guid = diskGuid;
    setup.vendorId = 0x0001A3;
    setup.units.push_back({ 0x00609E, 0x010483, { 0x3800609E, 0x390104D8, 0x54004000, 0x14000000 } });
    return setup;
}

// Slower, with two units.
inline HostKernel::Ieee1394NodeSetup camera()
{
    HostKernel::Ieee1394NodeSetup setup;
    setup.guid = cameraGuid;
    setup.speed = Ieee1394::SpeedS100;
    setup.vendorId = 0x0008DC;
    setup.units.push_back({ 0x00A02D, 0x000100, {} });
    setup.units.push_back({ 0x00A02D, 0x000101, {} });
    return setup;
}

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
