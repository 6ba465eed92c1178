#pragma once

#include "drivers/common/AdapterPresence.h"
#include "drivers/firewire/AddressHandler.h"
#include "drivers/firewire/ArAssembler.h"
#include "drivers/firewire/AsyncSender.h"
#include "drivers/firewire/BusNode.h"
#include "drivers/firewire/OhciInterrupt.h"
#include "drivers/firewire/OhciRegisters.h"
#include "drivers/firewire/Topology.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Exec.h"
#include "runtime/IRQ.h"
#include "runtime/Mon.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"

#include <cstdint>

// One 1394 OHCI host controller: brought up with this host's configuration ROM,
// its four asynchronous contexts, the nodes of the current bus generation, the
// local address ranges that receive requests, and the pool of disk numbers. Its
// run operation is the controller loop: received packets and bus resets.
class OhciController : public Exec, public AsyncSender {
public:
    static constexpr uint32_t sendWaitMs = 5000;
    static constexpr uint32_t receiveWaitMs = 1000;
    static constexpr uint32_t diskNumbers = 64;
    static constexpr uint32_t noDiskNumber = 0xFFFFFFFF;
    static constexpr uint32_t bufferBytes = 4096;
    static constexpr uint32_t noSelfIdGeneration = 0xFFFFFFFF;
    // Self-ID retries: copies of a buffer whose generation lags, bus resets for
    // inconsistent sets; each bounded, the next bus reset tries again.
    static constexpr uint32_t selfIdCopyTries = 200;
    static constexpr uint32_t selfIdCopyWaitMs = 5;
    static constexpr uint32_t selfIdResetTries = 20;
    static constexpr uint32_t selfIdResetWaitMs = 50;
    // How long a bus reset's self-ID phase may take, and all of its retries.
    static constexpr uint32_t selfIdWaitMs = 2000;
    static constexpr uint32_t selfIdRetryMs = 10000;
    static constexpr uint32_t phyReadPolls = 1000;
    static constexpr uint32_t phyReadPollMs = 1;
    static constexpr uint32_t linkPowerWaitMs = 50;

    // Maps BAR 0 of the function and brings the controller up; empty when there is
    // no register window or it cannot be mapped.
    static Ref<OhciController> create(uint32_t controllerNumber, Ref<PCISpace> const& pci);
    // Brings the controller up on a register window; without irq it polls.
    static Ref<OhciController> create(uint32_t controllerNumber, Ref<OhciRegisters> const& regs, Ref<IRQ> const& irq);
    ~OhciController() override;

    // Senders: the ack or event code of the completed packet, or noCompletion.
    virtual uint32_t sendWriteResponse(uint32_t destination, uint32_t rcode, uint32_t tLabel, uint32_t speed,
                                       uint32_t generation);
    virtual uint32_t sendQuadletReadResponse(uint32_t destination, uint32_t rcode, uint32_t quadlet, uint32_t tLabel,
                                             uint32_t speed, uint32_t generation);
    virtual uint32_t sendBlockReadResponse(uint32_t destination, uint32_t rcode, uint32_t dataAddress, uint32_t length,
                                           uint32_t tLabel, uint32_t speed, uint32_t generation);
    uint32_t sendQuadletReadRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t tLabel,
                                    uint32_t speed, uint32_t generation) override;
    uint32_t sendQuadletWriteRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t quadlet,
                                     uint32_t tLabel, uint32_t speed, uint32_t generation) override;
    uint32_t sendBlockReadRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t length,
                                  uint32_t tLabel, uint32_t speed, uint32_t generation) override;
    uint32_t sendBlockWriteRequest(uint32_t destinationAndOffsetHigh, uint32_t offsetLow, uint32_t dataAddress,
                                   uint32_t length, uint32_t tLabel, uint32_t speed, uint32_t generation) override;
    virtual uint32_t sendPhyPacket(uint32_t speed, uint32_t quadlet, uint32_t inverse);

    virtual Ref<BusNode> localNode();
    virtual Ref<BusNode> nodeAt(uint32_t index);
    virtual uint32_t nodeCount();
    virtual Ref<BusNode> nodeById(uint32_t nodeId);
    virtual uint32_t currentGeneration(bool& resetPending);

    virtual Ref<AddressHandler> defaultHandler();
    virtual Ref<AddressHandler> allocateAddress(Ref<RequestReceiver> const& receiver, uint32_t length);
    virtual Ref<AddressHandler> registerAddress(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length,
                                                Ref<RequestReceiver> const& receiver);
    virtual void releaseAddress(Ref<AddressHandler> const& handler);
    virtual bool isRangeFree(uint32_t offsetHigh, uint32_t offsetLow, uint32_t length);

    virtual uint32_t controllerNumber();
    virtual uint32_t allocateDiskNumber();
    virtual void releaseDiskNumber(uint32_t number);
    virtual void dumpRegisters();
    // True once the controller is known to be gone (AdapterPresence): its loop has
    // ended and its disks fail every request at once.
    virtual bool adapterGone();

    uint32_t readPhyRegister(uint32_t reg);
    void writePhyRegister(uint32_t reg, uint32_t value);
    void initiateBusReset();
    bool readSelfIds();
    void updateNodes();
    uint32_t cycleSeconds();
    uint32_t localNodeNumber();

    // One pass of the controller loop: a bus reset if one is pending, then the
    // receive contexts drained.
    void serviceOnce();
    void run() override;

    // The topology of the last bus reset handled.
    Topology const& topology() const { return m_topology; }
    bool isUp() const { return m_contextsUp; }

