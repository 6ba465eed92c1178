/*
 * Drives an OhciController through a register file held in memory and checks what it writes, which
 * packets it sends and where it delivers those that arrive. A register write that starts a
 * transmit context runs its descriptor block at once: the packet goes to a hook that returns the
 * ack and may store a response in the receive ring before the write returns. Bus resets are played
 * through the self-ID buffer and the event bits. The controller has to be created first, because
 * it supplies the buffer addresses; serviceOnce, called by a test or repeated on a thread, then
 * takes the events. With an interrupt line, the controller's interrupt thread waits in Line for
 * them.
 */
#include "drivers/firewire/OhciController.h"

#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Ohci.h"
#include "runtime/Debug.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ohci;
using namespace Ieee1394;

namespace {

// Physical addresses of the fake kernel's memory are its addresses.
template <class T> T* at(uint32_t physical)
{
    // Descriptors and registers carry 32-bit addresses, so memory reached this way has to lie
    // below 4 GiB in the test process.
    return reinterpret_cast<T*>(uintptr_t(physical));
}

// A controller's register file that runs the transmit programs it is given (each
// packet goes to onPacket, which answers its ack) and stores packets into the
// receive contexts' buffers as a controller does.
struct FakeOhci : OhciRegisters {
    // Header holds the quadlets that follow the block's first descriptor. Data stays empty unless
    // the block has a third descriptor. Response tells the two transmit contexts apart.
    struct Sent {
        std::vector<uint32_t> header;
        std::vector<uint8_t> data;
        bool response;
    };
    // Recursive because the hooks run with it held: a write can reach transmit, then onPacket,
    // then receive, which locks again on the same thread.
    std::recursive_mutex lock;
    // Holds the last value written to a register that has no state of its own. A set register
    // found here shows the last write, not the bits gathered so far.
    uint32_t regs[RegisterWindowBytes / 4] = {};
    uint32_t phy[PhyRegisterCount] = {};
    std::vector<uint32_t> phyWrites; // (reg << 8) | value
    uint32_t phyReadAddress = 0;
    // Atomic because tests read and change it without the lock while the controller's threads are
    // running.
    std::atomic<uint32_t> intEvent { 0 };
    uint32_t intMask = 0;
    uint32_t hcControl = 0;
    uint32_t linkControl = 0;
    uint32_t resetsAsked = 0;
    std::vector<Sent> sent;
    std::function<uint32_t(Sent const&)> onPacket = [](Sent const&) { return uint32_t(AckComplete); };
    std::function<void()> onBusReset = [] {};
    std::function<void()> raise = [] {}; // the interrupt line, asserted on every new event
    uint32_t lastDescriptor[2] = {}; // per transmit context: status word address of the last block run
    uint32_t arDescriptor[2] = {}; // per receive context: the current descriptor

    FakeOhci()
    {
        // The bring-up test expects 0xE000A002 here afterwards: the controller keeps the low half,
        // A002, and replaces the upper half.
        regs[RegBusOptions / 4] = 0x0083A002;
        regs[RegGuidHi / 4] = 0x0001A300;
        regs[RegGuidLo / 4] = 0x12345678;
        regs[RegNodeId / 4] = NodeIdValid | (LocalBusId << NodeBusShift);
    }

    // Reading the event clear register gives the events filtered by the mask, while the set
    // register gives them all. A PHY access reads as done straight away, with the data of the
    // register last selected, so a poll for it ends on its first read.
    uint32_t read(uint32_t offset) override
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        switch (offset) {
        case RegIntEventSet:
            return intEvent;
        case RegIntEventClear:
            return intEvent & intMask;
        case RegIntMaskSet:
            return intMask;
        case RegHcControlSet:
            return hcControl;
        case RegLinkControlSet:
            return linkControl;
        case RegPhyControl:
            return PhyRdDone | (phyReadAddress << PhyRdAddrShift) | (phy[phyReadAddress] << PhyRdDataShift);
        default:
            return regs[offset / 4];
        }
    }

