/*
 * Wraps the kernel's process calls as static functions without state of their own. Each request
 * writes its inputs into the block from KernelCall::block(), invokes the call and reads the
 * outputs from that same block, so results have to be taken before the block is used again.
 * create, kill and info also keep the kernel's error when the call fails.
 */
#include "runtime/Proc.h"

#include "runtime/KernelCall.h"
#include "runtime/NameField.h"
#include "runtime/String.h"

uint32_t Proc::create(Ref<String> program, uint32_t privilege, void const* startData, uint32_t startLength)
{
    // Resolved before the block is filled, because privilege() makes a kernel call of its own.
    if (privilege == ownPrivilege)
        privilege = Proc::privilege();
    KernelCallBlock* block = KernelCall::block();
    copyNameField(block->processName, program);
    block->privilege = privilege;
    block->startData = reinterpret_cast<uint32_t>(startData);
    block->startLength = startLength;
    uint32_t const process = KernelCall::invoke(block, KernelCall::createProcess);
    if (process == 0)
        KernelCall::keepError(block);
    return process;
}

uint32_t Proc::execute(Ref<String> program, uint32_t privilege, void const* startData, uint32_t startLength)
{
    // An answer of 0 stands both for a program that did not start and for one that ended with code
    // 0.
    if (create(program, privilege, startData, startLength) == 0)
        return 0;
    return waitChild();
}

uint32_t Proc::waitChild()
{
    KernelCallBlock* block = KernelCall::block();
    // Asked twice on purpose: the first call comes before the wait handle is read, the second
    // after the wait, so that the exit code is the one of the ended program.
    KernelCall::invoke(block, KernelCall::childExit);
    KernelCall::table()->wait(block->childWaitHandle, kernelNoTimeout);
    KernelCall::invoke(block, KernelCall::childExit);
    return block->exitCode;
}

uint32_t Proc::privilege()
{
    return KernelCall::invoke(KernelCall::block(), KernelCall::currentProcess);
}

uint32_t Proc::id()
{
    // Read straight from the block, without a kernel call.
    return KernelCall::block()->processId;
}

void Proc::exit(uint32_t code)
{
    KernelCallBlock* block = KernelCall::block();
    block->exitCode = code;
    KernelCall::invoke(block, KernelCall::exitProcess);
    // The kernel does not come back from this call.
    for (;;)
        KernelCall::table()->sleep(kernelNoTimeout);
}

bool Proc::kill(uint32_t process)
{
    KernelCallBlock* block = KernelCall::block();
    block->process = process;
    if (KernelCall::invoke(block, KernelCall::killProcess))
        return true;
    KernelCall::keepError(block);
    return false;
}

uint32_t Proc::next(uint32_t process)
{
    KernelCallBlock* block = KernelCall::block();
    block->process = process;
    return KernelCall::invoke(block, KernelCall::nextProcess);
}

Ref<ProcInfo> Proc::info(uint32_t process)
{
    KernelCallBlock* block = KernelCall::block();
    block->process = process;
    if (!KernelCall::invoke(block, KernelCall::processInfo)) {
        KernelCall::keepError(block);
        return Ref<ProcInfo>();
    }
    // The kernel's name field need not be terminated; take at most its 32 bytes.
    Ref<String> name = String::create(block->processName, 0, kernelNameField);
    // The arguments go by position and not in the order of the field numbers: 336 is the created
    // tick, 324 the reserved pages, 328 the reserved word, 332 the thread count and 348 the spare
    // counter.
    return ProcInfo::create(name, block->processInfo336, block->processInfo324, block->processInfo328,
                            block->processInfo332, block->processInfo348);
}

uint32_t Proc::startData()
{
    KernelCallBlock* block = KernelCall::block();
    KernelCall::invoke(block, KernelCall::startParameters);
    return block->startData;
}

uint32_t Proc::startLength()
{
    KernelCallBlock* block = KernelCall::block();
    // Makes the call itself, so it does not depend on startData having run first.
    KernelCall::invoke(block, KernelCall::startParameters);
    return block->startLength;
}
