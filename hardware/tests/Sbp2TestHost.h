/*
 * Tests lay out structures in RAM with put() or commandOrb() and hand their addresses to an agent
 * with writePointer(). The node's own requests come back through hostRequest(), which either
 * touches RAM or adds to statuses. manage() joins the whole round trip: it writes the ORB, rings
 * the management agent, runs the node and returns the status that arrived. hostRequest(),
 * lastStatus() and statusCount() take m_lock around the recorded vectors.
 */
#pragma once

// The initiator side for the SBP-2 model's tests: a host on the bus whose RAM
// answers the node's physical requests (from reachFrom up) and whose status
// FIFO, above the physical range, keeps every status block written to it. It
// builds management and command ORBs in its RAM the way an initiator does and
// rings the node's agents.

#include "hardware/ieee1394/Ieee1394Bus.h"
#include "hardware/ieee1394/Sbp2Model.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Sbp2.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace Sbp2Test {

using namespace HostKernel;

constexpr uint64_t statusFifo = 0x000100000000ull; // offset high 1: beyond the physical range
constexpr uint64_t managementAgent = 0xFFFFF0020000ull;
constexpr uint64_t commandAgent = 0xFFFFF0030000ull;

// A status block as the initiator reads it.
struct StatusBlock {
    uint32_t source = 0, response = 0, length = 0, sbpStatus = 0;
    bool dead = false;
    uint64_t orb = 0;
    // Empty bytes are the sign that no usable status came; the zeros in the other fields could
    // also be real values.
    std::vector<uint8_t> bytes;
};

class TestHost : public Ieee1394HostPort {
public:
    // The RAM is borrowed and must outlive the host. Bus offsets index it from 0, so reachFrom
    // only refuses the addresses below it and does not shift the rest.
    TestHost(uint8_t* ram, uint32_t size, uint32_t reachFrom)
        : m_ram(ram)
        , m_size(size)
        , m_reachFrom(reachFrom)
    {
        bus.setHostPort(this);
    }
    // bus is declared before the vectors and the lock and so is destroyed after them. Shutting it
    // down in the body happens while everything hostRequest() uses still exists.
    ~TestHost() override { bus.shutdown(); }

