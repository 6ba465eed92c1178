/*
 * Serves the calls tied to no single kind of object: closing handles, finding an object's global
 * handle, system information, debug output and statistics. System information codes go to
 * sharedMachineAnswer first, and only those it declines reach the switch here. The name copying
 * used by the other calls lives here as well.
 */
#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/machine/HostLog.h"
#include "hostkernel/machine/MachineCommands.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostTls.h"

#include <cstring>

namespace HostKernel {

namespace {

// Longest text the host copies from a program's pointer.
constexpr uint32_t maximumPointedText = 4096;

// Copies a zero-terminated text from program memory, cut at the limit.
void copyPointedText(char (&out)[maximumPointedText + 1], uint32_t address)
{
    // Address 0 gives an empty text. The limit is tested before each byte is read, so at most 4096
    // bytes are touched, and the buffer's extra byte takes the final zero.
    auto const* text = reinterpret_cast<char const*>(address);
    uint32_t length = 0;
    if (text)
        while (length < maximumPointedText && text[length])
            ++length;
    if (length)
        std::memcpy(out, text, length);
    out[length] = 0;
}

}

// Copies 31 bytes whatever the name's length, so the field must be at least that long; a longer
// name is cut to 31 characters.
void blockName(char (&out)[32], char const* field)
{
    std::memcpy(out, field, 31);
    out[31] = 0;
}

// Handle 0 fails quietly, while an unknown kind or handle also sets the last error.
uint32_t callCloseHandle(_Proc* process, _Thd*, KernelCallBlock* block)
{
    uint32_t kind = block->handleKind;
    uint32_t handle = block->handle;
    if (handle == 0)
        return 0;
    if (kind >= kindCount) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    // This reference keeps the object alive after unregisterHandles, so that close can still run
    // on it.
    Held<_RefObj> object(process->table(kind).get(handle));
    auto* ref = dynamic_cast<_Ref*>(object.get());
    if (!ref) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    ref->unregisterHandles();
    ref->close();
    return 1;
}

uint32_t callHandleObject(_Proc* process, _Thd*, KernelCallBlock* block)
{
    uint32_t kind = block->handleKind;
    auto* ref = kind < kindCount ? dynamic_cast<_Ref*>(process->table(kind).peek(block->handle)) : nullptr;
    if (!ref) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    return ref->globalHandle;
}

// The answer is the return value itself, so an unknown code looks the same as an answer of 0.
uint32_t callSysInfo(_Proc* process, _Thd*, KernelCallBlock* block)
{
    uint32_t code = block->sysArgs[0];
    uint32_t answer = 0;
    if (sharedMachineAnswer(code, answer))
        return answer;
    switch (code) {
    case 0x4002:
        hostDebugCharacter(static_cast<char>(block->sysArgs[1]));
        return 0;
    case 0x20000: // direct-mode pixels and key words: this host never uses them
    case 0x20001:
    case 0x20002:
    case 0x20003:
        return 0;
    case 0x20005: {
        static char name[maximumPointedText + 1];
        copyPointedText(name, block->sysArgs[1]);
        process->setName(name);
        return 0;
    }
    case 0x20010: {
        static char name[maximumPointedText + 1];
        copyPointedText(name, block->sysArgs[1]);
        return hostFunctionAddress(name);
    }
    default:
        return 0;
    }
}

uint32_t callDebugWrite(_Proc*, _Thd* thread, KernelCallBlock* block)
{
    // Longer text is cut to 80 characters, and the call still returns 1.
    uint32_t length = block->debugLength < 80 ? block->debugLength : 80;
    for (uint32_t i = 0; i < length; ++i)
        hostDebugCharacter(static_cast<char>(thread->transfer[i]));
    return 1;
}

uint32_t callSysCommand(_Proc*, _Thd*, KernelCallBlock* block)
{
    return objectStatistics(block->sysArgs[0], block->sysArgs[1], block->sysArgs[2]);
}

uint32_t callStubZero(_Proc*, _Thd*, KernelCallBlock*)
{
    return 0;
}

}
