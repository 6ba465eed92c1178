// Runs the speed test's measurement on an image file opened as a host drive
// (unbuffered where the medium allows, as the host opens drives) and prints its
// figure. Used by bench/bench-speedtest.sh; the ten seconds are the real clock's.
//
//   speedtest_driver IMAGE
//
// Prints "speedtest: RATE KiB/s cpu-copied N" (and "read errors" when a read fell
// short); cpu-copied is what the host counted of the read data that the CPU copied.

#include "app/model/SpeedMeasure.h"
#include "hostkernel/devices/HostCounters.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostFunctions.h"
#include "platform/oshostdisks/HostDriveCalls.h"
#include "platform/oshostdisks/W32BlockDevice.h"
#include "platform/oshostdisks/tests/support/HostedKernel.h"
#include "platform/oshostdisks/tests/support/ServedDrive.h"
#include "runtime/KernelCall.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: speedtest_driver IMAGE\n");
        return 2;
    }
    HostedKernel hosted;
    hosted.kernel.setRecording(false);
    // The system tick (information 0) is the machine's monotonic clock in milliseconds.
    hosted.kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        uint32_t const which = block.sysArgs[0];
        block.result = 0;
        if (which == 0)
            block.result = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
        else if (which == 40)
            block.result = 1;
        else if (which == 0x20010 && HostedKernel::functionsOffered)
            block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
    });
    HostKernel::HostDeviceCatalog::instance().configure({ std::string(argv[1]) }, {}, false);
    static HostDriveCalls calls;
    Ref<BlockDev> drive = calls.load() ? ServedDrive::create(W32BlockDevice::open(calls, 0)) : Ref<BlockDev>();
    if (!drive) {
        std::fprintf(stderr, "speedtest_driver: cannot open %s as a host drive\n", argv[1]);
        return 1;
    }
    bool readError = false;
    uint64_t const copiedBefore = HostKernel::copiedBytes();
    uint32_t const rate = measureDrive(drive, &readError);
    std::printf("speedtest: %u KiB/s cpu-copied %llu%s\n", rate,
                (unsigned long long)(HostKernel::copiedBytes() - copiedBefore), readError ? " read errors" : "");
    return rate != 0 && !readError ? 0 : 1;
}
