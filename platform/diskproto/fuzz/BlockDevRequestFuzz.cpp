// Decodes arbitrary bytes as disk requests and as description replies, the way
// the servers and the block-device client do, and checks that nothing is read
// outside the data and that accepted results never exceed what the data holds.
#include "platform/diskproto/BlockDevChannel.h"

#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace BlockDevChannel;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = FakeKernel::start();
    kernel.setRecording(false);
    if (size < 4)
        return 0;
    uint32_t code;
    memcpy(&code, data, 4);
    // A copy of exactly the message's bytes, so that AddressSanitizer sees any overrun.
    std::vector<uint8_t> message(data + 4, data + size);
    uint32_t const length = uint32_t(message.size());

    Request request;
    Decoded const decoded = decodeRequest(code % 16, message.data(), length, request);
    if (decoded == Decoded::ok && request.payload) {
        if (request.payload < message.data() || request.payload + request.payloadBytes > message.data() + length)
            abort();
    }

    Ref<String> texts[descriptionCount];
    if (decodeDescription(message.data(), length, texts)) {
        uint64_t used = 0;
        for (Ref<String> const& text : texts) {
            if (!text)
                abort();
            used += 4 + uint64_t(text->length());
        }
        if (used > length)
            abort();
    }

    uint32_t const blockSize = request.words[2] & 0xFFFF;
    uint32_t const accepted = acceptedReadResult(request.words[0], request.words[1], length, blockSize);
    if (accepted > request.words[1] || (blockSize && uint64_t(accepted) * blockSize > length))
        abort();
    uint32_t const fitting = clampToMemory(request.words[1], length, request.words[0], blockSize);
    if (fitting && uint64_t(request.words[0]) + uint64_t(fitting) * blockSize > length)
        abort();
    return 0;
}
