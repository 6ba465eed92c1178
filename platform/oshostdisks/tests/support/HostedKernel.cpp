#include "platform/oshostdisks/tests/support/HostedKernel.h"

#include "hostkernel/devices/HostFunctions.h"
#include "runtime/KernelCall.h"

std::atomic<bool> HostedKernel::functionsOffered { true };

HostedKernel::HostedKernel()
    : kernel(FakeKernel::start())
    , ports(kernel)
{
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        block.result = 0;
        if (block.sysArgs[0] == 40)
            block.result = 1;
        if (block.sysArgs[0] == 0x20010 && functionsOffered)
            block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
    });
}

HostedKernel::~HostedKernel()
{
    FakeKernel* fake = &kernel; // lives as long as the test program
    kernel.answer(KernelCall::sysInfo, [fake](KernelCallBlock& block) { fake->defaultAnswer(block); });
}
