// The FireWire service's device manager and SBP-2 disks on the host's OHCI
// model, in this process: a small SBP-2 target node of the test's own (login,
// INQUIRY, READ CAPACITY, READ and WRITE with page tables, its disks in memory)
// fetches ORBs and moves data through the model's physical requests and writes
// its status blocks to the driver's status FIFO; and the host's SBP-2 model
// without its SCSI bus, for logins. Polling mode: no line.
#include "drivers/firewire/DevMan.h"
#include "drivers/firewire/OhciController.h"
#include "drivers/firewire/OhciRegisters.h"
#include "drivers/firewire/Sbp2Disk.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/ieee1394/OhciModel.h"
#include "hardware/ieee1394/Sbp2Model.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Sbp2.h"
#include "runtime/Debug.h"
#include "runtime/PMem.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"
#include "runtime/textio/StdIO.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <thread>

using namespace HostKernel;

namespace {

constexpr uint32_t blockBytes = 512;
constexpr uint32_t managementQuadlets = 0x8000;
constexpr uint64_t managementOffset = 0xFFFFF0000000ull + 4 * managementQuadlets;
constexpr uint64_t agentBase = 0xFFFFF0030000ull; // one 0x100 range per LUN
constexpr uint32_t agentSpacing = 0x100;
constexpr uint32_t chunkBytes = 2048;
constexpr uint64_t diskGuid = 0x0001A30000005678ull;
constexpr uint64_t cameraGuid = 0x0008DC0000000042ull;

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

std::vector<uint8_t> pattern(uint32_t blocks, uint32_t seed)
{
    std::vector<uint8_t> bytes(size_t(blocks) * blockBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + seed * 31 + (i >> 9));
    return bytes;
}

Ieee1394NodeSetup sbp2Setup(uint64_t guid, uint32_t luns)
{
    Ieee1394NodeSetup setup;
    setup.guid = guid;
    setup.vendorId = uint32_t(guid >> 40);
    Ieee1394Unit unit { Sbp2::UnitSpecId,
                        Sbp2::UnitSwVersion,
                        { 0x38000000 | Sbp2::CommandSetSpecId, 0x39000000 | Sbp2::CommandSetScsi,
                          0x54000000 | managementQuadlets } };
    for (uint32_t l = 0; l < luns; ++l)
        unit.entries.push_back(0x14000000 | l);
    setup.units.push_back(unit);
    return setup;
}

// An SBP-2 target with disks of blockBytes blocks in memory, one per LUN. Its
// agents' work runs on its own thread; requests only queue it.
class TestSbp2Node : public Ieee1394Node {
public:
    TestSbp2Node(uint64_t guid, uint32_t luns, uint32_t blocks)
        : Ieee1394Node(sbp2Setup(guid, luns))
    {
        for (uint32_t l = 0; l < luns && l < maxLuns; ++l)
            disks.push_back(pattern(blocks, l + 1));
        m_worker = std::thread([this] { work(); });
    }
    ~TestSbp2Node() override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }
    void setBus(Ieee1394Bus* bus) { m_bus = bus; }

    Ieee1394Answer answer(Ieee1394Packet const& request) override
    {
        Ieee1394Answer result;
        result.ack = Ieee1394::AckComplete;
        if (request.offset < csrSpace)
            ++strayRequests;
        if (request.tcode == Ieee1394::TcodeWriteBlockRequest && request.offset == managementOffset
            && request.data.size() == 8) {
            queue({ true, 0, orbAddress(request.data) });
            return result;
        }
        if (request.offset >= agentBase && request.offset < agentBase + agentSpacing * disks.size()) {
            uint32_t const lun = uint32_t((request.offset - agentBase) / agentSpacing);
            uint64_t const reg = (request.offset - agentBase) % agentSpacing;
            if (request.tcode == Ieee1394::TcodeWriteBlockRequest && reg == Sbp2::OrbPointer
                && request.data.size() == 8) {
                queue({ false, lun, orbAddress(request.data) });
                return result;
            }
            if (request.tcode == Ieee1394::TcodeReadQuadletRequest && reg == Sbp2::AgentState) {
                result.ack = Ieee1394::AckPending;
                result.hasResponse = true;
                result.response.tcode = Ieee1394::TcodeReadQuadletResponse;
                result.response.tLabel = request.tLabel;
                result.response.source = request.destination;
                result.response.destination = request.source;
                return result;
            }
            if (request.tcode == Ieee1394::TcodeWriteQuadletRequest && reg == Sbp2::AgentReset) {
                ++agentResets;
                m_dead = false;
                return result;
            }
        }
        return Ieee1394Node::answer(request);
    }