    // Set and clear registers change just the bits given, and those cases return so that regs
    // keeps no copy. Cases that break fall through to the store at the end, which is how tests
    // find the receive contexts' command pointers.
    void write(uint32_t offset, uint32_t value) override
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        switch (offset) {
        case RegIntEventClear:
            intEvent &= ~value;
            return;
        case RegIntMaskSet:
            intMask |= value;
            return;
        case RegIntMaskClear:
            intMask &= ~value;
            return;
        case RegHcControlSet:
            hcControl |= value;
            return;
        case RegHcControlClear:
            hcControl &= ~value;
            return;
        case RegLinkControlSet:
            linkControl |= value;
            return;
        case RegPhyControl:
            if (value & PhyRdReg)
                phyReadAddress = (value >> PhyRegAddrShift) & PhyRegAddrMask;
            if (value & PhyWrReg) {
                uint32_t reg = (value >> PhyRegAddrShift) & PhyRegAddrMask;
                phy[reg] = value & PhyWrDataMask;
                phyWrites.push_back((reg << 8) | phy[reg]);
                // The reset is played inside the register write. Self-IDs delivered by onBusReset
                // are therefore in place, with their events set, before the controller's write
                // returns.
                if (reg == PhyRegGapCount && (phy[reg] & PhyInitiateReset)) {
                    ++resetsAsked;
                    onBusReset();
                }
            }
            return;
        case ContextAtRequest + ContextControlSet:
        case ContextAtResponse + ContextControlSet:
            transmit(offset == ContextAtRequest + ContextControlSet ? 0 : 1, value);
            return;
        case ContextArRequest + ContextCommandPtr:
            // The low bits of a command pointer are the block's descriptor count and must come off
            // before it is used as an address. The copy in regs keeps them.
            arDescriptor[0] = value & BranchAddressMask;
            break;
        case ContextArResponse + ContextCommandPtr:
            arDescriptor[1] = value & BranchAddressMask;
            break;
        default:
            break;
        }
        regs[offset / 4] = value;
    }

    // Run starts at the command pointer; wake follows the branch address in the last descriptor of
    // the block run before. One register write sends one block.
    void transmit(uint32_t context, uint32_t value)
    {
        uint32_t base = context == 0 ? ContextAtRequest : ContextAtResponse;
        uint32_t block = 0;
        if (value & ContextRun)
            block = regs[(base + ContextCommandPtr) / 4];
        else if ((value & ContextWake) && lastDescriptor[context])
            block = at<Descriptor>(lastDescriptor[context])->branchAddress;
        // Nothing is linked: a wake before the first run, or a branch address still zero, sends
        // nothing and raises no event.
        if (!block)
            return;
        Descriptor* first = at<Descriptor>(block & BranchAddressMask);
        uint32_t z = block & BranchZMask;
        Sent packet;
        packet.response = context == 1;
        uint32_t headerBytes = first->control & DescReqCountMask;
        // The header is immediate data in the slot after the first descriptor, so a block without
        // payload has just one descriptor to complete, and its status goes into first.
        uint32_t* header = reinterpret_cast<uint32_t*>(first + 1);
        packet.header.assign(header, header + headerBytes / 4);
        Descriptor* last = first;
        // Three slots mean a payload: descriptor, immediate header, then a descriptor pointing at
        // the data. That third one is the last of the block and receives the status.
        if (z == 3) {
            last = first + 2;
            uint8_t* data = at<uint8_t>(last->dataAddress);
            packet.data.assign(data, data + (last->control & DescReqCountMask));
        }
        sent.push_back(packet);
        // This runs before the status is stored, so a response delivered by the hook is already in
        // the receive buffer when the request's ack becomes visible.
        uint32_t ack = onPacket(sent.back());
        // The ack goes into the upper half of the status word beside the active and run bits. It
        // has to be stored before the event is set, or a woken waiter could find the descriptor
        // unfinished.
        last->status = (ack | ContextActive | ContextRun) << StatusXferShift;
        lastDescriptor[context] = uint32_t(uintptr_t(last));
        intEvent |= context == 0 ? IntReqTxComplete : IntRespTxComplete;
        raise();
    }

    // Stores a packet (header quadlets, data, trailer) into a receive context, on
    // into its next buffer when one fills.
    void receive(uint32_t context, std::vector<uint8_t> const& bytes)
    {
        // The low half of a descriptor's status counts the bytes still free, so the write position
        // is reqCount - resCount. With a 0x1000-byte buffer holding 3080 bytes, 1016 are free: a
        // 1020-byte packet puts 1016 bytes there and its last 4 at the start of the next buffer.
        std::lock_guard<std::recursive_mutex> hold(lock);
        size_t done = 0;
        while (done < bytes.size()) {
            Descriptor* d = at<Descriptor>(arDescriptor[context]);
            uint32_t reqCount = d->control & DescReqCountMask;
            uint32_t resCount = d->status & StatusCountMask;
            if (resCount == 0) {
                // A full buffer whose branch has a zero descriptor count ends the ring, so there
                // is nowhere to go on. A failed assertion leaves just this function, before the
                // event is raised.
                ASSERT_NE(0u, d->branchAddress & BranchZMask) << "receive buffers overrun";
                arDescriptor[context] = d->branchAddress & BranchAddressMask;
                continue;
            }
            uint32_t n = uint32_t(std::min<size_t>(resCount, bytes.size() - done));
            memcpy(at<uint8_t>(d->dataAddress) + (reqCount - resCount), bytes.data() + done, n);
            // The bytes have to be visible before the lowered count, since a reader takes the
            // count as the sign that they are there.
            std::atomic_thread_fence(std::memory_order_release);
            d->status = (d->status & ~StatusCountMask) | (resCount - n);
            done += n;
        }
        // Raised once for the whole packet, after its last part. The counts go down part by part,
        // so a reader that polls them can meet a packet whose end is still to come.
        intEvent |= context == 0 ? IntRqPkt : IntRsPkt;
        raise();
    }

    // A bus reset with these self-ID packets (each followed by its inverse).
    void selfIds(std::vector<uint32_t> const& packets, uint32_t generation, uint32_t localPhy)
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // The controller must have written its buffer address by now, so this can be called only
        // after create.
        uint32_t* buffer = at<uint32_t>(regs[RegSelfIdBuffer / 4]);
        buffer[0] = generation << SelfIdBufferGenerationShift;
        // The count includes the generation quadlet: three packets with their inverses give 7, an
        // empty set gives 1. The generation is stored both in the buffer and in the count
        // register, so the two agree.
        uint32_t n = 1;
        for (uint32_t q : packets) {
            buffer[n++] = q;
            buffer[n++] = ~q;
        }
        regs[RegSelfIdCount / 4] = (generation << SelfIdGenerationShift) | (n << SelfIdSizeShift);
        regs[RegNodeId / 4] = NodeIdValid | (LocalBusId << NodeBusShift) | localPhy;
        intEvent |= IntBusReset | IntSelfIdComplete;
        raise();
    }
};

