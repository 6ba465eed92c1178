#pragma once

#include "gui/widgets/GuiwidgetsApi.h"

#include <cstdint>

// The library's entry, called by the program loader with the module, the reason
// (0 while the library is unloaded) and the process's KernelTable. Sends the
// standard output to the debug stream and, unless unloading, loads the default
// widget font ("default.fnt") and the widget theme named by section "theme" key
// "client" of "window.ini". Nothing that is missing is reported; always true.
GUIWIDGETS_API bool guiwidgetsEntry(void* module, uint32_t reason, void* kernelTable);