    // The next READ is answered with this status block: quadlet 0's response,
    // dead bit and sbp_status, then the command set status. A dead agent drops
    // every ORB until AGENT_RESET or a login.
    void failNextRead(uint32_t first, std::vector<uint8_t> const& commandSet)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_failRead = true;
        m_failFirst = first;
        m_failCommandSet = commandSet;
    }

    static constexpr uint32_t maxLuns = 4;
    std::vector<std::vector<uint8_t>> disks;
    std::atomic<bool> refuseLogin { false };
    std::atomic<bool> resetDuringRead { false };
    std::atomic<bool> resetEveryRead { false };
    // The next READ's status block comes first from this PHY, GOOD, then from
    // this node with the data a moment later.
    std::atomic<int> impostorPhy { -1 };
    std::atomic<uint32_t> strayRequests { 0 }; // below the CSR space: no agent of ours is there
    std::atomic<uint32_t> logins { 0 };
    std::atomic<uint32_t> reads { 0 };
    std::atomic<uint32_t> largestDirectBytes { 0 }; // data_size of ORBs without a page table
    std::atomic<uint32_t> largestTable { 0 }; // entries
    std::atomic<uint32_t> largestTransfer { 0 }; // bytes of one READ or WRITE
    std::atomic<uint32_t> agentResets { 0 };
    std::atomic<uint32_t> droppedWhileDead { 0 };

