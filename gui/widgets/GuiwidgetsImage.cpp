/*
 * Forwards the loader's start call to guiwidgetsEntry, mapping true to 1.
 */
#include "gui/widgets/GuiwidgetsEntry.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void* module, unsigned reason, void* kernelTable)
{
    return guiwidgetsEntry(module, reason, kernelTable) ? 1 : 0;
}
