#pragma once

// One host adapter: its bring-up through the chip layer, its interrupt thread,
// the targets found on its bus, and the one I/O block that carries every
// command, one at a time.

#include "drivers/common/AdapterPresence.h"
#include "drivers/scsi/osm/ChipInterface.h"
#include "drivers/scsi/osm/OsmRules.h"
#include "platform/ospci/PCIHeader.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/IRQ.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/String.h"
#include "runtime/Thd.h"

#include <cstdint>

class SCSITarget;

class SCSIController final : public Object {
public:
    static constexpr uint32_t maxTargets = 56;
    static constexpr uint32_t memorySlots = 20;
    static constexpr uint32_t chipAreaSlot = memorySlots - 1;
    static constexpr uint32_t transferBytes = 0x40000;
    static constexpr uint32_t requestWaitMs = 10000;
    // How often a request's wait asks whether the adapter is still there.
    static constexpr uint32_t presenceSliceMs = 500;
    static constexpr uint32_t busScanWaitMs = 15000;
    static constexpr uint32_t threadStartMs = 300;
    static constexpr uint32_t threadPriority = 16;
    // The interrupt thread looks for its cancel this often; a failed bring-up
    // waits this long for it to end.
    static constexpr uint32_t irqWaitMs = 500;
    static constexpr uint32_t threadStopMs = 5000;
    // The status a request reads when its completion did not come in time.
    static constexpr uint32_t statusTimedOut = 0xFFFF;
    // The status of a request that found the adapter gone: it was never handed on.
    static constexpr uint32_t statusAdapterGone = 0xFFFE;

    // Null when the bring-up fails.
    static Ref<SCSIController> create(Ref<PCISpace> const& space, ChipProgramLayout const& layout,
                                      ChipEntryTable* entries, ChipHandle init);
    ~SCSIController() override;

    // One request, synchronous: the 13 words in and back out. A request whose
    // completion does not come within requestWaitMs reads statusTimedOut; once the
    // adapter is gone (AdapterPresence, asked before each request and after a
    // time-out) every request reads statusAdapterGone at once.
    void execute(ScsiRequest* request);

    uint32_t targetCount() const { return m_targetCount; }
    Ref<SCSITarget> target(uint32_t j) const;

    // The transfer buffer the targets' commands pass their data through, and
    // the lock that keeps it and the I/O block to one request.
    Ref<PMem> const& transferBuffer() const { return m_transfer; }
    void lockRequests() { m_requestLock->wait(); }
    void unlockRequests() { m_requestLock->signal(); }
    // execute without taking the request lock (the caller holds it).
    void executeLocked(ScsiRequest* request);

    ChipEntryTable* entries() const { return m_entries; }
    // True once the adapter is known to be gone.
    bool adapterGone() const { return m_presence && m_presence->gone(); }
    ChipHandle adapter() const { return m_adapter; }

    // The interrupt thread's body.
    void irqLoop();
    // Called back by the chip layer (through the process's adapter).
    void completed();
    void event(uint32_t type);

private:
    SCSIController(Ref<PCISpace> const& space, ChipProgramLayout const& layout, ChipEntryTable* entries,
                   ChipHandle init);
    bool init();
    bool bringUp();
    bool giveMemory();
    // The bring-up's bus scan, waited for: its status (statusTimedOut without
    // an answer); *reset when it failed and the chip layer reported a bus reset.
    uint32_t busScan(bool* reset);
    void scanTargets(uint32_t blockBytes);
    void stopInterruptThread();
    void close();
    // Hands the I/O block to the chip layer (chip lock held).
    void queue();
    // Event work waits until the I/O block is free (chip lock held).
    void runEvents();
    // Waits for the completion of the request that holds the block; false
    // when it did not come in time (the block then stays late).
    bool awaitCompletion(uint32_t milliseconds);

    ChipProgramLayout const& m_layout;
    Ref<PMem> m_transfer;
    Ref<PMem> m_memory[memorySlots];
    Ref<Thd> m_thread;
    Ref<Sem> m_completion;
    Ref<Sem> m_requestLock;
    // Every call into the chip layer holds it; the owner and events with it.
    Ref<Sem> m_chipLock;
    Ref<Sem> m_lateDone;
    Ref<PCISpace> m_space;
    Ref<PCIHeader> m_header;
    Ref<AdapterPresence> m_presence;
    uint32_t m_pciId = 0;
    bool volatile m_up = false;
    uint8_t* m_profile = nullptr;
    uint8_t* m_config = nullptr;
    ChipEntryTable* m_entries;
    ChipHandle m_init;
    ChipHandle m_adapter = 0;
    void* m_adapterMemory = nullptr;
    uint8_t* m_block = nullptr;
    OsmRules::IoBlockOwner m_owner;
    uint32_t m_targetCount = 0;
    Ref<SCSITarget> m_targets[maxTargets];
    OsmAdapterContext m_context;
};

class SCSITarget final : public Object {
public:
    // Null when the unit does not answer INQUIRY as a connected unit.
    static Ref<SCSITarget> create(ChipHandle target, Ref<SCSIController> const& controller);
    ~SCSITarget() override;

    // A command whose data passes through the adapter's transfer buffer.
    bool execute(uint8_t const* command, uint8_t length, void* buffer, uint32_t bytes);
    // A command whose data lies at a bus address of the caller.
    bool transfer(uint8_t const* command, uint8_t length, uint32_t busAddress, uint32_t bytes);
    // The status of the last command, cleared.
    uint16_t takeStatus();
    // Data bytes the last command did not move.
    uint32_t lastResidual() const { return m_request.residual; }
    bool adapterGone() const { return m_controller->adapterGone(); }

    Ref<String> vendor() const;
    Ref<String> product() const;
    Ref<String> revision() const;
    uint8_t deviceType() const { return m_deviceType; }
    uint32_t targetId() const;
    uint32_t lun() const;

    // Bytes one command may move.
    static constexpr uint32_t listElements = 2;
    static constexpr uint32_t maxCommandBytes = listElements * dataListElementBytes;

private:
    SCSITarget(ChipHandle target, Ref<SCSIController> const& controller);
    bool scan();
    bool prepare(uint8_t const* command, uint8_t length, uint32_t bus, uint32_t bytes);

    Ref<SCSIController> m_controller;
    ChipHandle m_target;
    ScsiRequest m_request = {};
    uint16_t m_lastStatus = 0;
    Ref<PMem> m_dataList;
    char m_vendor[9] = {};
    char m_product[17] = {};
    char m_revision[5] = {};
    uint8_t m_deviceType = 0;
};
