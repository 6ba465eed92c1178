// The host's description of a drive (its eighth text: eight lines and three
// numbers) read by the drive model of a hosted system, for two drives whose texts
// the input gives, split at its first zero byte: their numbers, the disks under a
// volume, the names shown and whether the two are the same device.

#include "disk/Disk.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/KernelInterface.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

Ref<Disk> hostDrive(std::string const& description, char const* name)
{
    Ref<MemoryBlockDev> device = MemoryBlockDev::create(16);
    device->setDescription(4, "Host drive");
    device->setDescription(7, description);
    return Disk::create(device, String::create(name));
}

uint32_t pieces(std::string const& text)
{
    uint32_t count = 0;
    for (char c : text)
        count += c == ' ' || c == '\n';
    return count + 1;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static bool const started = [] {
        FakeKernel& kernel = FakeKernel::start();
        kernel.setRecording(false);
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) { block.result = block.sysArgs[0] == 40; });
        return true;
    }();
    (void)started;
    std::string const input(reinterpret_cast<char const*>(data), size);
    size_t const split = input.find('\0');
    std::string const first = input.substr(0, split);
    std::string const second = split == std::string::npos ? std::string() : input.substr(split + 1);

    Ref<Disk> a = hostDrive(first, "W32_PHYS_BD0");
    Ref<Disk> b = hostDrive(second, "W32_VOL_BD2");
    fuzzCheck(a && b);
    for (Ref<Disk> const& disk : { a, b }) {
        fuzzCheck(disk->hostExtentCount() <= pieces(disk == a ? first : second));
        for (uint32_t i = 0; i <= disk->hostExtentCount(); ++i)
            fuzzCheck(i < disk->hostExtentCount() || disk->hostExtentDisk(i) == Disk::noNumber);
        disk->hostDescNumber1();
        disk->hostDescNumber3();
        disk->hostDescText8();
        disk->displayName();
        disk->description7();
        disk->busType();
    }
    fuzzCheck(a->sameDevice(b) == b->sameDevice(a));
    fuzzCheck(a->sameDevice(a));
    return 0;
}
