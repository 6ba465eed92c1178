#pragma once

// Starts the fake kernel and lets it hand out shared memory from the host heap,
// with ids counting up from 0x5001; closing the block's handle frees it.

#include "runtime/KernelCall.h"
#include "runtime/KernelInterface.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <map>

inline FakeKernel& kernelWithSharedMemory()
{
    static std::map<uint32_t, void*> blocks;
    FakeKernel& kernel = FakeKernel::start();
    kernel.answer(KernelCall::createShMem, [](KernelCallBlock& block) {
        static uint32_t nextId = 0x5001;
        static uint32_t nextHandle = 0x7F000000;
        void* const memory = std::calloc(block.shMemSize ? block.shMemSize : 1, 1);
        block.result = 1;
        block.errorCode = 0;
        block.shMemHandle = nextHandle++;
        block.shMemId = nextId++;
        block.shMemAddress = uint32_t(uintptr_t(memory));
        blocks[block.shMemHandle] = memory;
    });
    kernel.answer(KernelCall::closeHandle, [&kernel](KernelCallBlock& block) {
        auto const found = blocks.find(block.handle);
        if (found == blocks.end()) {
            kernel.defaultAnswer(block);
            return;
        }
        std::free(found->second);
        blocks.erase(found);
        block.result = 1;
    });
    return kernel;
}