// The host's packet in lineOfThree comes to 0x80008080: tag 0x80000000, PHY 0, speed S400 as
// 0x8000 and port 0 to the parent as 0x80. A port left out stays 0.
uint32_t selfId(uint32_t phy, uint32_t speed, uint32_t p0, uint32_t p1 = 0)
{
    return (SelfIdTag << SelfIdTagShift) | (phy << SelfIdPhyShift) | (speed << SelfIdSpeedShift) | (p0 << 6)
        | (p1 << 4);
}

// Host PHY 0 at one end of a line, the root PHY 2 at the other.
std::vector<uint32_t> const lineOfThree = { selfId(0, SpeedS400, PortParent),
                                            selfId(1, SpeedS200, PortChild, PortParent),
                                            selfId(2, SpeedS400, PortChild) };

// Copies the quadlet in the host's byte order, so on a little-endian machine the lowest byte comes
// first.
void put(std::vector<uint8_t>& bytes, uint32_t quadlet)
{
    uint8_t le[4];
    memcpy(le, &quadlet, 4);
    bytes.insert(bytes.end(), le, le + 4);
}

// A response as the receive context stores it.
std::vector<uint8_t> response(uint32_t tcode, uint32_t source, uint32_t label, uint32_t rcode,
                              std::vector<uint8_t> const& data, uint32_t quadlet = 0)
{
    // Sizes follow from the code: a write response is three header quadlets and a trailer, 16
    // bytes; a quadlet read response is 20; a block response with 1000 data bytes is 16 + 1000 + 4
    // = 1020.
    std::vector<uint8_t> bytes;
    put(bytes,
        (LocalBusNodeBase << HeaderDestinationShift) | (label << HeaderLabelShift) | (tcode << HeaderTcodeShift));
    put(bytes, (source << HeaderNodeIdShift) | (rcode << HeaderRcodeShift));
    put(bytes, 0);
    if (tcode == TcodeWriteResponse) {
        put(bytes, AckComplete << TrailerEventShift);
        return bytes;
    }
    put(bytes, tcode == TcodeReadQuadletResponse ? quadlet : uint32_t(data.size()) << HeaderDataLengthShift);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The trailer has to start on a quadlet boundary. The length in the header stays that of the
    // data without padding.
    while (bytes.size() % 4)
        bytes.push_back(0);
    put(bytes, AckComplete << TrailerEventShift);
    return bytes;
}

// Members are initialised in this order, which matters: output is directed to the debug text and
// logStart taken before create, so logged() finds bring-up messages but nothing from before the
// fixture. The null IRQ leaves the controller without an interrupt thread, and events are taken by
// serviceOnce.
struct OhciController_ : ::testing::Test {
    FakeKernel& kernel = FakeKernel::start();
    bool logging = (StdIO::stdOut(Debug::out()), true);
    size_t logStart = kernel.debugText().size();
    Ref<FakeOhci> fake = new FakeOhci();
    Ref<OhciController> controller = OhciController::create(0, fake, Ref<IRQ>());

