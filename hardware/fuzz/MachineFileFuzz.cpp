// Feeds outside bytes to the machine file parser; what it accepts holds to the
// limits it promises.
#include "hardware/machine/MachineFile.h"

#include <cassert>

using namespace HostKernel;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    MachineDescription machine;
    std::string error;
    if (!parseMachineText(reinterpret_cast<char const*>(data), size, machine, error)) {
        assert(!error.empty());
        return 0;
    }
    assert(machine.machine == MachineKind::pc || machine.machine == MachineKind::q35);
    assert(machine.memoryMiB >= MachineDescription::minimumMemoryMiB
           && machine.memoryMiB <= MachineDescription::maximumMemoryMiB);
    for (MachineDevice const& device : machine.devices) {
        assert(device.slot <= 31);
        for (MachineDisk const& disk : device.disks) {
            assert(!disk.path.empty() && disk.unit < 16);
            assert(disk.blockSize == 512 || disk.blockSize == 4096);
            assert(disk.vendor.size() <= ScsiTargetLimit::vendorChars
                   && disk.product.size() <= ScsiTargetLimit::productChars);
            assert((disk.vendor + disk.product).find_first_of(",\"'") == std::string::npos);
            // The text names a map; only reading the file fills its sectors.
            assert(disk.badSectors.empty());
        }
    }
    return 0;
}
