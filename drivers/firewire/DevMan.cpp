/*
 * Keeps a list of FireWire devices in step with the bus. DevMan::run repeats pass until one
 * completes within a single generation, then polls until the generation changes. A pass reads the
 * remote nodes' ROMs, matches them by GUID against the known FwNodes, and reattaches a known
 * device or creates a new one, whose unit drivers come from DeviceBus::createUnitDriver. Devices
 * that lack the stamp of the pass's generation are marked removed, shut down and dropped.
 */
#include "drivers/firewire/DevMan.h"

#include "drivers/firewire/OhciController.h"
#include "drivers/firewire/Sbp2Disk.h"
#include "platform/ohci1394/Sbp2.h"
#include "runtime/String.h"

UnitDriver::UnitDriver(uint32_t specId, uint32_t swVersion)
    : m_specId(specId)
    , m_swVersion(swVersion)
{
}

UnitDriver::~UnitDriver() = default;

void UnitDriver::onReattach()
{
}

void UnitDriver::markRemoved()
{
    m_removed = true;
}

bool UnitDriver::isRemoved()
{
    return m_removed;
}

void UnitDriver::stop()
{
}

// The command set has to match as well as the SBP-2 ids: an SBP-2 unit that speaks something other
// than SCSI gets a plain UnitDriver.
bool isSbp2Disk(UnitDirectory const& directory)
{
    return directory.specId() == Sbp2::UnitSpecId && directory.swVersion() == Sbp2::UnitSwVersion
        && directory.commandSetSpecId() == Sbp2::CommandSetSpecId && directory.commandSet() == Sbp2::CommandSetScsi;
}

SbpUnit::SbpUnit(uint32_t specId, uint32_t swVersion)
    : UnitDriver(specId, swVersion)
{
}

SbpUnit::~SbpUnit() = default;

// Null means that the unit or its list could not be made. A logical unit whose disk cannot be
// created is skipped, so a disk's index need not match its entry in the directory, and the unit
// may have no disks.
Ref<SbpUnit> SbpUnit::create(Ref<OhciController> const& controller, Ref<FwNode> const& node,
                             Ref<UnitDirectory> const& directory)
{
    Ref<SbpUnit> unit = new SbpUnit(directory->specId(), directory->swVersion());
    if (!unit || !(unit->m_disks = TList<Ref<Sbp2Disk>>::create()))
        return Ref<SbpUnit>();
    for (uint32_t i = 0; i < directory->logicalUnitCount(); ++i) {
        uint16_t const lun = uint16_t(directory->logicalUnitAt(i) & Sbp2::LunMask);
        Ref<Sbp2Disk> disk = Sbp2Disk::create(controller, node, Ref<UnitDriver>(unit), directory, lun);
        if (disk)
            unit->m_disks->ins(unit->m_disks->count(), disk);
    }
    return unit;
}

// Withdraws every disk before the first one is let go. A second call finds the list empty and does
// nothing.
void SbpUnit::stop()
{
    if (!m_disks)
        return;
    for (uint32_t i = 0; i < m_disks->count(); ++i)
        m_disks->get(i)->withdraw();
    while (m_disks->count() > 0)
        m_disks->del(m_disks->count() - 1);
}

Ref<FwNode> FwNode::create(DeviceBus& bus, Ref<BusNode> const& link, Ref<ConfigRom> const& rom)
{
    Ref<FwNode> node = new FwNode();
    if (!node || !(node->m_linkLock = Mon::create()) || !(node->m_units = TList<Ref<UnitDriver>>::create()))
        return Ref<FwNode>();
    // GUID and link are set before the drivers are made, because createUnitDriver receives this
    // node and may already use them.
    node->m_guidHi = rom->guidHi();
    node->m_guidLo = rom->guidLo();
    node->m_link = link;
    if (Ref<RootDirectory> root = rom->rootDirectory()) {
        for (uint32_t i = 0; i < root->unitCount(); ++i) {
            if (Ref<UnitDriver> driver = bus.createUnitDriver(node, root->unitAt(i)))
                node->m_units->ins(node->m_units->count(), driver);
        }
    }
    return node;
}

FwNode::~FwNode() = default;

// Hands out its own reference, so the caller's BusNode outlives a reattach that replaces m_link.
Ref<BusNode> FwNode::link()
{
    Mon::Hold hold(*m_linkLock);
    return m_link;
}

void FwNode::reattach(Ref<BusNode> const& link)
{
    {
        // The lock ends before the drivers are called: they find the new link in place, and a slow
        // onReattach does not hold up threads calling link().
        Mon::Hold hold(*m_linkLock);
        m_link = link;
    }
    for (uint32_t i = 0; i < m_units->count(); ++i)
        m_units->get(i)->onReattach();
}

void FwNode::markRemoved()
{
    m_removed = true;
    for (uint32_t i = 0; i < m_units->count(); ++i)
        m_units->get(i)->markRemoved();
}

void FwNode::shutdownUnits()
{
    for (uint32_t i = 0; i < m_units->count(); ++i)
        m_units->get(i)->stop();
    while (m_units->count() > 0)
        m_units->del(m_units->count() - 1);
}

