#pragma once

#include "drivers/firewire/BusNode.h"
#include "drivers/firewire/ConfigRom.h"
#include "drivers/firewire/Sbp2Disk.h"
#include "platform/ohci1394/Ieee1394.h"
#include "runtime/Exec.h"
#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"
#include "runtime/Thd.h"

#include <cstdint>

class FwNode;
class OhciController;

// The driver of one unit directory of a device. A plain one does nothing.
class UnitDriver : public Object {
public:
    UnitDriver(uint32_t specId, uint32_t swVersion);
    ~UnitDriver() override;

    virtual void onReattach();
    virtual void markRemoved();
    virtual bool isRemoved();
    virtual void stop();

    uint32_t specId() const { return m_specId; }
    uint32_t swVersion() const { return m_swVersion; }

private:
    uint32_t m_specId;
    uint32_t m_swVersion;
    bool volatile m_removed = false;
};

// An SBP-2 unit with the SCSI command set: one disk per logical unit entry.
class SbpUnit : public UnitDriver {
public:
    static Ref<SbpUnit> create(Ref<OhciController> const& controller, Ref<FwNode> const& node,
                               Ref<UnitDirectory> const& directory);
    ~SbpUnit() override;

    // Withdraws the disks and lets them go.
    void stop() override;

    uint32_t diskCount() const { return m_disks ? m_disks->count() : 0; }
    Ref<Sbp2Disk> diskAt(uint32_t index) const { return m_disks ? m_disks->get(index) : Ref<Sbp2Disk>(); }

private:
    SbpUnit(uint32_t specId, uint32_t swVersion);

    Ref<TList<Ref<Sbp2Disk>>> m_disks;
};

// True for a unit directory that SbpUnit drives.
bool isSbp2Disk(UnitDirectory const& directory);

// What the device manager needs of the bus: generations and nodes, a node's
// configuration ROM, a unit directory's driver, and a pause.
class DeviceBus {
public:
    virtual uint32_t currentGeneration(bool& resetPending) = 0;
    virtual uint32_t nodeCount() = 0;
    virtual Ref<BusNode> nodeAt(uint32_t index) = 0;
    virtual Ref<ConfigRom> readRom(Ref<BusNode> const& node) = 0;
    virtual Ref<UnitDriver> createUnitDriver(Ref<FwNode> const& node, Ref<UnitDirectory> const& directory) = 0;
    virtual void sleep(uint32_t milliseconds) = 0;

protected:
    ~DeviceBus() = default;
};

// One device, known by its GUID, as long as it stays on the bus. Its link is
// the BusNode of the latest generation that saw it; disks read it from their
// own threads.
class FwNode : public Object {
public:
    // Creates the unit drivers from the ROM's unit directories.
    static Ref<FwNode> create(DeviceBus& bus, Ref<BusNode> const& link, Ref<ConfigRom> const& rom);
    ~FwNode() override;

    Ref<BusNode> link();
    void reattach(Ref<BusNode> const& link);
    void markRemoved();
    void shutdownUnits();
    bool isRemoved() const { return m_removed; }
    uint32_t guidHi() const { return m_guidHi; }
    uint32_t guidLo() const { return m_guidLo; }
    uint32_t seenGeneration() const { return m_seenGeneration; }
    void setSeenGeneration(uint32_t generation) { m_seenGeneration = generation; }
    uint32_t unitCount() const { return m_units ? m_units->count() : 0; }
    Ref<UnitDriver> unitAt(uint32_t index) const { return m_units ? m_units->get(index) : Ref<UnitDriver>(); }

private:
    FwNode() = default;

    uint32_t m_guidHi = 0;
    uint32_t m_guidLo = 0;
    bool volatile m_removed = false;
    Ref<Mon> m_linkLock;
    Ref<BusNode> m_link;
    Ref<TList<Ref<UnitDriver>>> m_units;
    uint32_t m_seenGeneration = 0;
};

// The device manager: after every bus reset it reads the remote nodes' ROMs,
// follows devices by GUID, creates the drivers of new ones and removes the
// devices that left.
class DevMan : public Exec {
public:
    static constexpr uint32_t threadPriority = 8;
    static constexpr uint32_t threadStack = 0x4000;
    static constexpr uint32_t romTries = 3;
    static constexpr uint32_t romRetryMs = 1500;
    static constexpr uint32_t restartMs = 1;
    static constexpr uint32_t idleMs = 100;

    // Starts the "DevMan Thread" on the controller's bus.
    static Ref<DevMan> create(Ref<OhciController> const& controller);
    // A device manager on another bus, without its thread (run it or call pass).
    static Ref<DevMan> create(DeviceBus& bus);
    ~DevMan() override;

    // One pass over the nodes of the current generation; false when a bus reset
    // came in between (nothing was removed then). g: the generation it saw.
    bool pass(uint32_t& generation);
    void run() override;
    // Ends the thread (its current pass first) and waits for it.
    void shutdown();

    uint32_t nodeCount() const { return m_nodes ? m_nodes->count() : 0; }
    Ref<FwNode> nodeAt(uint32_t index) const { return m_nodes ? m_nodes->get(index) : Ref<FwNode>(); }

private:
    struct CachedRom {
        Ref<BusNode> node;
        Ref<ConfigRom> rom;
    };

    DevMan() = default;
    Ref<ConfigRom> romOf(Ref<BusNode> const& node, uint32_t generation);

    DeviceBus* m_bus = nullptr;
    Ref<Thd> m_thread;
    Ref<Object> m_busOwner; // the controller's bus, when this manager made it
    Ref<TList<Ref<FwNode>>> m_nodes;
    CachedRom m_cache[Ieee1394::MaxNodes];
    uint32_t m_cacheGeneration = 0;
};