    // The controller loop's passes on a thread of their own.
    std::atomic<bool> stop { false };
    std::thread loop;
    void startLoop()
    {
        loop = std::thread([this] {
            while (!stop)
                controller->serviceOnce();
        });
    }
    // The loop uses the controller and stop, so it has to be joined before the fixture's members
    // go. A std::thread destroyed while joinable would also end the process. Tests that never call
    // startLoop have nothing to join.
    void TearDown() override
    {
        stop = true;
        if (loop.joinable())
            loop.join();
        StdIO::stdOut(Ref<OutStrm>());
    }
    bool logged(char const* text) { return kernel.debugText().find(text, logStart) != std::string::npos; }
    // A quadlet that is not there reads as 0, so a header that is too short fails the comparison
    // instead of being read past its end.
    uint32_t header(FakeOhci::Sent const& s, uint32_t i) { return i < s.header.size() ? s.header[i] : 0; }
};

TEST_F(OhciController_, BringUpPublishesTheLocalRomAndStartsTheLink)
{
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->isUp());
    // Quadlet 0: bus info length 4, CRC length 4 and the CRC-16 of quadlets 1-4,
    // 0x2958 by Python's binascii.crc_hqx over 31333934 E000A002 0001A300 12345678.
    EXPECT_EQ(0x04042958u, fake->regs[RegConfigRomHeader / 4]);
    EXPECT_EQ(0xE000A002u, fake->regs[RegBusOptions / 4]);
    uint32_t const* rom = at<uint32_t>(fake->regs[RegConfigRomMap / 4]);
    EXPECT_EQ(0x04042958u, rom[0]);
    EXPECT_EQ(0x31333934u, rom[1]);
    EXPECT_EQ(0xE000A002u, rom[2]);
    EXPECT_EQ(0x12345678u, rom[4]);
    // The directories are stored byte-swapped: 0x0004C5FF and 0x0009A334.
    EXPECT_EQ(0xFFC50400u, rom[5]);
    // The root directory at quadlet 5 has 4 entries, 6 to 9, so the next directory starts at 10.
    // Entry 7 is 0x8100000D once swapped: its offset of 13 quadlets leads to 20, just behind the
    // second directory's 9 entries at 11 to 19.
    EXPECT_EQ(0x34A30900u, rom[10]);
    EXPECT_EQ(0x0D000081u, rom[7]);
    // Compared whole, so a bit set during bring-up and not cleared again fails the test as well.
    EXPECT_EQ(HcLinkPowerStatus | HcPostedWriteEnable | HcLinkEnable | HcBibImageValid, fake->hcControl);
    EXPECT_EQ(LinkRcvSelfId | LinkCycleTimerEnable | LinkCycleMaster, fake->linkControl);
    EXPECT_EQ(0x00010000u, fake->regs[RegPhysicalUpperBound / 4]);
    EXPECT_EQ(0xFFFFFFFFu, fake->regs[RegPhysicalRequestFilterLoSet / 4]);
    EXPECT_EQ(0xFFFFFFFFu, fake->regs[RegAtRetries / 4]);
    // The first bus reset: PHY register 1 with root hold-off and initiate reset.
    ASSERT_EQ(1u, fake->resetsAsked);
    EXPECT_EQ((PhyRegGapCount << 8) | PhyRootHoldOff | PhyInitiateReset, fake->phyWrites.back());
    // Both receive contexts run a ring of two buffers.
    for (uint32_t base : { uint32_t(ContextArRequest), uint32_t(ContextArResponse) }) {
        EXPECT_EQ(uint32_t(ContextRun), fake->regs[(base + ContextControlSet) / 4]);
        Descriptor const* d = at<Descriptor>(fake->regs[(base + ContextCommandPtr) / 4] & BranchAddressMask);
        // The low half of the control word is the buffer size, 0x1000. The status starts at the
        // same number because the whole buffer is free; receive() relies on the two agreeing.
        EXPECT_EQ(0x280C1000u, d->control);
        EXPECT_EQ(0x1000u, d->status);
        EXPECT_EQ(0x280C1000u, at<Descriptor>(d->branchAddress & BranchAddressMask)->control);
    }
}