namespace {

// The device manager's bus: an OHCI controller.
class ControllerBus final : public Object, public DeviceBus {
public:
    explicit ControllerBus(Ref<OhciController> const& controller)
        : m_controller(controller)
    {
    }
    uint32_t currentGeneration(bool& resetPending) override { return m_controller->currentGeneration(resetPending); }
    uint32_t nodeCount() override { return m_controller->nodeCount(); }
    Ref<BusNode> nodeAt(uint32_t index) override { return m_controller->nodeAt(index); }
    Ref<ConfigRom> readRom(Ref<BusNode> const& node) override
    {
        BusNodeRomSource source(node);
        return ConfigRom::read(source);
    }
    Ref<UnitDriver> createUnitDriver(Ref<FwNode> const& node, Ref<UnitDirectory> const& directory) override
    {
        if (isSbp2Disk(*directory))
            return Ref<UnitDriver>(SbpUnit::create(m_controller, node, directory));
        return Ref<UnitDriver>(new UnitDriver(directory->specId(), directory->swVersion()));
    }
    void sleep(uint32_t milliseconds) override { Thd::sleep(milliseconds); }

private:
    Ref<OhciController> m_controller;
};

}

Ref<DevMan> DevMan::create(DeviceBus& bus)
{
    Ref<DevMan> manager = new DevMan();
    if (!manager || !(manager->m_nodes = TList<Ref<FwNode>>::create()))
        return Ref<DevMan>();
    manager->m_bus = &bus;
    return manager;
}

// The manager keeps a bare pointer to the bus, so m_busOwner must hold the bus too. Both are set
// before the thread starts, since run uses the bus at once.
Ref<DevMan> DevMan::create(Ref<OhciController> const& controller)
{
    Ref<ControllerBus> bus = new ControllerBus(controller);
    if (!bus)
        return Ref<DevMan>();
    Ref<DevMan> manager = create(*bus);
    if (!manager)
        return manager;
    manager->m_busOwner = Ref<Object>(bus);
    manager->m_thread = Thd::create(Ref<Exec>(manager), threadPriority, threadStack, String::create("DevMan Thread"));
    if (!manager->m_thread)
        return Ref<DevMan>();
    manager->m_thread->start();
    return manager;
}

DevMan::~DevMan() = default;

// Caches valid ROMs by BusNode for one generation, so a pass repeated in that generation does not
// read them again. A failed read is not cached. With every slot taken, the ROM is returned
// uncached.
Ref<ConfigRom> DevMan::romOf(Ref<BusNode> const& node, uint32_t generation)
{
    if (generation != m_cacheGeneration) {
        for (CachedRom& cached : m_cache)
            cached = CachedRom();
        m_cacheGeneration = generation;
    }
    CachedRom* free = nullptr;
    for (CachedRom& cached : m_cache) {
        if (cached.node.get() == node.get())
            return cached.rom;
        if (!cached.node && !free)
            free = &cached;
    }
    // A node that stays silent costs three reads and 3 * 1500 = 4500 ms of sleep, as the pause
    // follows the last try too.
    for (uint32_t i = 0; i < romTries; ++i) {
        Ref<ConfigRom> rom = m_bus->readRom(node);
        if (rom && rom->isValid()) {
            if (free)
                *free = CachedRom { node, rom };
            return rom;
        }
        // A node of an ended generation answers nothing more: the pass starts again.
        if (node->isInvalid())
            break;
        m_bus->sleep(romRetryMs);
    }
    return Ref<ConfigRom>();
}

bool DevMan::pass(uint32_t& generation)
{
    bool pending = false;
    generation = m_bus->currentGeneration(pending);
    if (pending)
        return false;
    uint32_t const count = m_bus->nodeCount();
    for (uint32_t r = 0; r < count; ++r) {
        // The table can change between nodeCount and nodeAt, hence the null check.
        Ref<BusNode> node = m_bus->nodeAt(r);
        if (!node || node->isLocal())
            continue;
        Ref<ConfigRom> rom = romOf(node, generation);
        // Without a ROM there is no GUID to match, so a device known from before stays unstamped
        // and is removed at the end of a completed pass.
        if (!rom)
            continue;
        Ref<FwNode> known;
        for (uint32_t i = 0; i < m_nodes->count() && !known; ++i) {
            Ref<FwNode> candidate = m_nodes->get(i);
            if (candidate->guidHi() == rom->guidHi() && candidate->guidLo() == rom->guidLo())
                known = candidate;
        }
        if (known) {
            known->reattach(node);
        } else {
            known = FwNode::create(*m_bus, node, rom);
            if (!known)
                continue;
            m_nodes->ins(m_nodes->count(), known);
        }
        // New devices need the stamp as well, or the removal loop below would drop them at once.
        known->setSeenGeneration(generation);
    }
    pending = false;
    // Devices may look absent just because the table was being rebuilt, so nothing is removed
    // unless the generation held throughout. Those added so far stay and are found by GUID next
    // time.
    if (m_bus->currentGeneration(pending) != generation || pending)
        return false;
    // Runs downwards so that del(i) does not move entries still to be visited: with three devices
    // i is 2, 1, 0.
    for (uint32_t i = m_nodes->count(); i-- > 0;) {
        Ref<FwNode> node = m_nodes->get(i);
        if (node->seenGeneration() == generation)
            continue;
        // The removed flags go up before the units stop, so a driver being stopped can already
        // tell that its device has left.
        node->markRemoved();
        node->shutdownUnits();
        m_nodes->del(i);
    }
    return true;
}

void DevMan::run()
{
    while (!Thd::cancelled()) {
        uint32_t generation = 0;
        if (!pass(generation)) {
            m_bus->sleep(restartMs);
            continue;
        }
        for (;;) {
            bool pending = false;
            // Polled every 100 ms, which also bounds how long a cancel goes unnoticed here.
            if (m_bus->currentGeneration(pending) != generation || pending || Thd::cancelled())
                break;
            m_bus->sleep(idleMs);
        }
    }
}

// Does nothing for a manager without a thread. Clearing m_thread makes a second call harmless; the
// device list is left as it is.
void DevMan::shutdown()
{
    if (!m_thread)
        return;
    m_thread->cancel();
    m_thread->wait();
    m_thread = Ref<Thd>();
}