private:
    struct Work {
        bool management;
        uint32_t lun;
        uint64_t orb;
    };

    static constexpr uint64_t csrSpace = 0xFFFFF0000000ull;
    static constexpr uint8_t ownPhy = 0xFF;

    static uint64_t orbAddress(std::vector<uint8_t> const& pointer)
    {
        return uint64_t(busQuadletAt(&pointer[0]) & 0xFFFF) << 32 | busQuadletAt(&pointer[4]);
    }

    void queue(Work const& work)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_work.push_back(work);
        }
        m_wake.notify_all();
    }

    uint8_t myPhy()
    {
        for (uint8_t phy = 0; phy < Ieee1394::MaxNodes; ++phy) {
            std::shared_ptr<Ieee1394Node> node = m_bus->nodeAt(phy);
            if (!node)
                break;
            if (node.get() == this)
                return phy;
        }
        return 0xFF;
    }

    bool hostRead(uint64_t offset, uint8_t* out, uint32_t length)
    {
        for (uint32_t done = 0; done < length;) {
            uint32_t const piece = std::min(chunkBytes, length - done);
            Ieee1394Packet request;
            request.tcode = Ieee1394::TcodeReadBlockRequest;
            request.offset = offset + done;
            request.dataLength = uint16_t(piece);
            Ieee1394Answer const answer = m_bus->toHost(myPhy(), request);
            if (!answer.hasResponse || answer.response.rcode != Ieee1394::RcodeComplete
                || answer.response.data.size() != piece)
                return false;
            std::memcpy(out + done, answer.response.data.data(), piece);
            done += piece;
        }
        return true;
    }

    bool hostWrite(uint64_t offset, uint8_t const* data, uint32_t length, uint8_t from = ownPhy)
    {
        for (uint32_t done = 0; done < length;) {
            uint32_t const piece = std::min(chunkBytes, length - done);
            Ieee1394Packet request;
            request.tcode = Ieee1394::TcodeWriteBlockRequest;
            request.offset = offset + done;
            request.dataLength = uint16_t(piece);
            request.data.assign(data + done, data + done + piece);
            Ieee1394Answer const answer = m_bus->toHost(from == ownPhy ? myPhy() : from, request);
            if (answer.ack != Ieee1394::AckComplete && answer.ack != Ieee1394::AckPending)
                return false;
            done += piece;
        }
        return true;
    }

    void status(uint64_t fifo, uint64_t orb, uint32_t sbpStatus,
                std::vector<uint8_t> const& commandSet = std::vector<uint8_t>(), uint32_t first = 0,
                uint8_t from = ownPhy)
    {
        std::vector<uint8_t> block(Sbp2::StatusBlockHeaderBytes);
        block.insert(block.end(), commandSet.begin(), commandSet.end());
        uint32_t const quadlets = uint32_t(block.size() / 4);
        putBusQuadlet(&block[0],
                      first | 1u << Sbp2::StatusSourceShift | (quadlets - 1) << Sbp2::StatusLengthShift
                          | sbpStatus << Sbp2::StatusSbpShift | uint32_t(orb >> 32));
        putBusQuadlet(&block[4], uint32_t(orb));
        hostWrite(fifo, block.data(), uint32_t(block.size()), from);
    }

    void work()
    {
        for (;;) {
            Work next;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait(hold, [this] { return m_stop || !m_work.empty(); });
                if (m_stop)
                    return;
                next = m_work.front();
                m_work.pop_front();
            }
            uint8_t orb[Sbp2::OrbBytes];
            if (!hostRead(next.orb, orb, sizeof orb))
                continue;
            uint32_t q[Sbp2::OrbQuadlets];
            for (uint32_t i = 0; i < Sbp2::OrbQuadlets; ++i)
                q[i] = busQuadletAt(orb + 4 * i);
            if (next.management)
                login(next.orb, q);
            else
                command(next.lun, next.orb, q, orb + 4 * Sbp2::CmdCommandBlock);
        }
    }

    void login(uint64_t orb, uint32_t const* q)
    {
        ++logins;
        m_dead = false;
        uint32_t const lun = q[Sbp2::MgmtFunction] & Sbp2::ManagementIdMask;
        uint64_t const fifo = uint64_t(q[Sbp2::MgmtStatusFifoHigh] & 0xFFFF) << 32 | q[Sbp2::MgmtStatusFifoLow];
        if (refuseLogin || lun >= disks.size()) {
            status(fifo, orb, Sbp2::SbpAccessDenied);
            return;
        }
        m_fifo[lun] = fifo;
        uint8_t response[Sbp2::LoginResponseBytes] = {};
        uint64_t const agent = agentBase + agentSpacing * lun;
        putBusQuadlet(response, Sbp2::LoginResponseBytes << Sbp2::LoginResponseLengthShift | 1);
        putBusQuadlet(response + 4, uint32_t(agent >> 32));
        putBusQuadlet(response + 8, uint32_t(agent));
        hostWrite(uint64_t(q[Sbp2::MgmtResponseHigh] & 0xFFFF) << 32 | q[Sbp2::MgmtResponseLow], response,
                  sizeof response);
        status(fifo, orb, Sbp2::SbpNoInfo);
    }

    // The data's segments: the ORB's buffer, or its page table's entries.
    bool segments(uint32_t const* q, std::vector<std::pair<uint64_t, uint32_t>>& out, uint32_t& total)
    {
        uint32_t const flags = q[Sbp2::CmdFlags];
        uint32_t const size = flags & Sbp2::CmdDataSizeMask;
        total = 0;
        if (!(flags & Sbp2::CmdPageTablePresent)) {
            largestDirectBytes = std::max(largestDirectBytes.load(), size);
            out.push_back({ q[Sbp2::CmdDataLow], size });
            total = size;
            return true;
        }
        largestTable = std::max(largestTable.load(), size);
        std::vector<uint8_t> table(size_t(size) * Sbp2::PageTableEntryBytes);
        if (!hostRead(q[Sbp2::CmdDataLow], table.data(), uint32_t(table.size())))
            return false;
        for (uint32_t e = 0; e < size; ++e) {
            uint32_t const length = busQuadletAt(&table[8 * e]) >> Sbp2::SegmentLengthShift;
            out.push_back({ busQuadletAt(&table[8 * e + 4]), length });
            total += length;
        }
        return true;
    }

    void command(uint32_t lun, uint64_t orb, uint32_t const* q, uint8_t const* cdb)
    {
        if (m_dead) {
            ++droppedWhileDead;
            return;
        }
        std::vector<uint8_t>& disk = disks[lun];
        std::vector<uint8_t> data;
        bool toHost = true;
        uint32_t lba = uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
        uint32_t count = uint32_t(cdb[7]) << 8 | cdb[8];
        switch (cdb[0]) {
        case 0x12: // INQUIRY
            data.assign(36, ' ');
            data[0] = 0;
            data[4] = 31;
            std::memcpy(&data[8], "KORVTEST", 8);
            std::memcpy(&data[16], "SBP2 DISK       ", 16);
            std::memcpy(&data[32], "1.0 ", 4);
            break;
        case 0x25: { // READ CAPACITY
            data.resize(8);
            putBusQuadlet(&data[0], uint32_t(disk.size() / blockBytes - 1));
            putBusQuadlet(&data[4], blockBytes);
            break;
        }
        case 0x28: // READ(10)
            ++reads;
            if (resetDuringRead.exchange(false) || resetEveryRead) {
                // The bus resets in the middle: the command is dropped, no status.
                m_bus->reset();
                return;
            }
            {
                std::unique_lock<std::mutex> hold(m_lock);
                if (m_failRead) {
                    m_failRead = false;
                    m_dead = (m_failFirst & Sbp2::StatusDead) != 0;
                    uint32_t const first = m_failFirst;
                    std::vector<uint8_t> const commandSet = m_failCommandSet;
                    hold.unlock();
                    return status(m_fifo[lun], orb, 0, commandSet, first);
                }
            }
            if (int const impostor = impostorPhy.exchange(-1); impostor >= 0) {
                status(m_fifo[lun], orb, Sbp2::SbpNoInfo, {}, 0, uint8_t(impostor));
                std::this_thread::sleep_for(std::chrono::milliseconds(impostorLeadMs));
            }
            if (size_t(lba + count) * blockBytes > disk.size())
                return status(m_fifo[lun], orb, Sbp2::SbpUnspecifiedError);
            data.assign(disk.begin() + long(lba) * blockBytes, disk.begin() + long(lba + count) * blockBytes);
            break;
        case 0x2A: // WRITE(10)
            toHost = false;
            data.resize(size_t(count) * blockBytes);
            break;
        default:
            return status(m_fifo[lun], orb, Sbp2::SbpUnspecifiedError);
        }
        std::vector<std::pair<uint64_t, uint32_t>> list;
        uint32_t total = 0;
        if (!segments(q, list, total))
            return;
        if (cdb[0] == 0x28 || cdb[0] == 0x2A)
            largestTransfer = std::max(largestTransfer.load(), total);
        size_t done = 0;
        for (auto const& segment : list) {
            uint32_t const length = uint32_t(std::min<size_t>(segment.second, data.size() - done));
            if (toHost ? !hostWrite(segment.first, &data[done], length) : !hostRead(segment.first, &data[done], length))
                return;
            done += length;
        }
        if (!toHost) {
            if (size_t(lba + count) * blockBytes > disk.size())
                return status(m_fifo[lun], orb, Sbp2::SbpUnspecifiedError);
            std::copy(data.begin(), data.end(), disk.begin() + long(lba) * blockBytes);
        }
        status(m_fifo[lun], orb, Sbp2::SbpNoInfo);
    }

    static constexpr uint32_t impostorLeadMs = 200;

    Ieee1394Bus* m_bus = nullptr;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Work> m_work;
    bool m_stop = false;
    uint64_t m_fifo[maxLuns] = {}; // the status FIFO of each LUN's login
    std::atomic<bool> m_dead { false };
    bool m_failRead = false;
    uint32_t m_failFirst = 0;
    std::vector<uint8_t> m_failCommandSet;
    std::thread m_worker;
};

