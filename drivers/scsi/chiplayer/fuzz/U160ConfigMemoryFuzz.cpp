// The settings a U160 adapter finds at its start, from outside bytes, on the
// layer's own adapter record (ConfigMemoryChecks.h).
#include "drivers/scsi/chiplayer/fuzz/ConfigMemoryChecks.h"
#include "drivers/scsi/u160/U160State.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    ConfigMemoryFuzz::Input in;
    if (ConfigMemoryFuzz::take(data, size, in))
        ConfigMemoryFuzz::check<U160::AdapterBlock>(in);
    return 0;
}
