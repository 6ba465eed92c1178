// The device manager's passes on a scripted bus: devices followed by GUID over
// bus resets, unit drivers made once, removal and return, a reset in the middle
// of a pass, ROMs that cannot be read.
#include "drivers/firewire/DevMan.h"
#include "drivers/firewire/tests/RomImage.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace RomImage;

namespace {

constexpr uint64_t diskGuid = 0x0001A30000005678ull;
constexpr uint64_t cameraGuid = 0x0008DC0000000042ull;
constexpr uint64_t otherDiskGuid = 0x0001A30000009999ull;

struct NoSender : Object, AsyncSender {
    uint32_t sendQuadletReadRequest(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return noCompletion; }
    uint32_t sendQuadletWriteRequest(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        return noCompletion;
    }
    uint32_t sendBlockReadRequest(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        return noCompletion;
    }
    uint32_t sendBlockWriteRequest(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override
    {
        return noCompletion;
    }
};

// Records what the device manager does to it.
class RecordingUnit : public UnitDriver {
public:
    RecordingUnit(uint32_t specId, uint32_t swVersion)
        : UnitDriver(specId, swVersion)
    {
    }
    void onReattach() override { ++reattached; }
    void stop() override { ++stopped; }
    uint32_t reattached = 0;
    uint32_t stopped = 0;
};

// A bus whose generation, nodes and ROMs the test sets.
class ScriptedBus : public DeviceBus {
public:
    uint32_t currentGeneration(bool& resetPending) override
    {
        ++generationReads;
        if (onGenerationRead)
            onGenerationRead(generationReads);
        resetPending = pending;
        return generation;
    }
    uint32_t nodeCount() override { return uint32_t(nodes.size()); }
    Ref<BusNode> nodeAt(uint32_t index) override { return index < nodes.size() ? nodes[index] : Ref<BusNode>(); }
    Ref<ConfigRom> readRom(Ref<BusNode> const& node) override
    {
        ++romReads[node->nodeId()];
        Source source(roms[node->nodeId()]);
        return ConfigRom::read(source);
    }
    Ref<UnitDriver> createUnitDriver(Ref<FwNode> const&, Ref<UnitDirectory> const& directory) override
    {
        Ref<RecordingUnit> unit = new RecordingUnit(directory->specId(), directory->swVersion());
        units.push_back(unit);
        return Ref<UnitDriver>(unit);
    }
    void sleep(uint32_t milliseconds) override { slept.push_back(milliseconds); }

    // A new generation with the host and these devices, ids counted from 0.
    void reset(std::vector<uint64_t> const& guids)
    {
        ++generation;
        for (Ref<BusNode> const& node : nodes)
            node->invalidate();
        nodes.clear();
        roms.clear();
        romReads.clear();
        uint32_t id = 0;
        for (uint64_t guid : guids) {
            uint16_t const nodeId = uint16_t(Ieee1394::LocalBusNodeBase | id++);
            nodes.push_back(BusNode::create(sender, nodeId, Ieee1394::SpeedS400, false, generation));
            roms[nodeId] = guid == cameraGuid ? build(guid, { cameraUnit() }) : build(guid, { sbp2Unit({ 0 }) });
        }
        nodes.push_back(
            BusNode::create(sender, Ieee1394::LocalBusNodeBase | id, Ieee1394::SpeedS400, true, generation));
    }

    Ref<NoSender> sender = new NoSender();
    uint32_t generation = 0;
    bool pending = false;
    uint32_t generationReads = 0;
    std::function<void(uint32_t)> onGenerationRead;
    std::vector<Ref<BusNode>> nodes;
    std::map<uint16_t, Quadlets> roms;
    std::map<uint16_t, uint32_t> romReads;
    std::vector<Ref<RecordingUnit>> units;
    std::vector<uint32_t> slept;
};

struct DeviceManager : ::testing::Test {
    FakeKernel& kernel = FakeKernel::start();
    ScriptedBus bus;
    Ref<DevMan> manager = DevMan::create(bus);

