/*
 * Each question here is a fresh call through Sys whose non-zero answer becomes true; ending the
 * program sends a command and ignores its answer.
 */
#include "runtime/services/Hosting.h"

#include "runtime/Sys.h"

namespace {
constexpr uint32_t endProgramCommand = 0x8002;
}

bool isHosted()
{
    return Sys::info(SysInfo::hosted) != 0;
}

bool isHostedOnWindows()
{
    return isHosted();
}

bool machineHardwareGone()
{
    return Sys::info(SysInfo::hardwareGone) != 0;
}

void endHostedProgram()
{
    Sys::command(endProgramCommand);
}

bool takeWindowClose()
{
    return Sys::command(windowCloseCommand) != 0;
}
