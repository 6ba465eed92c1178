#pragma once

// Every system image defines imageMain; the start library's entry point runs the
// image's static constructors once and then hands over to it. The kernel and the
// loader call the entry as entry(0, 1, table) with the process's KernelTable.
extern "C" int imageMain(void* module, unsigned reason, void* kernelTable);

// The reason the entry is called for.
namespace ImageReason {
constexpr unsigned processAttach = 1; // the process starts (or the library is loaded)
}
