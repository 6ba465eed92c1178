/*
 * Forwards the image's start call to the library entry, turning its bool into 1 or 0.
 */
#include "gui/compound/CompoundResources.h"
#include "runtime/imagestart/ImageEntry.h"

extern "C" int imageMain(void* module, unsigned reason, void* kernelTable)
{
    return guicompoundEntry(module, reason, kernelTable) ? 1 : 0;
}
