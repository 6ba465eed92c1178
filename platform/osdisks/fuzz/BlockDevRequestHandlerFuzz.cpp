// Feeds arbitrary request sequences to the block-device service's request handler
// over a small memory disk, with memory attached at random, and checks that every
// reply carries exactly the data its result reports and that no transfer reaches
// outside the disk or the attached memory (AddressSanitizer watches both).
#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevRequestHandler.h"
#include "platform/osdisks/SharedMemoryTokens.h"
#include "platform/osdisks/tests/support/MemoryBlockDevice.h"
#include "runtime/OutStrm.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace BlockDevChannel;

namespace {

// Accepts every write in full and keeps only the total, which the checks compare with the reported
// result.
class CountingSink : public OutStrm {
public:
    uint32_t write(void const*, uint32_t count) override
    {
        bytes += count;
        return count;
    }
    uint64_t bytes = 0;
};

}

// Byte 0 picks the setup by its low three bits: block size, a disk that refuses memory, and the
// kind of client. Byte 1 sets the disk size, from 64 to 127 blocks. The rest is a run of requests,
// each with five header bytes and up to 47 message bytes.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    if (size < 2)
        return 0;
    uint32_t const blockSize = (data[0] & 1) ? 4096 : 512;
    Ref<MemoryBlockDevice> device = MemoryBlockDevice::create(64 + data[1] % 64, blockSize);
    if (data[0] & 2)
        device->refuseMemory();
    Ref<BlockDevRequestHandler> handler = BlockDevRequestHandler::create(device);
    // The extra 100 bytes put the end off a block boundary. With 512-byte blocks the memory has
    // 1636 bytes, so three blocks fit at byte offsets 0 to 100 and no further.
    Ref<PMem> memory = PMem::create(3 * blockSize + 100, false, 0);
    uint32_t const token = SharedMemoryTokens::enter(memory);
    Ref<PMem> attached;
    BlockDevRequestHandler::Client const client = (data[0] & 4) ? BlockDevRequestHandler::Client::otherProcess
                                                                : BlockDevRequestHandler::Client::sameProcess;

    size_t position = 2;
    // position never passes size, because take is cut to what is left; the unsigned difference
    // therefore cannot wrap.
    while (size - position >= 5) {
        uint32_t const code = data[position] % 14;
        uint32_t const length = data[position + 1] % 48;
        uint32_t const asked = data[position + 2] | data[position + 3] << 8;
        bool const useToken = data[position + 4] & 1;
        position += 5;
        uint32_t const take = length < size - position ? length : uint32_t(size - position);
        std::vector<uint8_t> message(data + position, data + position + take);
        position += take;
        // Arbitrary bytes would hardly ever match a live token, so half of the header values put
        // the real one in and let attachment succeed.
        if (code == BlockDevRequest::AttachShared && message.size() >= 4 && useToken)
            memcpy(message.data(), &token, 4);
        if (code == BlockDevRequest::Write) {
            // Data as the count asks, or less.
            message.resize(message.size() + (asked % 5) * blockSize, 0x42);
        }
        Request request;
        if (decodeRequest(code, message.data(), uint32_t(message.size()), request) != Decoded::ok)
            continue;
        CountingSink reply;
        uint32_t const result = handler->answer(request, attached, reply, client);
        if (code == BlockDevRequest::Read) {
            // An identify read replies with a fixed number of bytes or none; any other read must
            // reply with exactly the blocks it reports, and with no more than were asked for.
            uint64_t const expected = request.start() == identifyStart ? (result ? identifyBytes : 0)
                                                                       : uint64_t(result) * blockSize;
            if (reply.bytes != expected || (request.start() != identifyStart && result > request.count()))
                abort();
        } else if (code != BlockDevRequest::GetDescription && reply.bytes != 0) {
            abort();
        }
        // The sum is taken in 64 bits so that a huge offset cannot wrap into range. With 1636
        // bytes attached, a result of 3 blocks at offset 200 would end at 1736 and abort.
        if ((code == BlockDevRequest::ReadShared || code == BlockDevRequest::WriteShared) && result) {
            if (!attached || uint64_t(request.byteOffset()) + uint64_t(result) * blockSize > attached->size())
                abort();
        }
    }
    handler->release();
    SharedMemoryTokens::leave(token);
    return 0;
}