TEST_F(OhciController_, BusResetBuildsNodesSpeedsAndGapCount)
{
    ASSERT_TRUE(controller);
    fake->selfIds(lineOfThree, 1, 0);
    controller->serviceOnce();
    ASSERT_EQ(3u, controller->nodeCount());
    Ref<BusNode> local = controller->localNode();
    ASSERT_TRUE(local);
    EXPECT_EQ(0xFFC0u, local->nodeId());
    EXPECT_EQ(uint32_t(SpeedS200), controller->nodeById(0xFFC1)->speed());
    EXPECT_EQ(uint32_t(SpeedS400), controller->nodeById(0xFFC2)->speed());
    // An index past the last node and an id that no node has both give a null reference.
    EXPECT_FALSE(controller->nodeAt(3));
    EXPECT_FALSE(controller->nodeById(0xFFC5));
    // Two hops: a PHY configuration packet with gap count 4, and PHY register 1.
    ASSERT_FALSE(fake->sent.empty());
    FakeOhci::Sent const& config = fake->sent.back();
    EXPECT_EQ(0xE0u, header(config, 0));
    // The gap count sits at bit 16: 4 << 16 is 0x40000, added to the 0x00400000 that the lone host
    // below sends with gap count 0. The next quadlet is the inverse of this one.
    EXPECT_EQ(0x00440000u, header(config, 1));
    EXPECT_EQ(~0x00440000u, header(config, 2));
    // The gap count shares its PHY register with the initiate reset bit. The expected value lacks
    // that bit, so storing the gap count does not start another reset.
    EXPECT_EQ((PhyRegGapCount << 8) | PhyRootHoldOff | 4, fake->phyWrites.back());
    EXPECT_EQ(0u, fake->intEvent & IntBusReset);
    EXPECT_TRUE(logged("SELF ID BUFFER COPY = 80008080"));
    EXPECT_TRUE(logged("Number of Hops = 2\r\ngap Count = 4\r\nupdate nodes end"));

    // A lone host: gap count 0.
    fake->selfIds({ selfId(0, SpeedS400, PortNotConnected) }, 2, 0);
    controller->serviceOnce();
    EXPECT_EQ(1u, controller->nodeCount());
    EXPECT_EQ(0x00400000u, header(fake->sent.back(), 1));
    EXPECT_EQ((PhyRegGapCount << 8) | PhyRootHoldOff, fake->phyWrites.back());
}

TEST_F(OhciController_, InconsistentSelfIdsResetTheBusUntilAGoodSetComes)
{
    ASSERT_TRUE(controller);
    std::vector<uint32_t> bad = lineOfThree;
    fake->selfIds(bad, 1, 0);
    at<uint32_t>(fake->regs[RegSelfIdBuffer / 4])[2] ^= 1; // packet 0's inverse
    // Set after the first set was damaged, so the reset asked for by the controller delivers a
    // good one during the same pass. That makes two resets: one from bring-up and one for the bad
    // set.
    fake->onBusReset = [&] { fake->selfIds(lineOfThree, 2, 0); };
    controller->serviceOnce();
    EXPECT_EQ(2u, fake->resetsAsked);
    EXPECT_EQ(3u, controller->nodeCount());
    EXPECT_TRUE(logged("invalid readselfid initiate busreset"));
    EXPECT_FALSE(logged("self id retries exhausted"));

    // A set that never gets better: the retries end and the table stays empty.
    fake->onBusReset = [&] {
        fake->selfIds({}, 3, 0);
        // Each retry finds a fresh buffer and count, but the events are taken back, so no bus
        // reset is left pending when the retries end.
        fake->intEvent &= ~(IntBusReset | IntSelfIdComplete);
    };
    fake->selfIds({}, 3, 0);
    uint32_t before = fake->resetsAsked;
    controller->serviceOnce();
    EXPECT_EQ(before + OhciController::selfIdResetTries, fake->resetsAsked);
    EXPECT_EQ(0u, controller->nodeCount());
    EXPECT_TRUE(logged("self id retries exhausted"));
}

