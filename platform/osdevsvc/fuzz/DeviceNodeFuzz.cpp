// Device nodes over the model of the kernel's ports: a node registered under a
// name from the input and engaged at a step the input chooses, clients that look
// for names from the input, and requests of any code and data sent to that node
// or to one that is always engaged. A node that answers must answer the question
// with `engaged` and anything else with 0.
//
// Input: a name (u8 length and its bytes), the engaging step, then requests of a
// u32 code, data (u8 length and bytes) and a flags byte (bit 0: to the engaged
// node, bit 1: a client looks for the name first).
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osdevreg/DeviceNode.h"
#include "platform/osdevsvc/DeviceService.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"
#include "runtime/fuzz/support/FuzzCheck.h"
#include "runtime/fuzz/support/FuzzInput.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"

#include <cstdint>
#include <string>

namespace {

constexpr uint32_t answerMilliseconds = 5000;

Ref<String> str(std::string const& text)
{
    return String::create(text.data(), 0, uint32_t(text.size()));
}

// The answer's code over a new connection to the node's port; no answer: ~0.
uint32_t ask(Ref<String> const& port, uint32_t code, std::string const& data, bool wait)
{
    Ref<ChnLink> link = ChnLink::create(port, 0, answerMilliseconds);
    if (!link)
        return ~0u;
    Ref<OutMsg> request = OutMsg::create();
    fuzzCheck(bool(request));
    request->setCode(code);
    request->write(data.data(), uint32_t(data.size()));
    if (!wait) {
        link->send(request);
        return ~0u;
    }
    Ref<InMsg> answer = link->call(request, answerMilliseconds);
    return answer ? answer->code() : ~0u;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // The kernel model and the engaged node live as long as the process: they are
    // never taken down.
    struct Fixture {
        PortKernel* ports;
        Ref<DeviceService> ready;
        Ref<String> readyPort;
    };
    static Fixture const* const fixture = [] {
        FakeKernel& kernel = FakeKernel::start();
        kernel.setRecording(false);
        auto* made = new Fixture { new PortKernel(kernel), DeviceService::create(String::create("FUZZREADY")),
                                   DeviceNode::portName(String::create("FUZZREADY")) };
        fuzzCheck(made->ready && made->readyPort);
        made->ready->engage();
        return made;
    }();
    Ref<String> const& readyPort = fixture->readyPort;

    FuzzInput input(data, size);
    std::string name = input.piece();
    name = name.substr(0, name.find('\0')); // the String ends at a zero byte
    Ref<String> const port = DeviceNode::portName(str(name));
    bool const fits = !name.empty() && name.size() <= DeviceNode::longestName;
    fuzzCheck(bool(port) == fits);
    fuzzCheck(!port || port->length() == 5 + name.size());
    if (!fits || name == "FUZZREADY")
        return 0;

    Ref<DeviceService> node = DeviceService::create(str(name));
    uint32_t const engageAt = input.byte() % 8;
    bool engaged = false;
    for (uint32_t step = 0; step < 8 && input.more(); ++step) {
        if (step == engageAt) {
            node->engage();
            engaged = true;
        }
        uint32_t const code = input.word();
        std::string const body = input.piece();
        uint32_t const flags = input.byte();
        if (flags & 2) {
            Ref<DeviceClient> client = DeviceClient::create(str(name), 0);
            fuzzCheck(bool(client) == bool(node));
            if (client && engaged)
                fuzzCheck(client->wait(answerMilliseconds));
        }
        bool const toReady = flags & 1;
        // A question to a node not yet engaged is held: sent without waiting.
        bool const answered = toReady || engaged || code != DeviceNode::askEngaged;
        uint32_t const answer = ask(toReady ? readyPort : port, code, body, answered);
        if (answered && (toReady || node))
            fuzzCheck(answer == (code == DeviceNode::askEngaged ? DeviceNode::engaged : DeviceNode::unknownRequest));
    }
    return 0;
}
