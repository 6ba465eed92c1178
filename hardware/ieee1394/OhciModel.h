#pragma once

// The host's model of an IEEE 1394 OHCI controller on the simulated IEEE 1394
// bus: its register window (0x800 bytes of memory range 0), the PHY's registers
// behind PhyControl, the self-ID phase of a bus reset written into the
// self-ID buffer, the two asynchronous transmit contexts (descriptor programs
// fetched and their status written back through the DMA window), the two
// receive contexts in buffer-fill mode, physical requests of remote nodes
// served from the machine's RAM, and the interrupt level from IntEvent and
// IntMask.
//
// Register accesses arrive on program threads; the contexts and the self-ID
// phase run on the model's own thread.

#include "hardware/device/DeviceModel.h"
#include "hardware/ieee1394/Ieee1394Bus.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace HostKernel {

namespace OhciIdentity {
constexpr uint16_t vendor = 0x4B56;
constexpr uint16_t device = 0x1394;
constexpr uint8_t revision = 1;
constexpr uint32_t classCode = 0x0C0010; // serial bus, IEEE 1394, OHCI
constexpr uint64_t defaultGuid = 0x4B56000000000001ull;
}

class OhciModel : public DeviceModel, private Ieee1394HostPort {
public:
    // The bus starts with these remote nodes below the controller.
    explicit OhciModel(std::vector<Ieee1394NodeSetup> const& nodes, uint64_t guid = OhciIdentity::defaultGuid);
    explicit OhciModel(std::vector<std::shared_ptr<Ieee1394Node>> const& nodes,
                       uint64_t guid = OhciIdentity::defaultGuid);
    ~OhciModel() override;

    // The bus, for adding and removing nodes and for requests of remote nodes.
    Ieee1394Bus& bus() { return m_bus; }

    uint16_t vendorId() override { return OhciIdentity::vendor; }
    uint16_t deviceId() override { return OhciIdentity::device; }
    uint8_t revisionId() override { return OhciIdentity::revision; }
    uint32_t classCode() override { return OhciIdentity::classCode; }
    uint32_t subsystemIds() override { return uint32_t(OhciIdentity::device) << 16 | OhciIdentity::vendor; }
    uint32_t barSize(uint32_t bar) override;
    uint8_t barKind(uint32_t bar) override;
    uint32_t configRead(uint32_t) override { return 0; }
    void configWrite(uint32_t, uint32_t) override {}
    uint32_t ioRead(uint32_t, uint32_t, uint32_t) override { return 0xFFFFFFFFu; }
    void ioWrite(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    uint32_t memoryRead(uint32_t bar, uint32_t offset, uint32_t width) override;
    void memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) override;
    void attach(ModelServices const& services) override;
    void detach() override;
    void sequencerStep() override;

private:
    struct TransmitContext {
        uint32_t control = 0;
        uint32_t commandPtr = 0;
        uint32_t next = 0; // the block to run next (address OR Z); 0: wait at lastDescriptor's branch
        uint32_t lastDescriptor = 0; // the last descriptor run; its branch is read again on wake
    };
    struct ReceiveContext {
        uint32_t control = 0;
        uint32_t commandPtr = 0;
        uint32_t current = 0; // the descriptor filled now; 0 before the first
        std::deque<std::vector<uint8_t>> waiting; // packets not yet stored whole
        uint32_t stored = 0; // bytes of the front packet already stored
    };

    Ieee1394Answer hostRequest(Ieee1394Packet const& request) override;
    bool physicalReach(uint8_t phy, uint64_t offset, uint32_t length) override;
    // Whether a physical request of the PHY for the bytes is served (m_lock held).
    bool physicalServed(uint8_t phy, uint64_t offset, uint64_t length) const;
    uint32_t readRegister(uint32_t offset);
    // True when the write asks for a bus reset (done once the lock is let go).
    bool writeRegister(uint32_t offset, uint32_t value);
    uint32_t readPhy(uint32_t reg);
    bool writePhy(uint32_t reg, uint32_t value);
    void softReset();
    void busReset(); // the bus's listener
    void selfIdPhase();
    void runTransmit(uint32_t index);
    // One block of a transmit program: false when the context stops on it.
    bool transmitBlock(uint32_t index, TransmitContext& context);
    void finishTransmit(TransmitContext& context, uint32_t event, uint32_t lastDescriptor, uint32_t branch,
                        bool interrupt, uint32_t index);
    void runReceive(ReceiveContext& context, uint32_t packetEvent);
    void queueReceived(ReceiveContext& context, std::vector<uint8_t> bytes);
    std::vector<uint8_t> receivedResponse(Ieee1394Packet const& response);
    std::vector<uint8_t> receivedRequest(Ieee1394Packet const& request, uint32_t ack);
    bool served(Ieee1394Packet const& request, Ieee1394Answer& answer);
    bool filterHolds(uint32_t hi, uint32_t lo, uint32_t phy) const;
    uint32_t cycleTimer() const;
    void updateLevel();
    bool dmaRead(uint32_t physical, void* buffer, uint32_t length);
    bool dmaWrite(uint32_t physical, void const* buffer, uint32_t length);

    Ieee1394Bus m_bus;
    uint64_t m_guid;
    std::optional<ModelServices> m_host;

    std::mutex m_lock; // everything below
    uint32_t m_atRetries = 0;
    uint32_t m_configRomHeader = 0;
    uint32_t m_busOptions = 0;
    uint32_t m_configRomMap = 0;
    uint32_t m_hcControl = 0;
    uint32_t m_selfIdBuffer = 0;
    uint32_t m_selfIdCount = 0;
    uint32_t m_intEvent = 0;
    uint32_t m_intMask = 0;
    uint32_t m_linkControl = 0;
    uint32_t m_nodeId = 0;
    uint32_t m_phyControl = 0;
    uint32_t m_asyncFilterHi = 0;
    uint32_t m_asyncFilterLo = 0;
    uint32_t m_physicalFilterHi = 0;
    uint32_t m_physicalFilterLo = 0;
    uint32_t m_physicalUpperBound = 0;
    uint8_t m_phyRegisters[16] = {};
    bool m_selfIdPending = false;
    uint32_t m_linkGeneration = 0; // the bus generation of the last self-ID phase
    TransmitContext m_transmit[2]; // requests, responses
    ReceiveContext m_receive[2];
    bool m_level = false;
};

}