TEST_F(OhciController_, RemoteRomReadsThroughTheContexts)
{
    ASSERT_TRUE(controller);
    fake->selfIds(lineOfThree, 1, 0);
    controller->serviceOnce();
    Ref<BusNode> remote = controller->nodeById(0xFFC2);
    ASSERT_TRUE(remote);
    startLoop();

    // A quadlet read: ack_pending, then the response through the response context.
    fake->onPacket = [&](FakeOhci::Sent const& s) {
        // The label has to be copied from the request, because it is what ties a response to its
        // transaction.
        uint32_t label = (s.header[0] >> HeaderLabelShift) & HeaderLabelMask;
        uint32_t tcode = (s.header[0] >> HeaderTcodeShift) & HeaderTcodeMask;
        if (tcode == TcodeReadQuadletRequest)
            fake->receive(1, response(TcodeReadQuadletResponse, 0xFFC2, label, RcodeComplete, {}, 0x04040000));
        return uint32_t(AckPending);
    };
    uint32_t quadlet = 0;
    ASSERT_TRUE(remote->readQuadlet(0xFFFF, 0xF0000400, quadlet));
    EXPECT_EQ(0x04040000u, quadlet);
    FakeOhci::Sent const& request = fake->sent.back();
    ASSERT_EQ(3u, request.header.size());
    EXPECT_EQ((uint32_t(SpeedS400) << HeaderSpeedShift) | (RetryX << HeaderRetryShift)
                  | (TcodeReadQuadletRequest << HeaderTcodeShift),
              request.header[0]);
    // The upper half is the destination node, 0xFFC2, and the lower half the upper 16 bits of the
    // 48-bit address. The low 32 bits follow in the next quadlet.
    EXPECT_EQ(0xFFC2FFFFu, request.header[1]);
    EXPECT_EQ(0xF0000400u, request.header[2]);

    // Block reads whose responses run over the end of the first receive buffer
    // into the second, and back into the first.
    for (uint32_t round = 0; round < 12; ++round) {
        // The quadlet response took 20 bytes of the first 4096-byte buffer and each round adds
        // 1020. Round 3 starts at 3080 and leaves just its trailer for the second buffer; round 8
        // starts at 8180 and has only its three first header quadlets there, the rest going back
        // into the first. The pattern changes with the round, so bytes left from an earlier
        // response do not match.
        std::vector<uint8_t> data(1000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + round);
        // Refers to this round's data, so the hook has to be replaced before a packet is sent in
        // the next round.
        fake->onPacket = [&](FakeOhci::Sent const& s) {
            uint32_t label = (s.header[0] >> HeaderLabelShift) & HeaderLabelMask;
            fake->receive(1, response(TcodeReadBlockResponse, 0xFFC2, label, RcodeComplete, data));
            return uint32_t(AckPending);
        };
        std::vector<uint8_t> buffer(1000);
        ASSERT_TRUE(remote->readBlock(0xFFFF, 0xF0000400, buffer.data(), 1000)) << round;
        EXPECT_EQ(data, buffer) << round;
        EXPECT_EQ(1000u << HeaderDataLengthShift, fake->sent.back().header[3]);
    }
}

TEST_F(OhciController_, StaleGenerationIsRefusedWithoutSending)
{
    ASSERT_TRUE(controller);
    fake->selfIds(lineOfThree, 1, 0);
    controller->serviceOnce();
    Ref<BusNode> old = controller->nodeById(0xFFC1);
    ASSERT_TRUE(old);
    // Starts as true so that the check below shows the call itself cleared it.
    bool pending = true;
    uint32_t generation = controller->currentGeneration(pending);
    EXPECT_FALSE(pending);
    EXPECT_EQ(1u, generation);

    fake->selfIds(lineOfThree, 2, 0);
    controller->serviceOnce();
    EXPECT_EQ(2u, controller->currentGeneration(pending));
    size_t sent = fake->sent.size();
    // The last argument is the generation the caller believes in: 1, while the bus is at 2. The
    // unchanged sent count below shows that neither this call nor the old node reached a transmit
    // context.
    EXPECT_EQ(AsyncSender::noCompletion, controller->sendQuadletReadRequest(0xFFC1FFFF, 0xF0000400, 0, 0, 1));
    EXPECT_TRUE(old->isInvalid());
    uint32_t quadlet;
    EXPECT_FALSE(old->readQuadlet(0xFFFF, 0xF0000400, quadlet));
    EXPECT_EQ(sent, fake->sent.size());
    // The current generation goes through.
    EXPECT_EQ(uint32_t(AckComplete), controller->sendQuadletWriteRequest(0xFFC1FFFF, 0xF0000400, 5, 0, 0, 2));
    EXPECT_EQ(sent + 1, fake->sent.size());
}

// The interrupt line of the fake kernel: asserted by the register file, waited
// for by the controller's interrupt thread; released at the end of the test.
struct Line {
    // Assertions are counted, so one made while nobody waits is not lost, and each lets one wait
    // return 1. After release, wait returns 0 at once even if assertions are left.
    std::mutex lock;
    std::condition_variable changed;
    uint32_t asserted = 0;
    bool released = false;
    void assertLine()
    {
        std::lock_guard<std::mutex> hold(lock);
        ++asserted;
        changed.notify_all();
    }
    uint32_t wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return asserted > 0 || released; });
        if (released)
            return 0;
        --asserted;
        return 1;
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
};

