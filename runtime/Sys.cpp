/*
 * Gathers the arguments of the numbered overloads into one array and hands them to the kernel.
 * Information requests carry a count, so only the words the caller gave reach the call block;
 * commands above 0xFFFF send all five, with zeros for those left out. Lower commands go directly
 * through the kernel table and skip the error handling in sysCall.
 */
#include "runtime/Sys.h"

#include "runtime/KernelCall.h"

namespace {

// Writes the number and the given arguments (missing ones are not written).
uint32_t sysCall(uint32_t call, uint32_t count, uint32_t const* words)
{
    KernelCallBlock* block = KernelCall::block();
    for (uint32_t i = 0; i < count; ++i)
        block->sysArgs[i] = words[i];
    uint32_t const answer = KernelCall::invoke(block, call);
    // The block's error code decides whether an error is kept; the answer goes back unchanged
    // either way.
    if (block->errorCode != 0)
        KernelCall::keepError(block);
    return answer;
}

uint32_t info(uint32_t count, uint32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    uint32_t const words[5] = { number, a, b, c, d };
    return sysCall(KernelCall::sysInfo, count, words);
}

uint32_t command(uint32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    if (number <= Sys::lastMachineCommand)
        return KernelCall::table()->machineCommand(number, a, b, c, d);
    uint32_t const words[5] = { number, a, b, c, d };
    return sysCall(KernelCall::sysCommand, 5, words);
}

}

uint32_t Sys::info(uint32_t number)
{
    return ::info(1, number, 0, 0, 0, 0);
}
uint32_t Sys::info(uint32_t number, uint32_t a)
{
    return ::info(2, number, a, 0, 0, 0);
}
uint32_t Sys::info(uint32_t number, uint32_t a, uint32_t b)
{
    return ::info(3, number, a, b, 0, 0);
}
uint32_t Sys::info(uint32_t number, uint32_t a, uint32_t b, uint32_t c)
{
    return ::info(4, number, a, b, c, 0);
}
uint32_t Sys::info(uint32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return ::info(5, number, a, b, c, d);
}

uint32_t Sys::command(uint32_t number)
{
    return ::command(number, 0, 0, 0, 0);
}
uint32_t Sys::command(uint32_t number, uint32_t a)
{
    return ::command(number, a, 0, 0, 0);
}
uint32_t Sys::command(uint32_t number, uint32_t a, uint32_t b)
{
    return ::command(number, a, b, 0, 0);
}
uint32_t Sys::command(uint32_t number, uint32_t a, uint32_t b, uint32_t c)
{
    return ::command(number, a, b, c, 0);
}
uint32_t Sys::command(uint32_t number, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Without the leading :: this would pick Sys::command itself, which has the same parameters,
    // and recurse without end.
    return ::command(number, a, b, c, d);
}
