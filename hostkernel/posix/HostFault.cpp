/*
 * Turns a fault signal's machine context into a FaultRecord: an exception code, the registers and,
 * for page faults, the address and kind of access. captureFault copies the registers first, then
 * chooses the code by signal number; SIGFPE goes through floatingPointCode, which maps the
 * signal's si_code. It allocates nothing and takes no lock, so it can run inside a signal handler.
 */
#include "hostkernel/posix/HostFault.h"

#include <sys/ucontext.h>

namespace HostKernel {

namespace {

constexpr int pageFaultTrap = 14;
// User-mode emulators give no trap number; their page faults still say SEGV_MAPERR or SEGV_ACCERR.
constexpr int noTrap = -1;
// Page-fault error code bits.
constexpr uint32_t pageFaultWrite = 0x2;
constexpr uint32_t pageFaultFetch = 0x10;

uint32_t floatingPointCode(int detail)
{
    switch (detail) {
    case FPE_INTDIV:
        return ExceptionCode::integerDivideByZero;
    case FPE_INTOVF:
        return ExceptionCode::integerOverflow;
    case FPE_FLTDIV:
        return ExceptionCode::floatDivideByZero;
    case FPE_FLTOVF:
        return ExceptionCode::floatOverflow;
    case FPE_FLTUND:
        return ExceptionCode::floatUnderflow;
    case FPE_FLTRES:
        return ExceptionCode::floatInexactResult;
    default:
        // Covers FPE_FLTINV and also each si_code that has no case of its own.
        return ExceptionCode::floatInvalidOperation;
    }
}

}

void captureFault(int signalNumber, siginfo_t const* info, void const* context, FaultRecord& record)
{
    auto const& registers = static_cast<ucontext_t const*>(context)->uc_mcontext.gregs;
    // Clears what an earlier fault left: access and faultAddress are set below for some faults
    // only, and the rest rely on the defaults, such as faultRead.
    record = FaultRecord();
    record.eax = static_cast<uint32_t>(registers[REG_EAX]);
    record.ebx = static_cast<uint32_t>(registers[REG_EBX]);
    record.ecx = static_cast<uint32_t>(registers[REG_ECX]);
    record.edx = static_cast<uint32_t>(registers[REG_EDX]);
    record.esi = static_cast<uint32_t>(registers[REG_ESI]);
    record.edi = static_cast<uint32_t>(registers[REG_EDI]);
    record.eip = static_cast<uint32_t>(registers[REG_EIP]);
    record.ebp = static_cast<uint32_t>(registers[REG_EBP]);
    record.esp = static_cast<uint32_t>(registers[REG_ESP]);
    record.eflags = static_cast<uint32_t>(registers[REG_EFL]);
    record.address = record.eip;
    switch (signalNumber) {
    case SIGSEGV:
    case SIGBUS: {
        record.code = ExceptionCode::accessViolation;
        uint32_t errorCode = static_cast<uint32_t>(registers[REG_ERR]);
        // With no trap number, SIGSEGV with SEGV_MAPERR still counts as a page fault; SIGBUS does
        // not and gets the all-ones address.
        bool const pageFault = registers[REG_TRAPNO] == pageFaultTrap
            || (registers[REG_TRAPNO] == noTrap && signalNumber == SIGSEGV
                && (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR));
        if (pageFault) {
            record.faultAddress = reinterpret_cast<uint32_t>(info->si_addr);
            // Where the processor does not report the fetch bit, a fault address equal to eip
            // shows the fetch: a jump to 0 gives eip 0 and si_addr 0, so faultExecute.
            if ((errorCode & pageFaultFetch) || record.faultAddress == record.eip)
                record.access = faultExecute;
            else if (errorCode & pageFaultWrite)
                record.access = faultWrite;
        } else {
            // A protection fault names no address.
            record.faultAddress = 0xFFFFFFFFu;
        }
        break;
    }
    case SIGILL:
        record.code = ExceptionCode::illegalInstruction;
        break;
    case SIGFPE:
        record.code = floatingPointCode(info->si_code);
        break;
    default:
        record.code = ExceptionCode::accessViolation;
        break;
    }
}

}
