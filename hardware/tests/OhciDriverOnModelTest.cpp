// The FireWire driver's controller on the host's OHCI model, both in this
// process: bring-up, the first bus reset into nodes and gap count, remote ROM
// reads through the transmit and receive programs, and a bus reset from the bus
// (a node leaving) taken in by the controller loop. Polling mode: no line.
#include "drivers/firewire/BusNode.h"
#include "drivers/firewire/OhciController.h"
#include "drivers/firewire/OhciRegisters.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/ieee1394/OhciModel.h"
#include "hardware/tests/Ieee1394TestSupport.h"
#include "platform/ohci1394/Ieee1394.h"
#include "runtime/Debug.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace HostKernel;
using namespace Ieee1394Test;

namespace {

// The test kernel's physical addresses are the process's own.
class ProcessMemory : public DmaWindow {
public:
    bool read(uint32_t physical, void* buffer, uint32_t length) override
    {
        std::memcpy(buffer, reinterpret_cast<void const*>(uintptr_t(physical)), length);
        return physical != 0;
    }
    bool write(uint32_t physical, void const* buffer, uint32_t length) override
    {
        std::memcpy(reinterpret_cast<void*>(uintptr_t(physical)), buffer, length);
        return physical != 0;
    }
};

class NoLine : public InterruptOutput {
public:
    void setLevel(bool) override {}
};

class ModelRegisters : public OhciRegisters {
public:
    explicit ModelRegisters(OhciModel& model)
        : m_model(model)
    {
    }
    uint32_t read(uint32_t offset) override { return m_model.memoryRead(0, offset, 4); }
    void write(uint32_t offset, uint32_t value) override { m_model.memoryWrite(0, offset, 4, value); }

private:
    OhciModel& m_model;
};

}

TEST(OhciDriverOnModel, TheControllerFindsTheNodesAndReadsTheirRomsThroughTheModel)
{
    FakeKernel& kernel = FakeKernel::start();
    StdIO::stdOut(Debug::out());
    size_t const logStart = kernel.debugText().size();
    ProcessMemory memory;
    NoLine line;
    OhciModel model({ disk(), camera() });
    SequencerThread sequencer([&model] { model.sequencerStep(); });
    model.attach(ModelServices { memory, line, sequencer, nullptr });
    sequencer.start();

    Ref<OhciController> controller = OhciController::create(0, new ModelRegisters(model), Ref<IRQ>());
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->isUp());
    controller->serviceOnce();
    // A line of three with the host as root at one end: two hops, gap count 4.
    ASSERT_EQ(controller->nodeCount(), 3u);
    EXPECT_EQ(controller->localNode()->nodeId(), 0xFFC2);
    EXPECT_NE(kernel.debugText().find("Number of Hops = 2\r\ngap Count = 4", logStart), std::string::npos);
    EXPECT_EQ(model.bus().gapCount(), 4);
    EXPECT_EQ(controller->nodeById(0xFFC0)->speed(), uint32_t(Ieee1394::SpeedS100));
    EXPECT_EQ(controller->nodeById(0xFFC1)->speed(), uint32_t(Ieee1394::SpeedS400));

    // Another node reads this host's ROM: the bus info block from the registers,
    // the directories from the driver's page, each CRC as an outside tool has it.
    if (havePython()) {
        std::vector<uint32_t> local;
        for (uint32_t q = 0; q < 11; ++q) {
            Ieee1394Packet read;
            read.tcode = Ieee1394::TcodeReadQuadletRequest;
            read.offset = Ieee1394Node::romOffset + 4 * q;
            Ieee1394Answer const answer = model.bus().toHost(1, read);
            ASSERT_EQ(answer.ack, Ieee1394::AckPending);
            EXPECT_EQ(answer.response.rcode, Ieee1394::RcodeComplete);
            local.push_back(answer.response.quadlet);
        }
        EXPECT_EQ(local[0] >> 16, 0x0404u);
        EXPECT_EQ(long(local[0] & 0xFFFF), crc(std::vector<uint32_t>(local.begin() + 1, local.begin() + 5)));
        EXPECT_EQ(local[1], Ieee1394::BusName1394);
        EXPECT_EQ(local[5], 0x0004C5FFu);
        EXPECT_EQ(local[10], 0x0009A334u);
    }

    std::atomic<bool> stop { false };
    std::thread loop([&] {
        while (!stop)
            controller->serviceOnce();
    });
    // The disk's ROM, quadlet by quadlet and as one block, as the bus holds it.
    std::vector<uint32_t> const rom = model.bus().nodeAt(1)->rom();
    Ref<BusNode> diskNode = controller->nodeById(0xFFC1);
    for (uint32_t q = 0; q < rom.size(); ++q) {
        uint32_t quadlet = 0;
        ASSERT_TRUE(diskNode->readQuadlet(0xFFFF, 0xF0000400 + 4 * q, quadlet)) << q;
        EXPECT_EQ(Ieee1394::swapQuadlet(quadlet), rom[q]) << q;
    }
    std::vector<uint8_t> block(rom.size() * 4);
    ASSERT_TRUE(diskNode->readBlock(0xFFFF, 0xF0000400, block.data(), uint32_t(block.size())));
    for (uint32_t q = 0; q < rom.size(); ++q)
        EXPECT_EQ(busQuadletAt(&block[4 * q]), rom[q]) << q;
    // Outside the ROM and the node's memory: the address error fails the read.
    uint32_t quadlet = 0;
    EXPECT_FALSE(diskNode->readQuadlet(0x0000, 0x100, quadlet));

    // The camera leaves: the loop takes in the reset, the old nodes fail at once.
    bool pendingBefore = false;
    uint32_t const generation = controller->currentGeneration(pendingBefore);
    ASSERT_TRUE(model.bus().removeNode(cameraGuid));
    bool settled = false;
    for (int i = 0; i < 1000 && !settled; ++i) {
        bool pending = false;
        settled = controller->currentGeneration(pending) != generation && !pending && controller->nodeCount() == 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(settled);
    EXPECT_FALSE(diskNode->readQuadlet(0xFFFF, 0xF0000400, quadlet));
    Ref<BusNode> again = controller->nodeById(0xFFC0);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->readQuadlet(0xFFFF, 0xF000040C, quadlet));
    EXPECT_EQ(Ieee1394::swapQuadlet(quadlet), uint32_t(diskGuid >> 32));
    stop = true;
    loop.join();
    sequencer.stop();
    StdIO::stdOut(Ref<OutStrm>());
}
