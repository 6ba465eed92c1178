#pragma once

// Every system image defines imageMain; the start library's entry point runs the
// image's static constructors once and then hands over to it. The kernel and the
// loader call the entry as entry(0, 1, table) with the process's KernelTable.
extern "C" int imageMain(void* module, unsigned reason, void* kernelTable);

namespace ImageStart {
// Walks a constructor list as the linker lays it out: a count (or -1), then the
// constructor addresses, ended by a null entry. Called in reverse link order, as
// the C++ start-up of these images has always done.
void runConstructorList(void (**list)());
}
