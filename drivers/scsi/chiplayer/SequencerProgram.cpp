#include "drivers/scsi/chiplayer/SequencerProgram.h"

namespace ChipLayer {

namespace {

void openAtZero(RegisterAccess const& access, SequencerPorts const& ports)
{
    access.write(ports.control, ports.load);
    access.write(ports.addressLow, 0);
    access.write(ports.addressHigh, 0);
}

}

int32_t loadSequencerProgram(RegisterAccess const& access, SequencerPorts const& ports, uint8_t const* bytes,
                             uint32_t length)
{
    uint8_t const saved = access.read(ports.control);
    openAtZero(access, ports);
    for (uint32_t i = 0; i < length; ++i)
        access.write(ports.program, bytes[i]);
    access.write(ports.control, ports.loadRelease);
    openAtZero(access, ports);
    for (uint32_t i = 0; i < length; ++i)
        if (access.read(ports.program) != bytes[i])
            return -1;
    access.write(ports.control, ports.loadRelease);
    access.write(ports.control, saved);
    return 0;
}

}