Ieee1394NodeSetup camera()
{
    Ieee1394NodeSetup setup;
    setup.guid = cameraGuid;
    setup.vendorId = 0x0008DC;
    setup.units.push_back({ 0x00A02D, 0x000100, {} });
    return setup;
}

// The model, the controller with its loop, and the device manager.
struct Sbp2OnModel : ::testing::Test {
    FakeKernel& kernel = FakeKernel::start();
    PortKernel ports { kernel }; // disks are published on it
    ProcessMemory memory;
    NoLine line;
    OhciModel model { std::vector<Ieee1394NodeSetup>() };
    SequencerThread sequencer { [this] { model.sequencerStep(); } };
    Ref<OhciController> controller;
    std::atomic<bool> stop { false };
    std::thread loop;
    Ref<DevMan> devices;

    void SetUp() override
    {
        kernel.answerTicksFromClock(); // the driver's deadlines
        StdIO::stdOut(Debug::out());
        model.attach(ModelServices { memory, line, sequencer, nullptr });
        sequencer.start();
        controller = OhciController::create(0, new ModelRegisters(model), Ref<IRQ>());
        ASSERT_TRUE(controller);
        controller->serviceOnce();
        loop = std::thread([this] {
            while (!stop)
                controller->serviceOnce();
        });
    }
    void TearDown() override
    {
        if (devices)
            devices->shutdown();
        for (Ref<Sbp2Disk> const& disk : allDisks())
            waitFor([&] { return disk->startDone(); });
        devices = Ref<DevMan>();
        stop = true;
        if (loop.joinable())
            loop.join();
        sequencer.stop();
        StdIO::stdOut(Ref<OutStrm>());
    }

