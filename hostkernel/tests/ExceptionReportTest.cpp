// The fault record taken from a signal's context: natively the trap number tells a
// page fault from a protection fault; under a user-mode emulator there is none and
// the signal's code tells it.
#include "hostkernel/objects/ExceptionReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ucontext.h>

using namespace HostKernel;

// Each row is written into a zeroed siginfo_t and ucontext_t and passed to captureFault. In every
// row the code must be accessViolation and the address must be eip; only the access and the fault
// address depend on how the signal is told apart.
TEST(ExceptionReport, PageFaultsNameTheirAddressAndAccessWithOrWithoutATrapNumber)
{
    struct {
        char const* what;
        int trap;
        int signalCode;
        uint32_t error;
        uint32_t eip;
        // The address also decides the emulated fetch: its error 0x4 has no fetch bit, unlike the
        // native 0x14, but eip and address are both 0x20, so faultExecute is expected.
        uintptr_t address;
        uint32_t access;
        // 0xFFFFFFFF is expected where the signal is no page fault, although si_addr is 0. A page
        // fault at address 0 must still report 0.
        uint32_t faultAddress;
    } const cases[] = {
        { "native write", 14, SEGV_MAPERR, 0x6, 0x401000, 0, faultWrite, 0 },
        { "native read", 14, SEGV_MAPERR, 0x4, 0x401000, 0x10, faultRead, 0x10 },
        { "native fetch", 14, SEGV_MAPERR, 0x14, 0x20, 0x20, faultExecute, 0x20 },
        { "native protection", 13, 128, 0, 0x401000, 0, faultRead, 0xFFFFFFFF },
        { "emulated write", -1, SEGV_MAPERR, 0x6, 0x401000, 0, faultWrite, 0 },
        { "emulated read only page", -1, SEGV_ACCERR, 0x7, 0x401000, 0x3000, faultWrite, 0x3000 },
        { "emulated fetch", -1, SEGV_MAPERR, 0x4, 0x20, 0x20, faultExecute, 0x20 },
        { "emulated, no page fault", -1, 128, 0, 0x401000, 0, faultRead, 0xFFFFFFFF },
    };
    for (auto const& c : cases) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = SIGSEGV;
        info.si_code = c.signalCode;
        info.si_addr = reinterpret_cast<void*>(c.address);
        ucontext_t context;
        std::memset(&context, 0, sizeof context);
        // A trap of -1 marks the emulated rows, so the same code path sees a context without a
        // usable trap number.
        context.uc_mcontext.gregs[REG_TRAPNO] = c.trap;
        context.uc_mcontext.gregs[REG_ERR] = greg_t(c.error);
        context.uc_mcontext.gregs[REG_EIP] = greg_t(c.eip);
        FaultRecord record;
        captureFault(SIGSEGV, &info, &context, record);
        EXPECT_EQ(record.code, ExceptionCode::accessViolation) << c.what;
        EXPECT_EQ(record.address, c.eip) << c.what;
        EXPECT_EQ(record.access, c.access) << c.what;
        EXPECT_EQ(record.faultAddress, c.faultAddress) << c.what;
    }
}
