// The settings a 78xx adapter finds at its start, from outside bytes, on the
// layer's own adapter record (ConfigMemoryChecks.h).
#include "drivers/scsi/78xx/Chip78xxBlocks.h"
#include "drivers/scsi/chiplayer/fuzz/ConfigMemoryChecks.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    ConfigMemoryFuzz::Input in;
    if (ConfigMemoryFuzz::take(data, size, in))
        ConfigMemoryFuzz::check<Chip78xx::AdapterBlock>(in);
    return 0;
}
