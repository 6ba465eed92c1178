#include "hardware/ieee1394/Ieee1394Bus.h"

#include "platform/ohci1394/Ieee1394.h"

#include <cassert>
#include <cstring>

namespace HostKernel {

namespace {

using namespace Ieee1394;

constexpr uint32_t maxRec512 = 8u << BusOptionMaxRecShift;
constexpr uint32_t remoteCapabilities = 0x0080C0; // what the remote nodes tell of themselves

// A directory's header: its length and the CRC of its entries.
void sealDirectory(std::vector<uint32_t>& rom, size_t header, uint32_t length)
{
    rom[header] = length << BlockLengthShift | crc16(&rom[header + 1], length);
}

Ieee1394Packet responseTo(Ieee1394Packet const& request, uint8_t tcode, uint8_t rcode)
{
    Ieee1394Packet response;
    response.tcode = tcode;
    response.tLabel = request.tLabel;
    response.source = request.destination;
    response.destination = request.source;
    response.rcode = rcode;
    return response;
}

}

Ieee1394Node::Ieee1394Node(Ieee1394NodeSetup const& setup)
    : m_setup(setup)
    , m_memory(memoryBytes)
{
    m_rom = { 0, BusName1394, maxRec512 | (setup.speed & 7u), uint32_t(setup.guid >> 32), uint32_t(setup.guid) };
    size_t const root = m_rom.size();
    m_rom.push_back(0);
    m_rom.push_back(romEntry(KeyTypeImmediate, KeyModuleVendorId, setup.vendorId));
    m_rom.push_back(romEntry(KeyTypeImmediate, KeyNodeCapabilities, remoteCapabilities));
    size_t const firstUnitEntry = m_rom.size();
    for (size_t i = 0; i < setup.units.size(); ++i)
        m_rom.push_back(0);
    uint32_t const rootLength = uint32_t(m_rom.size() - root - 1);
    for (size_t i = 0; i < setup.units.size(); ++i) {
        size_t const entry = firstUnitEntry + i;
        size_t const header = m_rom.size();
        m_rom[entry] = romEntry(KeyTypeDirectory, KeyUnitDirectory, 0) | uint32_t(header - entry);
        m_rom.push_back(0);
        m_rom.push_back(romEntry(KeyTypeImmediate, KeyUnitSpecId, setup.units[i].specId));
        m_rom.push_back(romEntry(KeyTypeImmediate, KeyUnitSwVersion, setup.units[i].swVersion));
        m_rom.insert(m_rom.end(), setup.units[i].entries.begin(), setup.units[i].entries.end());
        sealDirectory(m_rom, header, uint32_t(m_rom.size() - header - 1));
    }
    sealDirectory(m_rom, root, rootLength);
    m_rom.resize(std::min<size_t>(m_rom.size(), romBytes / 4));
    uint32_t const covered = uint32_t(m_rom.size() - 1);
    m_rom[0] = 4u << RomInfoLengthShift | covered << RomCrcLengthShift | crc16(&m_rom[1], covered);
}

std::vector<uint8_t> Ieee1394Node::memory()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_memory;
}