    bool pass()
    {
        uint32_t generation = 0;
        return manager->pass(generation);
    }
    Ref<FwNode> node(uint64_t guid)
    {
        for (uint32_t i = 0; i < manager->nodeCount(); ++i) {
            Ref<FwNode> n = manager->nodeAt(i);
            if (n->guidHi() == uint32_t(guid >> 32) && n->guidLo() == uint32_t(guid))
                return n;
        }
        return Ref<FwNode>();
    }
};

}

TEST_F(DeviceManager, FollowsDevicesByGuidOverBusResetsAndRemovesThoseThatLeave)
{
    ASSERT_TRUE(manager);
    bus.reset({ diskGuid, cameraGuid });
    ASSERT_TRUE(pass());
    ASSERT_EQ(manager->nodeCount(), 2u);
    Ref<FwNode> disk = node(diskGuid);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->unitCount(), 1u);
    EXPECT_EQ(bus.units.size(), 2u);
    EXPECT_EQ(disk->link().get(), bus.nodes[0].get());

    // Another generation, the devices in the other order: the same FwNodes on
    // the new BusNodes, no new unit drivers.
    bus.reset({ cameraGuid, diskGuid });
    ASSERT_TRUE(pass());
    EXPECT_EQ(manager->nodeCount(), 2u);
    EXPECT_EQ(node(diskGuid).get(), disk.get());
    EXPECT_EQ(disk->link().get(), bus.nodes[1].get());
    EXPECT_EQ(bus.units.size(), 2u);
    Ref<RecordingUnit> diskUnit = bus.units[0];
    EXPECT_EQ(diskUnit->reattached, 1u);

    // The disk leaves: its units are marked removed and stopped, the node goes.
    bus.reset({ cameraGuid });
    ASSERT_TRUE(pass());
    EXPECT_EQ(manager->nodeCount(), 1u);
    EXPECT_FALSE(node(diskGuid));
    EXPECT_TRUE(disk->isRemoved());
    EXPECT_TRUE(diskUnit->isRemoved());
    EXPECT_EQ(diskUnit->stopped, 1u);
    EXPECT_EQ(disk->unitCount(), 0u);

    // It comes back: a new FwNode with new unit drivers.
    bus.reset({ cameraGuid, diskGuid });
    ASSERT_TRUE(pass());
    Ref<FwNode> again = node(diskGuid);
    ASSERT_TRUE(again);
    EXPECT_NE(again.get(), disk.get());
    EXPECT_EQ(bus.units.size(), 3u);
    EXPECT_FALSE(again->unitAt(0)->isRemoved());
}

TEST_F(DeviceManager, ABusResetDuringAPassRemovesNothing)
{
    bus.reset({ diskGuid, cameraGuid });
    ASSERT_TRUE(pass());
    // The next generation lacks the camera, but a reset comes while it is read.
    bus.reset({ diskGuid });
    uint32_t const readsBefore = bus.generationReads;
    bus.onGenerationRead = [this, readsBefore](uint32_t reads) {
        if (reads == readsBefore + 2)
            bus.pending = true;
    };
    EXPECT_FALSE(pass());
    EXPECT_EQ(manager->nodeCount(), 2u);
    EXPECT_FALSE(node(cameraGuid)->isRemoved());
    // Once the bus has settled the camera counts as gone.
    bus.onGenerationRead = nullptr;
    bus.pending = false;
    bus.reset({ diskGuid });
    EXPECT_TRUE(pass());
    EXPECT_EQ(manager->nodeCount(), 1u);
}

TEST_F(DeviceManager, AnUnreadableRomIsTriedThreeTimesAndItsDeviceCountsAsGone)
{
    bus.reset({ diskGuid, cameraGuid });
    ASSERT_TRUE(pass());
    bus.reset({ diskGuid, cameraGuid });
    // The camera's ROM now ends inside its bus info block.
    bus.roms[bus.nodes[1]->nodeId()].resize(3);
    ASSERT_TRUE(pass());
    EXPECT_EQ(bus.romReads[bus.nodes[1]->nodeId()], DevMan::romTries);
    EXPECT_EQ(bus.slept, std::vector<uint32_t>(DevMan::romTries, DevMan::romRetryMs));
    EXPECT_FALSE(node(cameraGuid));
    EXPECT_TRUE(node(diskGuid));
    // A valid ROM is read once per generation.
    EXPECT_EQ(bus.romReads[bus.nodes[0]->nodeId()], 1u);
}

TEST_F(DeviceManager, TwoMinimalRomsAreTakenForOneDevice)
{
    bus.reset({ diskGuid, otherDiskGuid });
    for (Ref<BusNode> const& n : bus.nodes)
        bus.roms[n->nodeId()] = Quadlets { 1u << Ieee1394::RomInfoLengthShift | 0x0001A3 };
    ASSERT_TRUE(pass());
    ASSERT_EQ(manager->nodeCount(), 1u);
    EXPECT_EQ(manager->nodeAt(0)->unitCount(), 0u);
}
