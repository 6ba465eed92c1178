#pragma once

// The installer: writes a Korvane boot medium from the installer packet
// "install.dat" (appended to choice, or beside it). Without medium words it
// shows its dialog on the view; the words choose a medium and its target at
// once, asking nothing:
//
//   install [any]                           the dialog ("any": fixed drives too)
//   install floppy FILE | --drive:PATH      the boot floppy image
//   install iso FILE | --drive:PATH         the bootable CD image
//   install usb --drive:PATH                a FAT drive made bootable
//
// FILE is an image file made (or replaced) for the medium; --drive:PATH an
// image file or block device that exists. The machine's system disk and drives
// with something mounted are never offered nor written.

#include "launcher/InstallView.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace Installer {

// The words after "install". 0 when the dialog ended or the job succeeded,
// 1 when a chosen job failed or the packet is missing, 2 for medium words
// without a usable target. Trace lines of the builders go to trace.
int runInstaller(std::vector<std::string> const& words, InstallView& view, std::FILE* trace);

// Whether the words ask for a job without the dialog.
bool isScripted(std::vector<std::string> const& words);

}
