// The bytes of the loader's protocol and of the start block, from either side:
// requests to the loader service's handlers, answers to a client's load and
// symbol requests (the kernel hands them over, and opens the sections they name),
// and start blocks (what reads must write back the same).
//
// Input: a selector byte, then
//   0  a start block;
//   1  a request: the action byte and the request's data;
//   2  the answer to a load request: its u32 code and data;
//   3  the answer to a symbol request: its u32 code.
#include "loader/server/BinaryClient.h"
#include "loader/server/BinaryServer.h"
#include "loader/server/PeManager.h"
#include "platform/loaderproto/BinaryChannel.h"
#include "platform/loaderproto/StartBlock.h"
#include "platform/loaderproto/StartBlockStream.h"
#include "runtime/ByteOrder.h"
#include "runtime/KernelCall.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t connectionHandle = 0x51;
constexpr uint32_t messageHandle = 0x61;
// Sections the kernel opens for an answer: ids 1 to 4, all at one place.
constexpr uint32_t sectionIds = 4;
alignas(4096) uint8_t sectionMemory[0x2000];

uint32_t answerCode = 0;
std::string answerData;

// The kernel of one client: a connection to the service that is always there and
// answers every request at once with the answer of the input.
void scriptKernel(FakeKernel& kernel)
{
    kernel.setRecording(false);
    kernel.answer(KernelCall::debugWrite, [](KernelCallBlock& block) { block.result = 1; });
    kernel.answer(KernelCall::connectPort, [](KernelCallBlock& block) {
        block.connectionHandle = connectionHandle;
        block.connectionWaitHandle = 0;
        block.result = 1;
    });
    kernel.answer(KernelCall::connectionAlive, [](KernelCallBlock& block) { block.result = 1; });
    kernel.answer(KernelCall::createMessage, [](KernelCallBlock& block) {
        block.messageHandle = messageHandle;
        block.answerWaitHandle = 0;
        block.result = 1;
    });
    kernel.answer(KernelCall::sendMessage, [](KernelCallBlock& block) { block.result = 1; });
    kernel.answer(KernelCall::pollReply, [](KernelCallBlock& block) { block.result = 1; });
    kernel.answer(KernelCall::openMessage, [](KernelCallBlock& block) {
        block.messageCode = answerCode;
        block.messageSize = uint32_t(answerData.size());
        std::memcpy(block.transferBuffer, answerData.data(), answerData.size());
        block.messageData = reinterpret_cast<uint32_t>(block.transferBuffer);
        block.result = 1;
    });
    kernel.answer(KernelCall::openShMem, [](KernelCallBlock& block) {
        bool const known = block.shMemId >= 1 && block.shMemId <= sectionIds;
        block.shMemHandle = known ? block.shMemId : 0;
        block.shMemAddress = known ? reinterpret_cast<uint32_t>(sectionMemory) : 0;
        block.shMemSize = known ? sizeof sectionMemory : 0;
        block.result = known;
    });
}

std::string bytesOf(Ref<String> const& text)
{
    std::string bytes(text ? text->length() : 0, '\0');
    if (text)
        text->copyTo(0, uint32_t(bytes.size()), bytes.data());
    return bytes;
}

void startBlock(uint8_t const* data, uint32_t size)
{
    Ref<TList<Ref<String>>> arguments = TList<Ref<String>>::create();
    Ref<StartEnvironment> environment = StartEnvironment::create();
    fuzzCheck(arguments && environment);
    bool const read = StartBlock::read(StartBlockStream::create(data, size), *arguments, environment.get());
    uint64_t used = 4;
    for (uint32_t i = 0; i < arguments->count(); ++i)
        used += 4 + arguments->get(i)->length();
    fuzzCheck(arguments->count() == 0 || used <= size);
    fuzzCheck(uint64_t(environment->count()) * 8 <= size);
    if (!read || arguments->count() == 0)
        return;
    // Written again, the program and its arguments read back the same.
    std::vector<Ref<String>> rest;
    for (uint32_t i = 1; i < arguments->count(); ++i)
        rest.push_back(arguments->get(i));
    uint32_t const bytes = StartBlock::encodedSize(arguments->get(0), rest.data(), uint32_t(rest.size()));
    std::vector<uint8_t> block(bytes);
    fuzzCheck(bytes && StartBlock::encode(block.data(), bytes, arguments->get(0), rest.data(), uint32_t(rest.size())));
    Ref<TList<Ref<String>>> again = TList<Ref<String>>::create();
    fuzzCheck(StartBlock::read(StartBlockStream::create(block.data(), bytes), *again, nullptr));
    fuzzCheck(again->count() == arguments->count());
    for (uint32_t i = 0; i < again->count(); ++i)
        fuzzCheck(again->get(i)->equals(arguments->get(i)));
}

