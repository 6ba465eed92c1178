#pragma once

#include "app/model/AppResources.h"
#include "gui/base/Comp.h"
#include "gui/base/Frame.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Ref.h"

#include <cstdint>

// The row at the top of the main window: the product logo and a small animation.
// A press on the strip opens the product information box; the animation runs
// while that box is open. One strip per process.

// Builds the strip from the loaded logo and animation; the frame is the parent of
// the product information box.
Ref<Comp> createLogoStrip(Ref<Frame> frame);
// The same with the pictures given.
Ref<Comp> createLogoStrip(Ref<Frame> frame, Ref<Image> logo, Ref<ImageList> frames);

// The product information box over the strip's frame.
void showProductInfo();

// true: the animation's timer runs. false: it stops and frame 0 shows at once; the
// animation goes on later where it stopped.
void setLogoAnimation(bool run);

// The index of the animation frame the strip shows now.
uint32_t logoFrameShown();
// Whether the animation's timer runs.
bool logoAnimationRunning();

// Drops the strip's values (the end of the process, tests).
void releaseLogoStrip();