Ieee1394Answer Ieee1394Node::answer(Ieee1394Packet const& request)
{
    Ieee1394Answer answer;
    answer.ack = AckPending;
    answer.hasResponse = true;
    bool const quadlet = request.tcode == TcodeReadQuadletRequest || request.tcode == TcodeWriteQuadletRequest;
    uint64_t const length = quadlet ? 4 : request.dataLength;
    auto inside = [&](uint64_t start, uint64_t bytes) {
        return request.offset >= start && request.offset - start <= bytes && length <= bytes - (request.offset - start)
            && (!quadlet || request.offset % 4 == 0);
    };
    bool const inRom = inside(romOffset, romBytes);
    bool const inMemory = inside(memoryOffset, memoryBytes);
    std::lock_guard<std::mutex> hold(m_lock);
    switch (request.tcode) {
    case TcodeReadQuadletRequest:
    case TcodeReadBlockRequest: {
        bool const block = request.tcode == TcodeReadBlockRequest;
        answer.response = responseTo(request, block ? TcodeReadBlockResponse : TcodeReadQuadletResponse,
                                     inRom || inMemory ? RcodeComplete : RcodeAddressError);
        if (!inRom && !inMemory)
            return answer;
        std::vector<uint8_t> bytes(length);
        if (length == 0) {
            // an empty block: nothing to copy
        } else if (inMemory) {
            std::memcpy(bytes.data(), m_memory.data() + (request.offset - memoryOffset), length);
        } else {
            uint8_t image[romBytes] = {};
            for (size_t i = 0; i < m_rom.size(); ++i)
                putBusQuadlet(&image[4 * i], m_rom[i]);
            std::memcpy(bytes.data(), image + (request.offset - romOffset), length);
        }
        if (block) {
            answer.response.dataLength = uint16_t(length);
            answer.response.data = bytes;
        } else {
            answer.response.quadlet = busQuadletAt(bytes.data());
        }
        return answer;
    }
    case TcodeWriteQuadletRequest:
    case TcodeWriteBlockRequest:
        if (inMemory && (quadlet || request.data.size() == length)) {
            uint8_t* at = m_memory.data() + (request.offset - memoryOffset);
            if (quadlet)
                putBusQuadlet(at, request.quadlet);
            else if (length)
                std::memcpy(at, request.data.data(), length);
            answer.hasResponse = false;
            answer.ack = AckComplete;
            return answer;
        }
        answer.response = responseTo(request, TcodeWriteResponse, RcodeAddressError);
        return answer;
    case TcodeLockRequest:
        answer.response = responseTo(request, TcodeLockResponse, RcodeTypeError);
        return answer;
    default:
        answer.hasResponse = false;
        answer.ack = AckTypeError;
        return answer;
    }
}

Ieee1394Bus::Ieee1394Bus(uint8_t hostSpeed)
    : m_hostSpeed(hostSpeed)
{
}

void Ieee1394Bus::setResetListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_listener = std::move(listener);
}

void Ieee1394Bus::setHostPort(Ieee1394HostPort* port)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_host = port;
}

bool Ieee1394Bus::addNode(std::shared_ptr<Ieee1394Node> node)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!node || m_nodes.size() + 1 >= maximumNodes)
            return false;
        for (std::shared_ptr<Ieee1394Node> const& present : m_nodes)
            if (present == node)
                return false;
        m_nodes.push_back(node);
        ++m_generation;
    }
    node->joined(*this);
    announce();
    return true;
}

bool Ieee1394Bus::removeNode(uint64_t guid)
{
    std::shared_ptr<Ieee1394Node> gone;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t i = 0;
        while (i < m_nodes.size() && m_nodes[i]->guid() != guid)
            ++i;
        if (i == m_nodes.size())
            return false;
        gone = m_nodes[i];
        m_nodes.erase(m_nodes.begin() + long(i));
        ++m_generation;
    }
    gone->left();
    announce();
    return true;
}

void Ieee1394Bus::shutdown()
{
    std::vector<std::shared_ptr<Ieee1394Node>> nodes;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        nodes = m_nodes;
    }
    for (std::shared_ptr<Ieee1394Node> const& node : nodes)
        node->left();
    setHostPort(nullptr);
}

void Ieee1394Bus::attachScsi(ScsiExecutor* scsi)
{
    std::vector<std::shared_ptr<Ieee1394Node>> nodes;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        nodes = m_nodes;
    }
    for (std::shared_ptr<Ieee1394Node> const& node : nodes)
        node->attachScsi(scsi);
}

void Ieee1394Bus::reset()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_generation;
    }
    announce();
}

void Ieee1394Bus::announce()
{
    std::function<void()> listener;
    std::vector<std::shared_ptr<Ieee1394Node>> nodes;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        listener = m_listener;
        nodes = m_nodes;
    }
    for (std::shared_ptr<Ieee1394Node> const& node : nodes)
        node->busReset();
    if (listener)
        listener();
}

