#pragma once

// Starts the fake kernel and lets it hand out shared memory from the host heap,
// with ids counting up from 0x5001.

#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>

inline FakeKernel& kernelWithSharedMemory()
{
    FakeKernel& kernel = FakeKernel::start();
    kernel.answer(KernelCall::createShMem, [](KernelCallBlock& block) {
        static uint32_t nextId = 0x5001;
        static uint32_t nextHandle = 0x100;
        block.result = 1;
        block.errorCode = 0;
        block.shMemHandle = nextHandle++;
        block.shMemId = nextId++;
        block.shMemAddress = uint32_t(uintptr_t(std::calloc(block.shMemSize ? block.shMemSize : 1, 1)));
    });
    return kernel;
}