private:
    struct AtContext {
        Ref<PMem> pageA;
        Ref<PMem> pageB;
        bool useA = true;
        uint32_t* lastBranch = nullptr;
        uint32_t base = 0;
        Ref<Mon> lock;
    };
    struct ArContext {
        ArContext(ArAssembler::Kind kind, ArPacketSink& sink)
            : assembler(kind, sink)
        {
        }
        Ref<PMem> descriptor[2];
        Ref<PMem> buffer[2];
        uint32_t offset = 0;
        bool useFirst = true;
        uint32_t base = 0;
        ArAssembler assembler;
    };
    struct RequestSink : ArPacketSink {
        OhciController* controller = nullptr;
        void packet(uint8_t const* bytes, uint32_t size) override;
    };
    struct ResponseSink : ArPacketSink {
        OhciController* controller = nullptr;
        void packet(uint8_t const* bytes, uint32_t size) override;
    };
    // One packet to send: its header quadlets and, for a block, the data.
    struct Outgoing {
        uint32_t header[4];
        uint32_t headerBytes;
        bool block;
        uint32_t dataAddress;
        uint32_t dataLength;
        bool response;
        bool phy;
    };

    OhciController();
    bool bringUp(uint32_t controllerNumber, Ref<OhciRegisters> const& regs, Ref<IRQ> const& irq);
    bool buildConfigRom();
    bool setUpAt(AtContext& at, uint32_t base);
    bool setUpAr(ArContext& ar, uint32_t base);
    void openFilters();
    uint32_t send(AtContext& at, Outgoing const& packet, uint32_t generation);
    bool drain(ArContext& ar);
    void optimiseGapCount();
    void clearNodes();
    uint32_t headerQuadlet0(uint32_t tcode, uint32_t tLabel, uint32_t speed);

    uint32_t m_controllerNumber = 0;
    Ref<AddressMap> m_addresses;
    Ref<BusNode> m_nodes[Topology::maxPhys];
    uint32_t m_nodeCount = 0;
    uint32_t m_generation = 0;
    Ref<OhciRegisters> m_regs;
    Ref<AdapterPresence> m_presence; // none without a PCI function
    AtContext m_atRequest;
    AtContext m_atResponse;
    RequestSink m_requestSink;
    ResponseSink m_responseSink;
    ArContext m_arRequest;
    ArContext m_arResponse;
    Ref<PMem> m_romPage;
    Ref<Mon> m_nodeLock;
    Ref<PMem> m_selfIdBuffer;
    uint32_t m_selfIdCopy[0x800 / 4];
    Ref<IRQ> m_irq;
    Ref<OhciInterrupt> m_interrupt;
    Topology m_topology;
    uint8_t m_diskNumberFree[diskNumbers];
    uint32_t m_selfIdGeneration = noSelfIdGeneration;
    bool m_contextsUp = false;
};