    std::shared_ptr<TestSbp2Node> add(uint64_t guid, uint32_t luns, uint32_t blocks)
    {
        auto node = std::make_shared<TestSbp2Node>(guid, luns, blocks);
        node->setBus(&model.bus());
        model.bus().addNode(node);
        return node;
    }

    bool waitFor(std::function<bool()> const& done)
    {
        for (int i = 0; i < 6000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::vector<Ref<Sbp2Disk>> allDisks()
    {
        std::vector<Ref<Sbp2Disk>> disks;
        for (uint32_t n = 0; devices && n < devices->nodeCount(); ++n) {
            Ref<FwNode> node = devices->nodeAt(n);
            for (uint32_t u = 0; u < node->unitCount(); ++u) {
                if (SbpUnit* unit = dynamic_cast<SbpUnit*>(node->unitAt(u).get())) {
                    for (uint32_t d = 0; d < unit->diskCount(); ++d)
                        disks.push_back(unit->diskAt(d));
                }
            }
        }
        return disks;
    }

    // The one disk of the nodes added, once it is up; empty otherwise.
    Ref<Sbp2Disk> oneReadyDisk()
    {
        devices = DevMan::create(controller);
        std::vector<Ref<Sbp2Disk>> disks = startedDisks(1);
        return disks.size() == 1 && disks[0]->isReady() ? disks[0] : Ref<Sbp2Disk>();
    }

    // The disks once every one has finished its start.
    std::vector<Ref<Sbp2Disk>> startedDisks(size_t wanted)
    {
        waitFor([&] { return allDisks().size() >= wanted; });
        std::vector<Ref<Sbp2Disk>> disks = allDisks();
        for (Ref<Sbp2Disk> const& disk : disks)
            waitFor([&] { return disk->startDone(); });
        return disks;
    }
};

}

TEST_F(Sbp2OnModel, ThreeLogicalUnitsBecomeThreeDisksAndACameraNone)
{
    model.bus().addNode(std::make_shared<Ieee1394Node>(camera()));
    auto node = add(diskGuid, 3, 64);
    devices = DevMan::create(controller);
    std::vector<Ref<Sbp2Disk>> disks = startedDisks(3);
    ASSERT_TRUE(waitFor([&] { return devices->nodeCount() == 2; }));
    ASSERT_EQ(disks.size(), 3u);
    std::vector<uint8_t> block(blockBytes);
    for (uint32_t l = 0; l < 3; ++l) {
        SCOPED_TRACE(l);
        EXPECT_TRUE(disks[l]->isReady());
        EXPECT_EQ(disks[l]->blockCount(), 64u);
        EXPECT_EQ(disks[l]->blockSize(), blockBytes);
        ASSERT_TRUE(disks[l]->info(6));
        EXPECT_TRUE(disks[l]->info(6)->equals("KORVTEST"));
        EXPECT_TRUE(disks[l]->info(4)->equals("SBP2 DISK"));
        ASSERT_EQ(disks[l]->read(5, 1, block.data()), 1u);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), node->disks[l].begin() + 5 * blockBytes));
    }
    EXPECT_NE(disks[0]->diskNumber(), disks[1]->diskNumber());
}

