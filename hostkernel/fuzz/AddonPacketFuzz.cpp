// Feeds outside bytes to the add-on packet decoders: the trailer search over a file
// image and the directory parse over the packet it finds (or the whole input).
#include "hostkernel/machine/AddonPacket.h"

#include <cstring>

using namespace HostKernel;

namespace {

struct Image {
    uint8_t const* bytes;
    size_t size;
};

bool readImage(void* source, uint64_t offset, void* buffer, uint32_t size)
{
    auto* image = static_cast<Image*>(source);
    if (offset > image->size || size > image->size - offset)
        return false;
    std::memcpy(buffer, image->bytes + offset, size);
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Image image { data, size };
    uint32_t offset = 0;
    uint32_t length = 0;
    uint8_t const* packet = data;
    uint32_t packetSize = static_cast<uint32_t>(size);
    if (locateAddonPacket(readImage, &image, size, offset, length)) {
        packet = data + offset;
        packetSize = length;
    }
    AddonDirectory directory;
    if (directory.parse(packet, packetSize)) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < directory.count(); ++i) {
            // Touch every file's first and last byte: both must lie inside the input.
            uint32_t fileSize = directory.entry(i).size;
            if (fileSize) {
                sum += directory.data(i)[0];
                sum += directory.data(i)[fileSize - 1];
            }
            directory.find(directory.entry(i).name);
        }
        (void)sum;
    }
    return 0;
}
