#pragma once

#include "drivers/firewire/AddressHandler.h"
#include "drivers/firewire/BusNode.h"
#include "drivers/firewire/ConfigRom.h"
#include "platform/osdisks/BlockdevService.h"
#include "platform/osdisks/DescribedBlockDevice.h"
#include "runtime/Mon.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/String.h"
#include "runtime/WeakRef.h"

#include <cstdint>

class FwNode;
class OhciController;
class UnitDriver;

// One logical unit of an SBP-2 unit as a disk: logs in to the unit's management
// agent, learns its identity and size, and moves blocks with READ(10) and
// WRITE(10) ORBs whose status blocks arrive at this disk's status FIFO. After a
// bus reset the next transfer logs in again through the device's new node and
// repeats the interrupted request. A starter thread brings it up and publishes
// it as "FW" + controller + "BD" + disk number.
class Sbp2Disk final : public DescribedBlockDevice, public RequestReceiver {
public:
    static constexpr uint32_t loginTries = 3;
    static constexpr uint32_t loginRetryMs = 3000;
    static constexpr uint32_t statusWaits = 10;
    static constexpr uint32_t statusWaitMs = 1000;
    static constexpr uint32_t resetRetryMs = 10;
    // How long a request is repeated while bus resets keep failing it.
    static constexpr uint32_t resetRetryWindowMs = 10000;
    static constexpr uint32_t starterPriority = 8;
    static constexpr uint32_t starterStack = 0x4000;
    static constexpr uint32_t pageBytes = 4096;
    static constexpr uint32_t bounceBytes = 0x10000;
    static constexpr uint32_t statusFifoBytes = 0x100;
    static constexpr uint32_t statusBufferBytes = 1024;
    static constexpr uint32_t maxBlocks = 256;
    static constexpr uint32_t identifyStart = 0xFFFFFFFF;
    static constexpr uint32_t cacheBytes = 0x10000;
    static constexpr uint32_t spareAnswer = 1;

    // Empty when its memory, status FIFO or starter thread cannot be had.
    static Ref<Sbp2Disk> create(Ref<OhciController> const& controller, Ref<FwNode> const& node,
                                Ref<UnitDriver> const& unit, Ref<UnitDirectory> const& directory, uint16_t lun);
    ~Sbp2Disk() override;

    bool bringUp();
    // Takes the disk off its name.
    void withdraw();
    uint32_t diskNumber() const { return m_diskNumber; }
    uint32_t controllerNumber();
    bool isReady() const { return m_ready; }
    // The starter's work: bring-up (up to three tries) and publication.
    void start();
    bool isPublished() const { return bool(m_registration); }
    bool startDone() const { return m_startDone; }

    // The status FIFO.
    void receive(uint8_t const* packet, uint32_t size) override;

    uint32_t blockSize() override;
    uint32_t blockCount() override;
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    bool attachShared(Ref<PMem> memory) override;
    uint32_t optionMask() override { return 0; }
    uint32_t options() override;
    uint32_t setOptions(uint32_t wanted) override;
    uint32_t cacheSize() override { return cacheBytes; }
    uint32_t spare() override { return spareAnswer; }
    uint32_t maxTransfer() override { return m_blockLength ? maxBlocks : 0; }

private:
    Sbp2Disk() = default;
    bool setUp(Ref<OhciController> const& controller, Ref<FwNode> const& node, Ref<UnitDriver> const& unit,
               Ref<UnitDirectory> const& directory, uint16_t lun);
    bool removed();
    Ref<BusNode> currentLink();
    bool login();
    bool inquiry();
    bool readCapacity();
    bool sendCommand(uint8_t const* commandBlock, bool fromTarget, uint32_t dataAddress, uint32_t length);
    bool waitStatus();
    void resetAgent();
    // One attempt at count blocks (at most one ORB's worth); count or 0.
    uint32_t transferOnce(uint32_t start, uint32_t count, uint32_t dataAddress, bool write);
    // The attempt repeated while failures coincide with bus resets.
    uint32_t transferRetried(uint32_t start, uint32_t count, uint32_t dataAddress, bool write);
    // A transfer in pieces of at most pieceBlocks blocks; the blocks done.
    uint32_t transferSplit(uint32_t start, uint32_t count, uint32_t dataAddress, bool write, uint32_t pieceBlocks,
                           uint8_t* bounce, uint8_t* buffer);
    uint32_t sharedRequest(uint32_t start, uint32_t count, uint32_t byteOffset, bool write);
    uint32_t identify(void* buffer);

    Ref<OhciController> m_controller;
    WeakRef<FwNode> m_node;
    Ref<Mon> m_linkLock;
    Ref<BusNode> m_link;
    WeakRef<UnitDriver> m_unit;
    uint32_t m_managementHi = 0;
    uint32_t m_managementLo = 0;
    uint32_t m_agentHi = 0;
    uint32_t m_agentLo = 0;
    bool volatile m_started = false;
    bool volatile m_ready = false;
    bool volatile m_startDone = false;
    Ref<PMem> m_workPage;
    Ref<PMem> m_orbPage;
    Ref<PMem> m_pageTable;
    Ref<PMem> m_bounce;
    uint8_t m_statusBuffer[statusBufferBytes] = {};
    uint32_t m_statusBytes = 0;
    // The agent's address came from a login that succeeded.
    bool volatile m_loggedIn = false;
    // The last status reported the fetch agent dead: it is reset before the next ORB.
    bool volatile m_agentDead = false;
    Ref<Mon> m_statusLock;
    Ref<AddressHandler> m_statusFifo;
    uint16_t m_lun = 0;
    uint32_t m_blockCount = 0;
    uint32_t m_blockLength = 0;
    Ref<BlockdevService> m_registration;
    uint32_t m_diskNumber = 0;
    Ref<PMem> m_shared;
    uint32_t m_sharedPhys = 0;
    Ref<Sem> m_statusArrived;
};