uint32_t Ieee1394Bus::generation()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_generation;
}

uint32_t Ieee1394Bus::nodeCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return uint32_t(m_nodes.size() + 1);
}

uint8_t Ieee1394Bus::hostPhyId()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return uint8_t(m_nodes.size());
}

uint16_t Ieee1394Bus::hostNodeId()
{
    return uint16_t(LocalBusNodeBase | hostPhyId());
}

uint8_t Ieee1394Bus::gapCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gapCount;
}

void Ieee1394Bus::setGapCount(uint8_t gap)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_gapCount = gap & SelfIdGapMask;
}

std::vector<uint32_t> Ieee1394Bus::selfIds()
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<uint32_t> packets;
    auto packet = [&](uint32_t phy, uint8_t speed, bool host, uint32_t port0, uint32_t port1) {
        uint32_t q = (SelfIdTag << SelfIdTagShift) | phy << SelfIdPhyShift | SelfIdLinkActive
            | uint32_t(m_gapCount) << SelfIdGapShift | uint32_t(speed & 3) << SelfIdSpeedShift
            | port0 << (SelfIdPortsShift + 2 * PortBits) | port1 << (SelfIdPortsShift + PortBits)
            | PortNotConnected << SelfIdPortsShift;
        if (host)
            q |= SelfIdContender | SelfIdInitiatedReset;
        packets.push_back(q);
    };
    // The far end of the line first (PHY 0), the host (the root) last.
    for (size_t i = m_nodes.size(); i-- > 0;) {
        bool const last = i + 1 == m_nodes.size();
        packet(phyOf(uint32_t(i)), m_nodes[i]->speed(), false, PortParent, last ? PortNotConnected : PortChild);
    }
    packet(uint32_t(m_nodes.size()), m_hostSpeed, true, m_nodes.empty() ? PortNotConnected : PortChild,
           PortNotConnected);
    return packets;
}

Ieee1394Answer Ieee1394Bus::fromHost(Ieee1394Packet request, uint32_t generation)
{
    std::shared_ptr<Ieee1394Node> node;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        uint32_t const phy = request.destination & PhyIdMask;
        if (generation != m_generation || request.destination >> NodeIdBusShift != LocalBusId || phy >= m_nodes.size())
            return Ieee1394Answer(); // no ack: the sender sees a missing ack
        request.source = uint16_t(LocalBusNodeBase | m_nodes.size());
        node = m_nodes[m_nodes.size() - 1 - phy]; // answers outside the lock, kept alive by this reference
    }
    return node->answer(request);
}

Ieee1394Answer Ieee1394Bus::toHost(uint8_t phy, Ieee1394Packet request)
{
    Ieee1394HostPort* host = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (phy >= m_nodes.size() || !m_host)
            return Ieee1394Answer(); // no ack: the sender sees a missing ack
        request.source = uint16_t(LocalBusNodeBase | phy);
        request.destination = uint16_t(LocalBusNodeBase | m_nodes.size());
        host = m_host;
    }
    return host->hostRequest(request);
}

bool Ieee1394Bus::phyIdOf(Ieee1394Node const* node, uint8_t& phy)
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].get() == node) {
            phy = phyOf(uint32_t(i));
            return true;
        }
    }
    return false;
}

bool Ieee1394Bus::physicalReach(uint8_t phy, uint64_t offset, uint32_t length)
{
    Ieee1394HostPort* host = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (phy >= m_nodes.size() || !m_host)
            return false;
        host = m_host;
    }
    return host->physicalReach(phy, offset, length);
}

std::shared_ptr<Ieee1394Node> Ieee1394Bus::nodeAt(uint8_t phy)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (phy >= m_nodes.size())
        return nullptr;
    return m_nodes[m_nodes.size() - 1 - phy];
}

}