TEST_F(Sbp2OnModel, ARefusedLoginIsTriedThreeTimesAndPublishesNoDisk)
{
    auto node = add(diskGuid, 1, 64);
    node->refuseLogin = true;
    devices = DevMan::create(controller);
    std::vector<Ref<Sbp2Disk>> disks = startedDisks(1);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(node->logins.load(), Sbp2Disk::loginTries);
    EXPECT_FALSE(disks[0]->isPublished());
    EXPECT_FALSE(disks[0]->isReady());
    EXPECT_EQ(disks[0]->blockCount(), 0u);
    EXPECT_EQ(disks[0]->blockSize(), 0u);
    std::vector<uint8_t> block(blockBytes);
    EXPECT_EQ(disks[0]->read(0, 1, block.data()), 0u);
    EXPECT_EQ(node->strayRequests.load(), 0u);
}

// After a bus reset the login is gone: a refused new one fails the read, and no
// agent of the lost login is reset, nor anything written outside the unit's CSRs.
TEST_F(Sbp2OnModel, ARefusedLoginAfterABusResetFailsTheReadWithoutTouchingAnAgent)
{
    auto node = add(diskGuid, 1, 64);
    Ref<Sbp2Disk> disk = oneReadyDisk();
    ASSERT_TRUE(disk);
    uint32_t const resetsBefore = node->agentResets;
    uint32_t const loginsBefore = node->logins;
    node->refuseLogin = true;
    node->resetDuringRead = true;
    std::vector<uint8_t> block(blockBytes);
    EXPECT_EQ(disk->read(9, 1, block.data()), 0u);
    EXPECT_GT(node->logins.load(), loginsBefore);
    EXPECT_EQ(node->agentResets.load(), resetsBefore);
    EXPECT_EQ(node->strayRequests.load(), 0u);
}

TEST_F(Sbp2OnModel, ABusThatResetsOnEveryReadFailsItAndTheDiskWorksOnceItSettles)
{
    auto node = add(diskGuid, 1, 64);
    Ref<Sbp2Disk> disk = oneReadyDisk();
    ASSERT_TRUE(disk);
    node->resetEveryRead = true;
    std::vector<uint8_t> block(blockBytes);
    std::atomic<bool> ended { false };
    uint32_t moved = 0xFFFFFFFF;
    std::thread reader([&] {
        moved = disk->read(9, 1, block.data());
        ended = true;
    });
    bool const gaveUp = waitFor([&] { return ended.load(); });
    node->resetEveryRead = false; // a read that never gives up ends now, and the thread can be joined
    reader.join();
    EXPECT_TRUE(gaveUp) << "the read went on while the bus kept resetting";
    EXPECT_EQ(moved, 0u);
    EXPECT_GE(node->reads.load(), 2u);
    ASSERT_EQ(disk->read(9, 1, block.data()), 1u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), node->disks[0].begin() + 9 * blockBytes));
}

// A status block for the disk's ORB written by another node is not the unit's
// answer: the read waits for the unit's own status and its data.
TEST_F(Sbp2OnModel, AStatusBlockFromAnotherNodeIsIgnored)
{
    auto other = std::make_shared<Ieee1394Node>(camera());
    model.bus().addNode(other);
    auto node = add(diskGuid, 1, 64);
    Ref<Sbp2Disk> disk = oneReadyDisk();
    ASSERT_TRUE(disk);
    uint8_t otherPhy = 0;
    ASSERT_TRUE(model.bus().phyIdOf(other.get(), otherPhy));
    std::vector<uint8_t> block(blockBytes);
    ASSERT_EQ(disk->read(3, 1, block.data()), 1u); // block 3 stays in the bounce buffer
    node->impostorPhy = otherPhy;
    ASSERT_EQ(disk->read(4, 1, block.data()), 1u);
    EXPECT_EQ(node->impostorPhy.load(), -1);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), node->disks[0].begin() + 4 * blockBytes));
}

