// Feeds the SBP-2 disk unit management and command ORBs, page tables and agent
// register accesses from outside bytes, as an initiator on its bus would; the
// unit reads and writes only what the host's memory lets it and never follows
// a page table past its limit.
//
// Input: operations until the bytes end, each a u8 code:
//   0 host memory write: u16 offset, u8 length, the bytes
//   1 the management agent's ORB pointer: u32 offset
//   2 an agent register: u8 LUN index, u8 register offset, u32 value (the ORB
//     pointer's lower quadlet for ORB_POINTER)
//   3 the unit's pending work: u8 steps
//   4 the bus: u8 0 reset, 1 the unit unplugged and plugged back
//   5 a request from another node: u8 tcode, u32 offset low, u16 length
#include "hardware/ieee1394/Ieee1394Bus.h"
#include "hardware/ieee1394/Sbp2Model.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Sbp2.h"
#include "testsupport/FuzzInput.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

using namespace HostKernel;

namespace {

constexpr uint32_t memoryBytes = 0x10000;
constexpr uint64_t statusFifoAt = 0x000100000000ull;
constexpr uint64_t guid = 0x0001A30000000001ull;

// The host: its memory answers physical reads and writes; status writes are counted.
class Host : public Ieee1394HostPort {
public:
    Host()
        : memory(memoryBytes)
    {
    }
    Ieee1394Answer hostRequest(Ieee1394Packet const& request) override
    {
        Ieee1394Answer answer;
        uint32_t const length = request.tcode == Ieee1394::TcodeReadBlockRequest ? request.dataLength
                                                                                 : uint32_t(request.data.size());
        assert(request.tcode != Ieee1394::TcodeWriteBlockRequest || request.data.size() == request.dataLength);
        if (request.offset >= statusFifoAt) {
            assert(request.tcode == Ieee1394::TcodeWriteBlockRequest && length <= Sbp2::StatusBlockMaxBytes);
            answer.ack = Ieee1394::AckComplete;
            return answer;
        }
        bool const inside = request.offset <= memoryBytes && length <= memoryBytes - request.offset;
        answer.ack = Ieee1394::AckPending;
        answer.hasResponse = true;
        answer.response.rcode = inside ? Ieee1394::RcodeComplete : Ieee1394::RcodeAddressError;
        if (request.tcode == Ieee1394::TcodeReadBlockRequest) {
            if (inside)
                answer.response.data.assign(memory.begin() + long(request.offset),
                                            memory.begin() + long(request.offset + length));
            return answer;
        }
        if (inside)
            std::memcpy(&memory[request.offset], request.data.data(), length);
        return answer;
    }
    bool physicalReach(uint8_t, uint64_t offset, uint32_t length) override
    {
        return offset <= memoryBytes && length <= memoryBytes - offset;
    }

    std::vector<uint8_t> memory;
};

Ieee1394Packet pointerWrite(uint64_t offset, uint32_t low)
{
    Ieee1394Packet request;
    request.tcode = Ieee1394::TcodeWriteBlockRequest;
    request.offset = offset;
    request.dataLength = Sbp2::OrbPointerBytes;
    request.data.assign(Sbp2::OrbPointerBytes, 0);
    putBusQuadlet(&request.data[4], low);
    return request;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Host host;
    Ieee1394Bus bus;
    bus.setHostPort(&host);
    Sbp2NodeSetup setup;
    setup.guid = guid;
    setup.luns = { { 0, 0 }, { 3, 1 } };
    auto node = std::make_shared<Sbp2Node>(setup, false);
    bus.addNode(node);
    auto send = [&](Ieee1394Packet request) { return bus.fromHost(std::move(request), bus.generation()); };
    TestKit::FuzzInput in(data, size);
    for (uint8_t code; in.value(code);) {
        switch (code % 6) {
        case 0: {
            uint16_t offset = 0;
            uint8_t length = 0;
            if (!in.value(offset) || !in.value(length) || uint32_t(offset) + length > memoryBytes
                || !in.take(&host.memory[offset], length))
                return 0;
            break;
        }
        case 1: {
            uint32_t orb = 0;
            if (!in.value(orb))
                return 0;
            send(pointerWrite(Sbp2Node::managementAgentOffset, orb));
            break;
        }
        case 2: {
            uint8_t lun = 0, reg = 0;
            uint32_t value = 0;
            if (!in.value(lun) || !in.value(reg) || !in.value(value))
                return 0;
            uint64_t const agent = Sbp2Node::commandAgentOffset + uint64_t(lun % 3) * Sbp2::AgentRegisterBytes
                + (reg % Sbp2::AgentRegisterBytes);
            if ((reg % Sbp2::AgentRegisterBytes) == Sbp2::OrbPointer) {
                send(pointerWrite(agent, value));
            } else {
                Ieee1394Packet request;
                request.tcode = value & 1 ? Ieee1394::TcodeReadQuadletRequest : Ieee1394::TcodeWriteQuadletRequest;
                request.offset = agent;
                request.quadlet = value;
                send(request);
            }
            break;
        }
        case 3: {
            uint8_t steps = 0;
            if (!in.value(steps))
                return 0;
            node->runPending(steps % 16);
            break;
        }
        case 4: {
            uint8_t what = 0;
            if (!in.value(what))
                return 0;
            if (what % 2 == 0) {
                bus.reset();
            } else {
                bus.removeNode(guid);
                bus.addNode(node);
            }
            break;
        }
        default: {
            uint8_t tcode = 0;
            uint32_t low = 0;
            uint16_t length = 0;
            if (!in.value(tcode) || !in.value(low) || !in.value(length))
                return 0;
            Ieee1394Packet request;
            request.tcode = tcode & 0xF;
            request.source = uint16_t(Ieee1394::LocalBusNodeBase | 5);
            request.offset = uint64_t(Ieee1394::CsrRegisterSpaceHigh) << 32 | low;
            request.dataLength = length;
            if (request.tcode == Ieee1394::TcodeWriteBlockRequest)
                request.data.assign(length % 64, 0);
            node->answer(request);
            break;
        }
        }
    }
    node->runPending(64);
    bus.shutdown();
    return 0;
}
