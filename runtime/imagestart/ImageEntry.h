#pragma once

// The start library's entry point: it runs the image's static constructors once
// and then hands over to the image's imageMain.
#include "runtime/ImageMain.h"

namespace ImageStart {
// Walks a constructor list as the linker lays it out: a count (or -1), then the
// constructor addresses, ended by a null entry. Called in reverse link order, as
// the C++ start-up of these images has always done.
void runConstructorList(void (**list)());
}
