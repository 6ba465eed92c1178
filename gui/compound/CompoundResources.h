#pragma once

#include "gui/compound/CellStyleTable.h"
#include "gui/compound/GuicompoundApi.h"
#include "platform/osfontfile/Font.h"
#include "platform/osgraphics/BitmapFactoryInt.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The resources the compound widgets share: two fonts, the standard dialog's
// icons and the default text list looks. Made when the library is loaded and
// kept until the process ends; a missing file leaves its value empty.

// The library's entry: reason 0 is the unload and does nothing; any other runs
// the set-up. Always true.
GUICOMPOUND_API bool guicompoundEntry(void* module, uint32_t reason, void* kernelTable);

GUICOMPOUND_API Ref<Font> normalFont();
GUICOMPOUND_API Ref<Font> textButtonFont();
GUICOMPOUND_API Ref<Image> xmIcon();
GUICOMPOUND_API Ref<Image> infoIcon();
GUICOMPOUND_API Ref<Image> errorIcon();
// The shared table, built at the first call.
GUICOMPOUND_API Ref<CellStyleTable> defaultCellStyles();
// The first image of a GIF file of the boot medium, kept by the graphics server.
GUICOMPOUND_API Ref<Image> loadGifImage(Ref<String> fileName);

namespace CompoundResources {
// The set-up of the entry with images made by the given factory.
void setUp(Ref<BitmapFactoryInt> const& bitmaps);
Ref<Image> loadGifImage(Ref<String> const& fileName, Ref<BitmapFactoryInt> const& bitmaps);
}