TEST(OhciControllerInterrupts, EventsReachTheWaitersThroughTheInterruptThread)
{
    FakeKernel& kernel = FakeKernel::start();
    Line line;
    // Both answers have to be in place before the IRQ is reserved and the controller created,
    // since its interrupt thread waits through them.
    kernel.answer(KernelCall::reserveIrq, [](KernelCallBlock& block) { block.result = 1; });
    kernel.answer(KernelCall::waitIrq, [&](KernelCallBlock& block) { block.result = line.wait(); });
    Ref<FakeOhci> fake = new FakeOhci();
    fake->raise = [&] { line.assertLine(); };
    Ref<IRQ> irq = IRQ::res(10, true);
    ASSERT_TRUE(irq);
    Ref<OhciController> controller = OhciController::create(0, fake, irq);
    ASSERT_TRUE(controller);
    // The interrupt thread unmasks its events before the first wait.
    for (int i = 0; i < 5000 && !(fake->intMask & IntMasterEnable); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The master enable is 0x80000000, bus reset and self-ID complete are 0x00030000, and 0x33
    // covers the two transmit completions and the two packet arrivals.
    EXPECT_EQ(0x80030033u, fake->intMask);

    fake->selfIds(lineOfThree, 1, 0);
    controller->serviceOnce();
    EXPECT_EQ(3u, controller->nodeCount());
    // Once the controller loop took the reset, bus reset events are on again.
    EXPECT_EQ(uint32_t(IntBusReset), fake->intMask & IntBusReset);

    std::atomic<bool> stop { false };
    std::thread loop([&] {
        while (!stop)
            controller->serviceOnce();
    });
    fake->onPacket = [&](FakeOhci::Sent const& s) {
        uint32_t label = (s.header[0] >> HeaderLabelShift) & HeaderLabelMask;
        fake->receive(1, response(TcodeWriteResponse, 0xFFC1, label, RcodeComplete, {}));
        return uint32_t(AckPending);
    };
    // The send waits on the semaphore the interrupt thread signals.
    EXPECT_TRUE(controller->nodeById(0xFFC1)->writeQuadlet(0xFFFF, 0xF0000400, 1));
    stop = true;
    loop.join();
    // The waitIrq answer refers to line, a local of this test, so a thread blocked there has to be
    // let out before the test returns.
    line.release();
    kernel.reset();
}

// Runs one pass of the controller loop on a thread of its own: true when it
// ended by itself within 30 s. Otherwise unstick lets it end, so it can be joined.
bool passEnds(OhciController& controller, std::function<void()> const& unstick)
{
    std::atomic<bool> ended { false };
    std::thread pass([&] {
        controller.serviceOnce();
        ended = true;
    });
    for (int i = 0; i < 3000 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before unstick, because after that the pass ends in either case.
    bool const byItself = ended;
    if (!byItself)
        unstick();
    pass.join();
    return byItself;
}

TEST(OhciControllerSelfId, ASelfIdPhaseThatNeverCompletesEndsThePassInBothModes)
{
    FakeKernel& kernel = FakeKernel::start();
    StdIO::stdOut(Debug::out());
    for (bool interrupts : { false, true }) {
        SCOPED_TRACE(interrupts ? "interrupt thread" : "polling");
        Line line;
        Ref<IRQ> irq;
        if (interrupts) {
            kernel.answer(KernelCall::reserveIrq, [](KernelCallBlock& block) { block.result = 1; });
            kernel.answer(KernelCall::waitIrq, [&](KernelCallBlock& block) { block.result = line.wait(); });
            irq = IRQ::res(10, true);
            ASSERT_TRUE(irq);
        }
        Ref<FakeOhci> fake = new FakeOhci();
        fake->raise = [&] { line.assertLine(); };
        Ref<OhciController> controller = OhciController::create(0, fake, irq);
        ASSERT_TRUE(controller);
        for (int i = 0; interrupts && i < 5000 && !(fake->intMask & IntMasterEnable); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fake->selfIds(lineOfThree, 1, 0);
        controller->serviceOnce();
        ASSERT_EQ(3u, controller->nodeCount());
        Ref<BusNode> old = controller->nodeAt(2);
        if (interrupts) {
            // A later interrupt while the taken self-ID event still reads set must
            // not count as the next self-ID.
            {
                std::lock_guard<std::recursive_mutex> hold(fake->lock);
                fake->intEvent |= IntRqPkt;
            }
            fake->raise();
            // The bit going away shows that the interrupt thread has handled this interrupt before
            // the events are changed below.
            for (int i = 0; i < 3000 && (fake->intEvent & IntRqPkt); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(0u, fake->intEvent & IntRqPkt);
        }

        size_t const logStart = kernel.debugText().size();
        {
            std::lock_guard<std::recursive_mutex> hold(fake->lock);
            // A bus reset without its self-ID completion. The lock covers the read and the store
            // together, so an event set by the register file in between cannot be lost.
            fake->intEvent = (fake->intEvent & ~uint32_t(IntSelfIdComplete)) | IntBusReset;
        }
        fake->raise();
        EXPECT_TRUE(passEnds(*controller, [&] { fake->selfIds(lineOfThree, 2, 0); }))
            << "the pass waited for self-ID without end";
        EXPECT_NE(std::string::npos, kernel.debugText().find("self id complete timeout", logStart));
        EXPECT_EQ(0u, controller->nodeCount());
        EXPECT_TRUE(old->isInvalid());
        EXPECT_EQ(0u, fake->intEvent & IntBusReset);

        // The next bus reset builds the nodes again.
        fake->selfIds(lineOfThree, 3, 0);
        controller->serviceOnce();
        EXPECT_EQ(3u, controller->nodeCount());
        line.release();
        kernel.reset();
    }
    StdIO::stdOut(Ref<OutStrm>());
}

struct Receiver : Object, RequestReceiver {
    std::vector<std::vector<uint8_t>> packets;
    // Copies the whole packet, trailer included, so it can be compared after the receive buffer
    // has been used again.
    void receive(uint8_t const* packet, uint32_t size) override { packets.emplace_back(packet, packet + size); }
};

TEST_F(OhciController_, RequestsReachTheirAddressRange)
{
    ASSERT_TRUE(controller);
    Ref<Receiver> a = new Receiver();
    Ref<Receiver> b = new Receiver();
    ASSERT_TRUE(controller->registerAddress(0x0001, 0x00000000, 0x100, a));
    ASSERT_TRUE(controller->registerAddress(0x0001, 0x00000100, 0x100, a));
    ASSERT_TRUE(controller->registerAddress(0x0001, 0x00000300, 0x100, a));
    EXPECT_FALSE(controller->isRangeFree(0x0001, 0x00000310, 0x10));
    // The gap between the second and third range is too narrow under the strict comparison.
    Ref<AddressHandler> handler = controller->allocateAddress(b, 0x100);
    ASSERT_TRUE(handler);
    EXPECT_EQ(0x000100000400ull, handler->offset());

    fake->selfIds(lineOfThree, 1, 0);
    controller->serviceOnce();
    // A block write to the new range, with a PHY packet before it.
    std::vector<uint8_t> phyPacket;
    // Both packets arrive before a single pass. If the length of this one were counted wrongly,
    // the write behind it would not be found.
    put(phyPacket, TcodePhyPacket << HeaderTcodeShift);
    put(phyPacket, 0x00440000);
    put(phyPacket, ~0x00440000u);
    put(phyPacket, 0);
    std::vector<uint8_t> write;
    put(write, (LocalBusNodeBase << HeaderDestinationShift) | (TcodeWriteBlockRequest << HeaderTcodeShift));
    put(write, (0xFFC1u << HeaderNodeIdShift) | 0x0001);
    put(write, 0x00000410);
    // Six bytes of data take up eight in the buffer. The receiver gets the padding too, as the
    // comparison with the whole packet shows.
    put(write, 6u << HeaderDataLengthShift);
    for (uint8_t i = 0; i < 8; ++i)
        write.push_back(i);
    put(write, AckComplete << TrailerEventShift);
    fake->receive(0, phyPacket);
    fake->receive(0, write);
    controller->serviceOnce();
    ASSERT_EQ(1u, b->packets.size());
    EXPECT_EQ(write, b->packets[0]);
    EXPECT_TRUE(a->packets.empty());

    // A released receiver's requests are dropped.
    controller->releaseAddress(handler);
    fake->receive(0, write);
    controller->serviceOnce();
    EXPECT_EQ(1u, b->packets.size());
}

TEST_F(OhciController_, DiskNumbersComeLowestFirst)
{
    ASSERT_TRUE(controller);
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(i, controller->allocateDiskNumber());
    EXPECT_EQ(OhciController::noDiskNumber, controller->allocateDiskNumber());
    controller->releaseDiskNumber(3);
    // Numbers run from 0 to 63, so 64 was never given out. Releasing it must change nothing, and
    // the next number is the released 3.
    controller->releaseDiskNumber(64);
    EXPECT_EQ(3u, controller->allocateDiskNumber());
}

} // namespace