TEST_F(Sbp2OnModel, AFailedReadIsAnErrorAndADeadAgentIsResetBeforeTheNextOrb)
{
    auto node = add(diskGuid, 1, 64);
    devices = DevMan::create(controller);
    std::vector<Ref<Sbp2Disk>> disks = startedDisks(1);
    ASSERT_EQ(disks.size(), 1u);
    ASSERT_TRUE(disks[0]->isReady());
    EXPECT_TRUE(disks[0]->isPublished());
    // CHECK CONDITION with sense: medium error, unrecovered read error.
    std::vector<uint8_t> checkCondition(Sbp2::ScsiStatusBytes - Sbp2::StatusBlockHeaderBytes);
    checkCondition[0] = 0x02;
    checkCondition[1] = 0x03;
    checkCondition[2] = 0x11;
    struct Case {
        char const* name;
        uint32_t first;
        std::vector<uint8_t> commandSet;
    };
    Case const cases[] = {
        { "CHECK CONDITION, agent dead", Sbp2::StatusDead, checkCondition },
        { "CHECK CONDITION, agent alive", 0, { 0x02, 0, 0, 0 } },
        { "transport failure: ORB, missing ack",
          Sbp2::RespTransportFailure << Sbp2::StatusResponseShift | Sbp2::StatusDead,
          {} },
    };
    std::vector<uint8_t> block(blockBytes);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t const resetsBefore = node->agentResets;
        node->failNextRead(c.first, c.commandSet);
        EXPECT_EQ(disks[0]->read(7, 1, block.data()), 0u);
        if (c.first & Sbp2::StatusDead) {
            EXPECT_GT(node->agentResets.load(), resetsBefore);
        }
        ASSERT_EQ(disks[0]->read(7, 1, block.data()), 1u);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), node->disks[0].begin() + 7 * blockBytes));
    }
    EXPECT_EQ(node->droppedWhileDead.load(), 0u);
}

TEST_F(Sbp2OnModel, PlainTransfersGoIn64KiBAndSharedOnesInPageTablesOfAtMost512Entries)
{
    uint32_t const blocks = 6000; // 3 MB: more than one page table holds
    auto node = add(diskGuid, 1, blocks);
    devices = DevMan::create(controller);
    std::vector<Ref<Sbp2Disk>> disks = startedDisks(1);
    ASSERT_EQ(disks.size(), 1u);
    Ref<Sbp2Disk> disk = disks[0];
    ASSERT_TRUE(disk->isReady());
    ASSERT_EQ(disk->maxTransfer(), 256u);

    // 256 blocks of 512 bytes through the 64 KiB bounce buffer.
    std::vector<uint8_t> buffer(256 * blockBytes);
    ASSERT_EQ(disk->read(100, 256, buffer.data()), 256u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), node->disks[0].begin() + 100 * blockBytes));
    EXPECT_LE(node->largestTransfer.load(), Sbp2Disk::bounceBytes);
    std::vector<uint8_t> const written = pattern(256, 9);
    ASSERT_EQ(disk->write(1000, 256, written.data()), 256u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), node->disks[0].begin() + 1000 * blockBytes));
    EXPECT_LE(node->largestTransfer.load(), Sbp2Disk::bounceBytes);

    // The whole disk through shared memory: no page table beyond its page.
    Ref<PMem> shared = PMem::create(blocks * blockBytes, true, 4096);
    ASSERT_TRUE(shared);
    ASSERT_TRUE(disk->attachShared(shared));
    ASSERT_EQ(disk->readShared(0, blocks, 0), blocks);
    EXPECT_EQ(std::memcmp(shared->address(0), node->disks[0].data(), node->disks[0].size()), 0);
    EXPECT_GT(node->largestTable.load(), 0u);
    EXPECT_LE(node->largestTable.load(), Sbp2::PageTableMaxEntries);
    // A request the attached memory cannot hold is refused.
    EXPECT_EQ(disk->readShared(0, blocks, blockBytes), 0u);
}

