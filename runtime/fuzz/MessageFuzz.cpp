// Decodes arbitrary bytes as a received message the way protocol servers do:
// u32 words, Strings in the wire form and runs of raw bytes, in an order the
// message itself chooses. Checks that no read goes past the message and that a
// String announcing more bytes than are left is refused.
#include "runtime/InMsg.h"
#include "runtime/KernelCall.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> incoming;

// The kernel hands out the fuzz bytes as the message's data.
void openMessage(FakeKernel& kernel, KernelCallBlock& block)
{
    block.result = 1;
    block.errorCode = 0;
    block.messageCode = 0x42;
    block.messageSize = uint32_t(incoming.size());
    if (incoming.size() <= kernelTransferSize) {
        if (!incoming.empty())
            memcpy(block.transferBuffer, incoming.data(), incoming.size());
        block.messageData = reinterpret_cast<uint32_t>(block.transferBuffer);
        return;
    }
    KernelCallBlock commit {};
    commit.callNumber = KernelCall::vmemCommit;
    commit.vmemSize = uint32_t(incoming.size());
    kernel.defaultAnswer(commit);
    if (!commit.result)
        abort();
    memcpy(reinterpret_cast<void*>(commit.result), incoming.data(), incoming.size());
    block.messageData = commit.result;
}

uint32_t word(uint8_t const* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static FakeKernel& kernel = []() -> FakeKernel& {
        FakeKernel& made = FakeKernel::start();
        made.setRecording(false);
        made.answer(KernelCall::openMessage, [&made](KernelCallBlock& block) { openMessage(made, block); });
        return made;
    }();
    if (size > 0x40000)
        return 0;
    incoming.assign(data, data + size);

    Ref<InMsg> message = InMsg::create(1);
    if (!message || message->size() != size)
        abort();
    if (size && memcmp(message->data(), data, size) != 0)
        abort();

    uint32_t consumed = 0;
    for (;;) {
        uint8_t tag[4];
        uint32_t got = message->read(tag, 4);
        if (got > size - consumed)
            abort();
        consumed += got;
        if (got < 4)
            break;
        uint32_t const left = uint32_t(size) - consumed;
        switch (word(tag) % 3) {
        case 0: {
            uint8_t bytes[4];
            got = message->read(bytes, 4);
            if (got != (left < 4 ? left : 4) || memcmp(bytes, data + consumed, got) != 0)
                abort();
            consumed += got;
            break;
        }
        case 1: {
            uint32_t const announced = left >= 4 ? word(data + consumed) : 0;
            Ref<String> text = String::create(Ref<InStrm>(message));
            if (left < 4 || announced > left - 4) {
                // Too short for what it announces: refused, not read beyond the end.
                if (text)
                    abort();
                return 0;
            }
            if (!text || text->length() != announced)
                abort();
            for (uint32_t i = 0; i < announced; ++i) {
                if (uint8_t(text->at(i)) != data[consumed + 4 + i])
                    abort();
            }
            consumed += 4 + announced;
            break;
        }
        default: {
            // A run of raw bytes whose length the tag gives, read in place.
            uint32_t const wanted = word(tag) >> 2;
            uint32_t const run = wanted < left ? wanted : left;
            if (run && memcmp(message->dataAt(consumed), data + consumed, run) != 0)
                abort();
            std::vector<uint8_t> sink(run);
            got = message->read(sink.data(), wanted);
            if (got != run)
                abort();
            consumed += got;
            break;
        }
        }
    }
    if (consumed != size)
        abort();
    uint8_t extra;
    if (message->read(&extra, 1) != 0)
        abort();
    return 0;
}