    Ieee1394Answer hostRequest(Ieee1394Packet const& request) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Ieee1394Answer answer;
        bool const quadlet = request.tcode == Ieee1394::TcodeReadQuadletRequest
            || request.tcode == Ieee1394::TcodeWriteQuadletRequest;
        uint32_t const length = quadlet ? 4 : request.dataLength;
        // RAM sizes are 32-bit, so no RAM offset can reach this address. Only block writes are
        // taken here; a block read this high fails the range test below and gets an address error.
        if (request.offset >= statusFifo && request.tcode == Ieee1394::TcodeWriteBlockRequest) {
            statuses.push_back(request.data);
            answer.ack = Ieee1394::AckComplete;
            return answer;
        }
        // The offset is compared with m_size before the subtraction, which therefore cannot wrap.
        // With m_size 0x10000, offset 0xFFF8 and length 16, only 8 bytes remain, so the request is
        // outside.
        bool const inside = request.offset >= m_reachFrom && request.offset <= m_size
            && length <= m_size - request.offset;
        answer.ack = Ieee1394::AckPending;
        answer.hasResponse = true;
        answer.response.tLabel = request.tLabel;
        answer.response.rcode = inside ? Ieee1394::RcodeComplete : Ieee1394::RcodeAddressError;
        switch (request.tcode) {
        case Ieee1394::TcodeReadBlockRequest:
            answer.response.tcode = Ieee1394::TcodeReadBlockResponse;
            // Refused reads are recorded too, since this comes before the range is looked at.
            reads.push_back(request.offset);
            if (inside) {
                answer.response.dataLength = uint16_t(length);
                answer.response.data.assign(m_ram + request.offset, m_ram + request.offset + length);
            }
            return answer;
        case Ieee1394::TcodeWriteBlockRequest:
            // A refused write keeps the pending acknowledge and sends a response, because the
            // address error travels in rcode. A write that succeeds drops the response and
            // finishes with the acknowledge alone.
            if (!inside) {
                answer.response.tcode = Ieee1394::TcodeWriteResponse;
                return answer;
            }
            std::memcpy(m_ram + request.offset, request.data.data(), length);
            answer.hasResponse = false;
            answer.ack = Ieee1394::AckComplete;
            return answer;
        // Quadlet reads and writes end here as well: RAM is reached by block requests only.
        default:
            answer.hasResponse = false;
            answer.ack = Ieee1394::AckTypeError;
            return answer;
        }
    }
    bool physicalReach(uint8_t, uint64_t offset, uint32_t length) override
    {
        // The same range test as in hostRequest(), so both give one answer about what is
        // reachable.
        return offset >= m_reachFrom && offset <= m_size && length <= m_size - offset;
    }

    void put(uint32_t at, std::vector<uint32_t> const& quadlets)
    {
        // Nothing checks the range here; the caller keeps all the quadlets inside the RAM.
        for (size_t i = 0; i < quadlets.size(); ++i)
            putBusQuadlet(m_ram + at + 4 * i, quadlets[i]);
    }
    uint32_t quadletAt(uint32_t at) { return busQuadletAt(m_ram + at); }

    // A request from the host to the first remote node.
    Ieee1394Answer send(uint8_t tcode, uint64_t offset, std::vector<uint8_t> data = {}, uint32_t quadlet = 0,
                        uint16_t readLength = 0)
    {
        Ieee1394Packet request;
        request.tcode = tcode;
        request.destination = uint16_t(Ieee1394::LocalBusNodeBase | 0);
        request.offset = offset;
        request.quadlet = quadlet;
        // Data decides the length when there is any; readLength counts only for a request without
        // data, such as a block read.
        request.dataLength = data.empty() ? readLength : uint16_t(data.size());
        request.data = data;
        // The generation is read at the moment of sending, so the request belongs to the bus as it
        // is now.
        return bus.fromHost(request, bus.generation());
    }
    Ieee1394Answer writePointer(uint64_t offset, uint64_t pointer)
    {
        std::vector<uint8_t> bytes(8);
        // The high half goes first: pointer 0x100000200 becomes the quadlets 1 and 0x200.
        putBusQuadlet(&bytes[0], uint32_t(pointer >> 32));
        putBusQuadlet(&bytes[4], uint32_t(pointer));
        return send(Ieee1394::TcodeWriteBlockRequest, offset, bytes);
    }

    // The newest status block, decoded; empty bytes when none came.
    StatusBlock lastStatus()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        StatusBlock status;
        // Eight bytes hold the two quadlets decoded below; anything shorter counts as no status.
        if (statuses.empty() || statuses.back().size() < 8)
            return status;
        status.bytes = statuses.back();
        uint32_t const q0 = busQuadletAt(&status.bytes[0]);
        status.source = q0 >> Sbp2::StatusSourceShift & Sbp2::StatusSourceMask;
        status.response = q0 >> Sbp2::StatusResponseShift & Sbp2::StatusResponseMask;
        status.dead = q0 & Sbp2::StatusDead;
        status.length = q0 >> Sbp2::StatusLengthShift & Sbp2::StatusLengthMask;
        status.sbpStatus = q0 >> Sbp2::StatusSbpShift & Sbp2::StatusSbpMask;
        // The ORB address is split: its high bits share the first quadlet with the flags, and the
        // second quadlet is its low 32 bits.
        status.orb = uint64_t(q0 & Sbp2::StatusOrbHighMask) << 32 | busQuadletAt(&status.bytes[4]);
        return status;
    }
    size_t statusCount()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return statuses.size();
    }

    Ieee1394Bus bus;
    std::vector<std::vector<uint8_t>> statuses;
    std::vector<uint64_t> reads;

private:
    uint8_t* m_ram;
    uint32_t m_size;
    uint32_t m_reachFrom;
    std::mutex m_lock;
};

// Where the initiator keeps its structures.
struct Layout {
    uint32_t orb;
    uint32_t response; // the login response
    uint32_t pageTable;
};

inline uint32_t managementWord(uint32_t function, uint32_t id)
{
    // The notify bit asks for a status on completion, which manage() looks for.
    return Sbp2::OrbNotify | function << Sbp2::ManagementFunctionShift | id;
}

// Runs a management ORB; the status it got (empty bytes when none).
inline StatusBlock manage(TestHost& host, Sbp2Node& node, Layout const& at, uint32_t function, uint32_t id,
                          uint32_t responseLength = 256)
{
    host.put(at.orb,
             { 0, 0, 0, at.response, managementWord(function, id), responseLength, uint32_t(statusFifo >> 32),
               uint32_t(statusFifo) });
    // Counted before the agent is rung, so a status left by an earlier ORB is not returned as this
    // one's.
    size_t const before = host.statusCount();
    host.writePointer(managementAgent, at.orb);
    node.runPending();
    return host.statusCount() > before ? host.lastStatus() : StatusBlock();
}

// A command ORB with a 12-byte command block; flags as the initiator sets them.
inline void commandOrb(TestHost& host, uint32_t at, uint16_t dataNode, uint32_t data, uint32_t flags,
                       std::vector<uint8_t> cdb, uint32_t next = Sbp2::NullOrb, uint32_t nextLow = 0)
{
    // Pads a short command with zeros or cuts a long one, so the three quadlet reads below stay
    // inside the vector.
    cdb.resize(Sbp2::CommandBlockBytes);
    // The default next value ends the list. To chain another ORB, the caller passes the high and
    // low halves of its address.
    host.put(at,
             { next, nextLow, uint32_t(dataNode) << 16, data, flags, busQuadletAt(&cdb[0]), busQuadletAt(&cdb[4]),
               busQuadletAt(&cdb[8]) });
}

}