void request(BinaryServer& server, uint8_t const* data, uint32_t size)
{
    if (size == 0)
        return;
    Ref<BinaryClient> client = BinaryClient::create(7);
    fuzzCheck(bool(client));
    Ref<InStrm> in = BytesInStrm::create(std::string(reinterpret_cast<char const*>(data + 1), size - 1));
    Ref<CaptureOutStrm> out = CaptureOutStrm::create();
    uint32_t result = 0;
    switch (data[0] % 5) {
    case 0:
        result = server.loadImage(client, in, Ref<OutStrm>(out));
        break;
    case 1:
        result = server.info(client, in, Ref<OutStrm>(out));
        break;
    case 2:
        result = server.processName(client, in, Ref<OutStrm>(out));
        break;
    case 3:
        result = server.addressInfo(client, in, Ref<OutStrm>(out));
        break;
    default:
        result = server.ignoreRequest(client, in, Ref<OutStrm>(out));
        break;
    }
    // Nothing is loaded for the client, so no request finds anything.
    fuzzCheck(result == 0);
    client->registry()->releaseAll(client);
}

void loadAnswer(uint8_t const* data, uint32_t size)
{
    if (size < 4)
        return;
    answerCode = ByteOrder::readLe32(data);
    answerData.assign(reinterpret_cast<char const*>(data + 4), std::min<uint32_t>(size - 4, kernelTransferSize));
    Ref<BinaryChannel> channel = BinaryChannel::create();
    Ref<TList<uint32_t>> mapped = TList<uint32_t>::create();
    Ref<TList<uint32_t>> entries = TList<uint32_t>::create();
    fuzzCheck(channel && mapped && entries);
    bool const loaded = channel->load(String::create("fuzz.exe"), *mapped, *entries);
    fuzzCheck(!loaded || answerCode == 1);
    fuzzCheck(uint64_t(mapped->count()) * 8 + uint64_t(entries->count()) * 4 <= answerData.size());
    for (uint32_t i = 0; i < mapped->count(); ++i)
        fuzzCheck(mapped->get(i) >= 1 && mapped->get(i) <= sectionIds);
    for (uint32_t i = 0; i < entries->count(); ++i)
        fuzzCheck(entries->get(i) != 0);
}

void symbolAnswer(uint8_t const* data, uint32_t size)
{
    if (size < 4)
        return;
    answerCode = ByteOrder::readLe32(data);
    answerData.clear();
    Ref<BinaryChannel> channel = BinaryChannel::create();
    fuzzCheck(bool(channel));
    fuzzCheck(channel->info(String::create("oscore.dll"), String::create("_ZN3Sys4infoEj")) == answerCode);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Lives as long as the process.
    static BinaryServer* const server = [] {
        scriptKernel(FakeKernel::start());
        Ref<BinaryServer> made = BinaryServer::create();
        fuzzCheck(bool(made));
        made->incRef();
        return made.get();
    }();
    if (size < 1 || size > 0x10000)
        return 0;
    uint32_t const rest = uint32_t(size - 1);
    switch (data[0] % 4) {
    case 0:
        startBlock(data + 1, rest);
        break;
    case 1:
        request(*server, data + 1, rest);
        break;
    case 2:
        loadAnswer(data + 1, rest);
        break;
    default:
        symbolAnswer(data + 1, rest);
        break;
    }
    return 0;
}
