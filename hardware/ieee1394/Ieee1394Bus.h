#pragma once

// The simulated IEEE 1394 cable bus behind the host's OHCI model: the host's own
// PHY and a chain of remote nodes, each with a configuration ROM and a small
// memory of its own. The nodes hang in a line below the host, which is the
// root: after a bus reset the PHY ids count up the line from its far end and
// the host takes the highest.
//
// Packets travel as fields (not as the link's descriptor layout); data bytes are
// in the bus's order (a quadlet's most significant byte first). The bus guards
// itself: the host's program threads, the model's own thread and a test may
// call it at once.

#include "platform/ohci1394/Ieee1394.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace HostKernel {

class Ieee1394Bus;
class ScsiExecutor;

// A quadlet in the bus's order (most significant byte first) in memory.
inline uint32_t busQuadletAt(uint8_t const* bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}
inline void putBusQuadlet(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

// One asynchronous packet.
struct Ieee1394Packet {
    uint8_t tcode = 0;
    uint8_t tLabel = 0; // 6 bits
    uint16_t source = 0; // node ids: bus id << 6 | PHY id
    uint16_t destination = 0;
    uint64_t offset = 0; // requests: 48-bit destination offset
    uint8_t rcode = 0; // responses
    uint32_t quadlet = 0; // quadlet writes and quadlet read responses, as the bus reads it
    uint16_t dataLength = 0; // block requests and responses
    uint16_t extendedTcode = 0;
    std::vector<uint8_t> data; // block payload, bus order
};

// What a request's destination answers: its ack as the link reports it
// (Ieee1394::AckComplete, AckPending, ...; EvtMissingAck when nobody took the
// packet) and, for a split transaction, the response that follows.
struct Ieee1394Answer {
    uint32_t ack = Ieee1394::EvtMissingAck;
    bool hasResponse = false;
    Ieee1394Packet response;
};

// One unit directory of a remote ROM: its spec id and version, then further
// entries (key << 24 | value) in ROM order.
struct Ieee1394Unit {
    uint32_t specId = 0;
    uint32_t swVersion = 0;
    std::vector<uint32_t> entries;
};

struct Ieee1394NodeSetup {
    uint64_t guid = 0;
    uint8_t speed = 2; // 0 S100, 1 S200, 2 S400
    uint32_t vendorId = 0;
    std::vector<Ieee1394Unit> units;
};

// A remote node: answers requests for its ROM (quadlet and block reads) and its
// memory (reads and writes); everything else is an address error.
class Ieee1394Node {
public:
    static constexpr uint64_t romOffset = 0xFFFFF0000400ull;
    static constexpr uint32_t romBytes = 1024;
    static constexpr uint64_t memoryOffset = 0xFFFFF0010000ull;
    static constexpr uint32_t memoryBytes = 4096;

    explicit Ieee1394Node(Ieee1394NodeSetup const& setup);
    virtual ~Ieee1394Node() = default;

    uint64_t guid() const { return m_setup.guid; }
    uint8_t speed() const { return m_setup.speed; }
    // The ROM's quadlets as the bus reads them, CRCs filled in.
    std::vector<uint32_t> const& rom() const { return m_rom; }
    // A copy of its memory.
    std::vector<uint8_t> memory();

    // A request that reached it (destination and generation already checked).
    virtual Ieee1394Answer answer(Ieee1394Packet const& request);

    // The bus tells the node when it joins and leaves the bus and of every bus
    // reset while it is on it (once the new topology stands), without the bus's
    // lock. After left() returns, the node sends nothing more on that bus.
    virtual void joined(Ieee1394Bus&) {}
    virtual void left() {}
    virtual void busReset() {}
    // The SCSI bus behind a node's disks (null: none).
    virtual void attachScsi(ScsiExecutor*) {}

private:
    Ieee1394NodeSetup m_setup;
    std::vector<uint32_t> m_rom;
    std::mutex m_lock; // m_memory
    std::vector<uint8_t> m_memory;
};

// The host's side of the bus: requests remote nodes send to the host.
class Ieee1394HostPort {
public:
    virtual ~Ieee1394HostPort() = default;
    virtual Ieee1394Answer hostRequest(Ieee1394Packet const& request) = 0;
    // True when physical requests of the node with the PHY id for these bytes
    // would now be served straight from the machine's RAM (so a model may move
    // them there without packets); false by default.
    virtual bool physicalReach(uint8_t, uint64_t, uint32_t) { return false; }
};

class Ieee1394Bus {
public:
    static constexpr uint32_t maximumNodes = Ieee1394::MaxNodes; // the host counted

    explicit Ieee1394Bus(uint8_t hostSpeed = 2);

    // Told of every bus reset (after the new topology stands), on the caller's
    // thread; called without the bus's lock held.
    void setResetListener(std::function<void()> listener);
    void setHostPort(Ieee1394HostPort* port);

    // Adds a node at the far end of the line or removes the node with the GUID;
    // both reset the bus. False when the bus is full or no node has the GUID.
    bool addNode(std::shared_ptr<Ieee1394Node> node);
    bool removeNode(uint64_t guid);
    // A bus reset: the generation counts on and the PHY ids are given anew.
    void reset();
    // Every node leaves the bus and the host port is let go (before the host goes).
    void shutdown();
    // Hands every node the SCSI bus.
    void attachScsi(ScsiExecutor* scsi);

    uint32_t generation();
    uint32_t nodeCount(); // the host counted
    uint8_t hostPhyId();
    uint16_t hostNodeId();
    uint8_t gapCount();
    void setGapCount(uint8_t gap);
    // The self-ID packets of this generation (one quadlet each, without the
    // inverse), in PHY id order.
    std::vector<uint32_t> selfIds();

    // A request from the host, sent while the host had seen the generation;
    // a stale generation or an unknown destination gets no ack.
    Ieee1394Answer fromHost(Ieee1394Packet request, uint32_t generation);
    // A request from the remote node with the PHY id to the host.
    Ieee1394Answer toHost(uint8_t phy, Ieee1394Packet request);
    // The remote node with the PHY id, or null.
    std::shared_ptr<Ieee1394Node> nodeAt(uint8_t phy);
    // The node's PHY id in this generation; false when it is not on the bus.
    bool phyIdOf(Ieee1394Node const* node, uint8_t& phy);
    // The host port's physicalReach for the node with the PHY id.
    bool physicalReach(uint8_t phy, uint64_t offset, uint32_t length);

private:
    // The PHY id of the i-th remote node: the line counts up from its far end.
    uint8_t phyOf(uint32_t index) const { return uint8_t(m_nodes.size() - 1 - index); }
    void announce();

    std::mutex m_lock;
    uint8_t m_hostSpeed;
    std::vector<std::shared_ptr<Ieee1394Node>> m_nodes; // in line order, the host's neighbour first
    uint32_t m_generation = 0;
    uint8_t m_gapCount = Ieee1394::SelfIdGapMask;
    std::function<void()> m_listener;
    Ieee1394HostPort* m_host = nullptr;
};

}
