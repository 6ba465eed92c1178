#pragma once

// A fault signal in a program's code: the record taken from the signal context.

#include <csignal>
#include <cstdint>

namespace HostKernel {

// Exception codes the report gives for the host's fault signals.
namespace ExceptionCode {
enum : uint32_t {
    accessViolation = 0xC0000005,
    illegalInstruction = 0xC000001D,
    integerDivideByZero = 0xC0000094,
    integerOverflow = 0xC0000095,
    floatDivideByZero = 0xC000008E,
    floatInexactResult = 0xC000008F,
    floatInvalidOperation = 0xC0000090,
    floatOverflow = 0xC0000091,
    floatUnderflow = 0xC0000093,
};
}

// Access kinds of an access violation.
enum FaultAccess : uint32_t {
    faultRead = 0,
    faultWrite = 1,
    faultExecute = 8,
};

struct FaultRecord {
    uint32_t code = 0;
    uint32_t address = 0; // of the faulting instruction
    uint32_t flags = 0;
    uint32_t access = faultRead; // access violations only
    uint32_t faultAddress = 0; // access violations only
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, eip = 0, ebp = 0, esp = 0, eflags = 0;
};

// Fills the record from a fault signal and its context; safe inside the handler.
void captureFault(int signalNumber, siginfo_t const* info, void const* context, FaultRecord& record);

}
