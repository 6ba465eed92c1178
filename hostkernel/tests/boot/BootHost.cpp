// The host for the boot test: the host kernel started on a packet file, without
// the launcher. Options as the host takes them (--packet, --log, --boot-flags).
#include "hostkernel/boot/HostStart.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    HostKernel::HostOptions options;
    std::string error;
    if (!HostKernel::parseHostOptions(argc, argv, options, error) || !HostKernel::checkHostPaths(options, error)
        || !HostKernel::openHostOutputs(options, error)) {
        std::fprintf(stderr, "hostkernel_boot: %s\n", error.c_str());
        return 2;
    }
    HostKernel::w32HostMain(options);
}
