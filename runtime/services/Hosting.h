#pragma once

#include <cstdint>

// True when the program runs on the host kernel (System information 40 is not 0)
// rather than on its own system. Asked afresh at every use, never cached.
bool isHosted();
// The same question under its older name.
bool isHostedOnWindows();

// True once the simulated machine's hardware is gone for good (System information
// 41 is not 0): nothing is left to drive or to turn off.
bool machineHardwareGone();

// Asks the host kernel to end the program: the host process, never the machine.
// Does not return on the host.
void endHostedProgram();

// The host command that answers whether the user closed the host's window since
// the last ask (not 0 when so), and forgets the close.
constexpr uint32_t windowCloseCommand = 0x8003;
// True once the host's window was closed since the last ask.
bool takeWindowClose();
