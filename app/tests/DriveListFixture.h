#pragma once

// Drives for the application's page tests: plain drives of the system's own
// medium, or the host's disks and volumes, put into the drive list; and the
// kernel's answer to whether the program runs hosted.

#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "gui/base/tests/TestClock.h"
#include "runtime/tests/support/FakeKernel.h"

#include <string>

// Sys::info 40 answers hosted(), 41 (the machine's hardware gone) hardwareGone()
// until the next answerHosting; the clock of Sys::info 0 stays the test's.
inline bool& hostedAnswer()
{
    static bool hosted = false;
    return hosted;
}

inline bool& hardwareGoneAnswer()
{
    static bool gone = false;
    return gone;
}

inline void answerHosting(FakeKernel& kernel, bool hosted)
{
    hostedAnswer() = hosted;
    hardwareGoneAnswer() = false;
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        uint32_t const which = block.sysArgs[0];
        block.result = which == 0 ? TestClock::now()
            : which == 40         ? uint32_t(hostedAnswer())
            : which == 41         ? uint32_t(hardwareGoneAnswer())
                                  : 0;
        block.errorCode = 0;
    });
}

// A drive of that many MiB with that display name.
inline Ref<Disk> plainDrive(uint32_t mib, std::string const& name)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(mib * 2048);
    memory->setDescription(4, name);
    return Disk::create(memory, String::create("IDE000"));
}

// n plain drives named "D0", "D1", ... of 1, 2, ... MiB.
inline void listPlainDrives(uint32_t n)
{
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    for (uint32_t i = 0; i < n; ++i)
        list->ins(i, plainDrive(i + 1, "D" + std::to_string(i)));
    DriveList::replace(list);
}

// A host disk of that number and access ("readwrite" or "readonly").
inline Ref<Disk> hostDisk(uint32_t number, std::string const& access)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2048 * (number + 1));
    memory->setDescription(4, "Disk" + std::to_string(number));
    memory->setDescription(7,
                           "Disk" + std::to_string(number) + "\nphysical\nSCSI\n\n" + std::to_string(number) + "\n"
                               + access + "\n\n\n512\n0\n0");
    return Disk::create(memory, String::create(("W32_PHYS_BD" + std::to_string(number)).c_str()));
}

// A host volume of that letter (2 for C) on the listed host disks (numbers
// separated by blanks), with its file system and label.
inline Ref<Disk> hostVolume(uint32_t letter, std::string const& disks, std::string const& fileSystem,
                            std::string const& label, std::string const& access = "readwrite")
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2048 * 3);
    memory->setDescription(7,
                           "Volume\nlogical\nSCSI\n" + disks + "\n" + std::to_string(letter) + "\n" + access + "\n"
                               + fileSystem + "\n" + label + "\n512\n3\n0");
    return Disk::create(memory, String::create(("W32_VOL_BD" + std::to_string(letter)).c_str()));
}