TEST_F(Sbp2OnModel, ABusResetDuringAReadRetriesItAfterANewLogin)
{
    auto node = add(diskGuid, 1, 512);
    devices = DevMan::create(controller);
    std::vector<Ref<Sbp2Disk>> disks = startedDisks(1);
    ASSERT_EQ(disks.size(), 1u);
    ASSERT_TRUE(disks[0]->isReady());
    uint32_t const loginsBefore = node->logins;
    node->resetDuringRead = true;
    std::vector<uint8_t> buffer(64 * blockBytes);
    ASSERT_EQ(disks[0]->read(200, 64, buffer.data()), 64u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), node->disks[0].begin() + 200 * blockBytes));
    EXPECT_GT(node->logins.load(), loginsBefore);
    EXPECT_GE(node->reads.load(), 2u);
}

TEST_F(Sbp2OnModel, AnUnpluggedDiskIsWithdrawnAndComesBackAsANewOne)
{
    add(diskGuid, 1, 64);
    devices = DevMan::create(controller);
    std::vector<Ref<Sbp2Disk>> first = startedDisks(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0]->isReady());
    Ref<FwNode> device = devices->nodeAt(0);

    ASSERT_TRUE(model.bus().removeNode(diskGuid));
    ASSERT_TRUE(waitFor([&] { return devices->nodeCount() == 0; }));
    EXPECT_TRUE(device->isRemoved());
    std::vector<uint8_t> block(blockBytes);
    EXPECT_EQ(first[0]->read(0, 1, block.data()), 0u);

    auto again = add(diskGuid, 1, 64);
    std::vector<Ref<Sbp2Disk>> second = startedDisks(1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].get(), first[0].get());
    EXPECT_NE(devices->nodeAt(0).get(), device.get());
    ASSERT_EQ(second[0]->read(3, 1, block.data()), 1u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), again->disks[0].begin() + 3 * blockBytes));
}

// The host's SBP-2 model, its disks without a SCSI bus: only logins succeed.
TEST_F(Sbp2OnModel, OnTheSbp2ModelARefusedLoginIsTriedThreeTimes)
{
    Sbp2NodeSetup setup;
    setup.guid = diskGuid;
    setup.vendorId = 0x0001A3;
    setup.luns.push_back({ 0, 0 });
    setup.refuseLogin = true;
    model.bus().addNode(std::make_shared<Sbp2Node>(setup));
    size_t const logStart = kernel.debugText().size();
    devices = DevMan::create(controller);
    std::vector<Ref<Sbp2Disk>> disks = startedDisks(1);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_FALSE(disks[0]->isPublished());
    EXPECT_FALSE(disks[0]->isReady());
    EXPECT_EQ(disks[0]->blockCount(), 0u);
    std::string const log = kernel.debugText().substr(logStart);
    size_t failures = 0;
    for (size_t at = log.find("sbp2: LOGIN failed"); at != std::string::npos;
         at = log.find("sbp2: LOGIN failed", at + 1))
        ++failures;
    EXPECT_EQ(failures, size_t(Sbp2Disk::loginTries));
}

TEST_F(Sbp2OnModel, OnTheSbp2ModelThreeLogicalUnitsLogInThreeDisks)
{
    Sbp2NodeSetup setup;
    setup.guid = diskGuid;
    setup.vendorId = 0x0001A3;
    for (uint16_t l = 0; l < 3; ++l)
        setup.luns.push_back({ l, uint8_t(l) });
    auto node = std::make_shared<Sbp2Node>(setup);
    model.bus().addNode(node);
    devices = DevMan::create(controller);
    ASSERT_TRUE(waitFor([&] { return allDisks().size() == 3; }));
    ASSERT_TRUE(waitFor([&] { return node->logins().size() == 3; }));
    std::vector<uint16_t> luns;
    for (Sbp2Node::LoginView const& login : node->logins())
        luns.push_back(login.lun);
    std::sort(luns.begin(), luns.end());
    EXPECT_EQ(luns, (std::vector<uint16_t> { 0, 1, 2 }));
}
