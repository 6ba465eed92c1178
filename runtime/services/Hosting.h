#pragma once

// True when the program runs on the host kernel (System information 40 is not 0)
// rather than on its own system. Asked afresh at every use, never cached.
bool isHostedOnWindows();
