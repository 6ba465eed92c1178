// The host's OHCI model driven as a driver drives it: registers, the self-ID
// phase of a bus reset, transmit programs and receive buffers in the machine's
// RAM, physical requests of remote nodes, and the interrupt level.
#include "hardware/ieee1394/OhciModel.h"
#include "hardware/device/RamWindow.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/ieee1394/Sbp2Model.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/tests/Ieee1394TestSupport.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Ohci.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace HostKernel;
using namespace Ieee1394Test;

namespace {

// The fixed addresses below all lie inside these 2 MiB, so an address beyond 0x1FFFFF serves the
// tests as one outside the machine's RAM. Each area keeps to its own range; the receive buffers
// spread furthest, from 0x104000 to below 0x10A000, and still end before physicalAt.
constexpr uint32_t ramBytes = 2 * 1024 * 1024;
constexpr uint32_t selfIdAt = 0x100000;
constexpr uint32_t romAt = 0x101000;
constexpr uint32_t atProgramAt = 0x102000;
constexpr uint32_t arProgramAt = 0x103000;
constexpr uint32_t arBuffersAt = 0x104000;
constexpr uint32_t physicalAt = 0x110000;
// The full 48-bit address of a node's ROM as the bus sees it. A request header splits it: 0xFFFF
// goes beside the node id and 0xF0000400 into the next quadlet.
constexpr uint64_t remoteRom = 0xFFFFF0000400ull;

void ignore(char const*)
{
}

// Remembers the last level the model set, so a test can ask whether the line is up without any
// interrupt being delivered.
class Level : public InterruptOutput {
public:
    void setLevel(bool asserted) override { level = asserted; }
    bool level = false;
};

// The model on its own RAM; its steps run when the test says so.
class OhciModelTest : public ::testing::Test {
protected:
    // The idle thread has an empty step and is never started, so queued work of the model moves
    // only when a test calls sequencerStep(). That makes the state between two steps something a
    // test can check.
    OhciModelTest()
        : ram(ramBytes)
        , window(ram.data(), ramBytes, ignore, "ohci")
        , idle([] {})
        , model({ disk(), camera() })
    {
        model.attach(ModelServices { window, line, idle, nullptr });
    }

    uint32_t reg(uint32_t offset) { return model.memoryRead(0, offset, 4); }
    void set(uint32_t offset, uint32_t value) { model.memoryWrite(0, offset, 4, value); }
    // Reads a quadlet in the processor's own byte order, which is how descriptors, packet headers
    // and trailers lie in RAM. The copy avoids reading a byte array through a wider pointer.
    uint32_t at(uint32_t address)
    {
        uint32_t value;
        std::memcpy(&value, &ram[address], 4);
        return value;
    }
    void put(uint32_t address, uint32_t value) { std::memcpy(&ram[address], &value, 4); }
    // For packet data and ROM contents, which stay in bus byte order in RAM; reading them with
    // at() would give the bytes reversed.
    uint32_t bigEndianAt(uint32_t address) { return busQuadletAt(&ram[address]); }

    // What a driver's bring-up does before the first bus reset.
    void bringUp()
    {
        using namespace Ohci;
        set(RegHcControlSet, HcLinkPowerStatus | HcPostedWriteEnable);
        set(RegHcControlClear, HcNoByteSwapData);
        set(RegSelfIdBuffer, selfIdAt);
        set(RegLinkControlSet, LinkRcvSelfId);
        set(RegHcControlSet, HcLinkEnable);
        // Each filter half covers a range of PHY numbers, one bit per node. Opening them all lets
        // every node's requests in, and the physical request test later closes single bits to see
        // the difference.
        for (uint32_t filter : { RegAsyncRequestFilterHiSet, RegAsyncRequestFilterLoSet, RegPhysicalRequestFilterHiSet,
                                 RegPhysicalRequestFilterLoSet })
            set(filter, 0xFFFFFFFF);
    }
    void initiateBusReset()
    {
        set(Ohci::RegPhyControl, Ieee1394::PhyRegGapCount << Ohci::PhyRegAddrShift | Ohci::PhyRdReg);
        // The register's present value is read first and written back with the two reset bits
        // added, so that starting a reset does not change the gap count held in the same PHY
        // register.
        uint32_t const value = reg(Ohci::RegPhyControl) >> Ohci::PhyRdDataShift & 0xFF;
        set(Ohci::RegPhyControl,
            Ieee1394::PhyRegGapCount << Ohci::PhyRegAddrShift | Ohci::PhyWrReg | value | Ieee1394::PhyRootHoldOff
                | Ieee1394::PhyInitiateReset);
    }
    // The controller loop's part of a reset: wait for the self-IDs, clear busReset.
    void settleReset()
    {
        // One step is what moves the model from the pending reset to written self-IDs. Until
        // busReset is cleared afterwards, transmit requests are flushed and physical requests are
        // refused, so tests call this before any traffic.
        model.sequencerStep();
        ASSERT_TRUE(reg(Ohci::RegIntEventSet) & Ohci::IntSelfIdComplete);
        set(Ohci::RegIntEventClear, Ohci::IntBusReset | Ohci::IntSelfIdComplete);
    }

    // The AR response context: two INPUT_MORE descriptors of bufferBytes each,
    // the second closing the ring.
    void startReceive(uint32_t context, uint32_t bufferBytes, bool ring)
    {
        // The request context gets its own program 0x100 further on and its own buffers 0x4000
        // further on, so both receive contexts can be set up in one RAM without overlapping.
        uint32_t const program = arProgramAt + (context == Ohci::ContextArRequest ? 0x100 : 0);
        uint32_t const buffers = arBuffersAt + (context == Ohci::ContextArRequest ? 0x4000 : 0);
        for (uint32_t i = 0; i < 2; ++i) {
            uint32_t const descriptor = program + i * Ohci::DescriptorBytes;
            put(descriptor, Ohci::InputMoreBranch | bufferBytes);
            // The buffers are 0x1000 apart whatever bufferBytes is. With 48-byte buffers, the
            // second still starts at arBuffersAt + 0x1000, which is where the tests look for a
            // packet's continuation.
            put(descriptor + 4, buffers + i * 0x1000);
            // The low bit marks the branch as leading to one descriptor. For the response context
            // the first branch is 0x103011 and the second 0x103001 in a ring; without a ring the
            // second is 0, and the model has to wait there.
            put(descriptor + 8, i == 0 || ring ? (program + (1 - i) * Ohci::DescriptorBytes) | 1 : 0);
            // The count of free bytes starts at the full size and goes down as packets are stored,
            // so used bytes are bufferBytes minus this value.
            put(descriptor + 12, bufferBytes);
        }
        set(context + Ohci::ContextCommandPtr, program | 1);
        set(context + Ohci::ContextControlSet, Ohci::ContextRun);
    }

    // One request in an AT request program (immediate header) at page; the
    // event code the controller reports.
    uint32_t sendRequest(uint32_t page, std::vector<uint32_t> const& header)
    {
        // Builds the program, runs it for exactly one model step and reads the result from the
        // descriptor's status. The remote node's response is not in the receive buffer yet; that
        // takes a further step by the caller.
        uint32_t const bytes = uint32_t(header.size() * 4);
        put(page, Ohci::OutputLastImmediate | bytes);
        put(page + 4, 0);
        put(page + 8, 0);
        // The status is cleared because pages are used again; otherwise the event code of an
        // earlier request could be taken for this one's.
        put(page + 12, 0);
        // The header sits right behind the 16-byte descriptor and takes up a second descriptor's
        // space, which is why the command pointer below carries a count of 2. There is room for
        // four quadlets, just enough for a block read request.
        for (size_t i = 0; i < header.size(); ++i)
            put(page + 16 + uint32_t(i) * 4, header[i]);
        set(Ohci::ContextAtRequest + Ohci::ContextControlClear, 0xFFFFFFFF);
        set(Ohci::ContextAtRequest + Ohci::ContextCommandPtr, page | 2);
        set(Ohci::ContextAtRequest + Ohci::ContextControlSet, Ohci::ContextRun);
        model.sequencerStep();
        return at(page + 12) >> Ohci::StatusEventShift & Ohci::StatusEventMask;
    }

    // For PHY 1 and the start of the ROM, the second quadlet is 0xFFC1FFFF and the third
    // 0xF0000400. Block reads start from this header too: they replace the first quadlet and
    // append a fourth with the data length.
    std::vector<uint32_t> readQuadletRequest(uint32_t phy, uint64_t offset, uint32_t label)
    {
        using namespace Ieee1394;
        return { label << HeaderLabelShift | RetryX << HeaderRetryShift | TcodeReadQuadletRequest << HeaderTcodeShift,
                 (LocalBusNodeBase | phy) << HeaderNodeIdShift | uint32_t(offset >> 32), uint32_t(offset) };
    }

    // The order of these members matters: the window is built on the RAM's storage, and the model
    // is attached to the window, line and thread. Declared last, the model is destroyed before the
    // things it uses.
    std::vector<uint8_t> ram;
    RamWindow window;
    Level line;
    SequencerThread idle;
    OhciModel model;
};

}

// Follows one reset in two halves, the event at once and the self-IDs a step later, and then a
// second reset caused by a node leaving, to show that ids and counts are worked out anew.
TEST_F(OhciModelTest, ABusResetWritesTheSelfIdsOfEveryNodeAndRaisesItsEvents)
{
    using namespace Ohci;
    EXPECT_EQ(reg(RegVersion), VersionOhci11);
    EXPECT_EQ(reg(RegBusId), Ieee1394::BusName1394);
    EXPECT_FALSE(reg(RegNodeId) & NodeIdValid);
    bringUp();
    set(RegIntMaskSet, IntMasterEnable | IntBusReset | IntSelfIdComplete);
    // Taken before the reset so that the expected generation is relative; the registers hold only
    // its low 8 bits, hence the masks below.
    uint32_t const before = model.bus().generation();
    initiateBusReset();
    // busReset is up at once, the self-IDs come with the model's next step.
    EXPECT_TRUE(reg(RegIntEventSet) & IntBusReset);
    EXPECT_TRUE(line.level);
    EXPECT_FALSE(reg(RegIntEventSet) & IntSelfIdComplete);
    model.sequencerStep();
    EXPECT_TRUE(reg(RegIntEventSet) & IntSelfIdComplete);
    uint32_t const generation = before + 1;
    EXPECT_EQ(model.bus().generation(), generation);

    // Header, then three packets each with its inverse; the host (PHY 2) last.
    uint32_t const count = reg(RegSelfIdCount);
    EXPECT_FALSE(count & SelfIdError);
    EXPECT_EQ(count >> SelfIdGenerationShift & SelfIdGenerationMask, generation & 0xFF);
    // One header quadlet plus two for each of the three nodes makes 7. After the camera has left,
    // the same sum gives 1 + 2 * 2 = 5.
    ASSERT_EQ(count >> SelfIdSizeShift & SelfIdSizeMask, 7u);
    EXPECT_EQ(at(selfIdAt) >> Ieee1394::SelfIdBufferGenerationShift & 0xFF, generation & 0xFF);
    // The nodes form a chain: the camera at the far end has no child, the disk has the camera, and
    // the host as root has the disk. Speed is the code from the packet, 0 for S100 and 2 for S400.
    struct Expected {
        uint32_t phy, speed, children;
    } const expected[] = { { 0, 0, 0 }, { 1, 2, 1 }, { 2, 2, 1 } };
    for (uint32_t k = 0; k < 3; ++k) {
        // Skips the header quadlet, then takes 8 bytes per node: the packet and, 4 bytes later,
        // its inverse.
        uint32_t const q = at(selfIdAt + 4 + 8 * k);
        EXPECT_EQ(at(selfIdAt + 8 + 8 * k), ~q);
        EXPECT_EQ(q >> Ieee1394::SelfIdPhyShift & Ieee1394::SelfIdPhyMask, expected[k].phy);
        EXPECT_EQ(q >> Ieee1394::SelfIdSpeedShift & 3, expected[k].speed);
        uint32_t children = 0;
        // The three port fields are two bits wide, with port 0 highest: shifts 6, 4 and 2. The
        // comparison adds 1 for each port that leads to a child.
        for (uint32_t port = 0; port < 3; ++port)
            children += (q >> (6 - 2 * port) & 3) == Ieee1394::PortChild;
        EXPECT_EQ(children, expected[k].children);
    }
    // The third packet is the host's own; it carries the mark because the reset was started
    // through the host's PHY.
    EXPECT_EQ(at(selfIdAt + 4 + 8 * 2) & Ieee1394::SelfIdInitiatedReset, Ieee1394::SelfIdInitiatedReset);
    EXPECT_EQ(reg(RegNodeId) & 0xFFFF, 0xFFC2u);
    EXPECT_TRUE(reg(RegNodeId) & NodeIdValid);
    EXPECT_TRUE(reg(RegNodeId) & NodeRoot);
    // PHY register 0 tells the same, register 1 kept RHB and dropped IBR.
    set(RegPhyControl, Ieee1394::PhyRegPhysicalId << PhyRegAddrShift | PhyRdReg);
    // The physical id lies above the two flag bits, so PHY 2 reads as 8 plus the root and cable
    // power flags.
    EXPECT_EQ(reg(RegPhyControl) >> PhyRdDataShift & 0xFF, 2u << 2 | Ieee1394::PhyRoot | Ieee1394::PhyCablePower);
    EXPECT_TRUE(reg(RegPhyControl) & PhyRdDone);
    set(RegPhyControl, Ieee1394::PhyRegGapCount << PhyRegAddrShift | PhyRdReg);
    // The mask takes in both reset bits, so equality proves two things: the hold-off bit stayed
    // set and the initiate bit went back to 0 by itself.
    EXPECT_EQ(reg(RegPhyControl) >> PhyRdDataShift & 0xC0, Ieee1394::PhyRootHoldOff);

    // Clearing the events lowers the line; a node leaving resets the bus again.
    set(RegIntEventClear, IntBusReset | IntSelfIdComplete);
    EXPECT_FALSE(line.level);
    EXPECT_TRUE(model.bus().removeNode(cameraGuid));
    // The interrupt mask is still set from the start of the test, so the new busReset event alone
    // raises the line, before any step.
    EXPECT_TRUE(line.level);
    EXPECT_FALSE(reg(RegNodeId) & NodeIdValid);
    model.sequencerStep();
    EXPECT_EQ(reg(RegSelfIdCount) >> SelfIdSizeShift & SelfIdSizeMask, 5u);
    // With the camera gone, the disk is PHY 0 and the host moves from PHY 2 to PHY 1. Node ids are
    // therefore good for one generation only.
    EXPECT_EQ(reg(RegNodeId) & 0xFFFF, 0xFFC1u);
    EXPECT_EQ(reg(RegSelfIdCount) >> SelfIdGenerationShift & 0xFF, (generation + 1) & 0xFF);
}

// Each round sends a request, checks its completion, takes one more step for the response and
// decodes that from RAM. The collected quadlets are then checked as a ROM, with the CRCs computed
// by Python rather than by the code under test.
TEST_F(OhciModelTest, ARemoteRomReadThroughTransmitAndReceiveProgramsCarriesCrcsAnOutsideToolAgreesWith)
{
    if (!Ieee1394Test::havePython())
        GTEST_SKIP() << "python3 is missing";
    bringUp();
    initiateBusReset();
    settleReset();
    set(Ohci::RegIntMaskSet, Ohci::IntMasterEnable | Ohci::IntReqTxComplete | Ohci::IntRsPkt);
    startReceive(Ohci::ContextArResponse, 4096, true);

    // The disk's ROM (PHY 1), one quadlet read each, 65 of them so the labels
    // wrap; the responses follow each other in the first receive buffer.
    std::vector<uint32_t> rom;
    uint32_t offset = 0;
    for (uint32_t q = 0; q < 65; ++q) {
        uint32_t const label = q % Ieee1394::LabelCount;
        // Two program pages are used in turn, so each request starts from a page other than the
        // one just completed.
        ASSERT_EQ(sendRequest(atProgramAt + (q % 2) * 0x100, readQuadletRequest(1, remoteRom + 4 * q, label)),
                  Ieee1394::AckPending);
        EXPECT_TRUE(reg(Ohci::RegIntEventSet) & Ohci::IntReqTxComplete);
        EXPECT_TRUE(line.level);
        model.sequencerStep();
        EXPECT_TRUE(reg(Ohci::RegIntEventSet) & Ohci::IntRsPkt);
        set(Ohci::RegIntEventClear, Ohci::IntReqTxComplete | Ohci::IntRsPkt);
        // The quadlet read response: 16 header bytes and the trailer.
        uint32_t const packet = arBuffersAt + offset;
        EXPECT_EQ(at(packet) >> Ieee1394::HeaderTcodeShift & 0xF, Ieee1394::TcodeReadQuadletResponse);
        EXPECT_EQ(at(packet) >> Ieee1394::HeaderLabelShift & 0x3F, label);
        // The response travels the other way: its destination is the host, PHY 2, and its source
        // is the disk, PHY 1.
        EXPECT_EQ(at(packet) >> 16, 0xFFC2u);
        EXPECT_EQ(at(packet + 4) >> 16, 0xFFC1u);
        EXPECT_EQ(at(packet + 4) >> Ieee1394::HeaderRcodeShift & 0xF, Ieee1394::RcodeComplete);
        EXPECT_EQ(at(packet + 16) >> Ieee1394::TrailerEventShift & 0x1F, Ieee1394::AckComplete);
        rom.push_back(bigEndianAt(packet + 12));
        // A quadlet response takes 16 + 4 = 20 bytes, so 65 of them use 1300 of the buffer's 4096.
        // All stay in the first buffer, and the descriptor must be left with 2796.
        offset += 20;
    }
    // The descriptor counts what was stored.
    EXPECT_EQ(at(arProgramAt + 12) & 0xFFFF, 4096 - offset);

    // Bus info block, root directory and unit directory: each CRC as Python's.
    ASSERT_EQ(rom[0] >> 24, 4u);
    // The header quadlet says how many following quadlets its CRC covers. The bound is asserted
    // before use because the count comes from the data and sets the end of a range in the vector.
    uint32_t const covered = rom[0] >> 16 & 0xFF;
    ASSERT_LE(covered, 19u);
    EXPECT_EQ(long(rom[0] & 0xFFFF),
              Ieee1394Test::crc(std::vector<uint32_t>(rom.begin() + 1, rom.begin() + 1 + covered)));
    EXPECT_EQ(rom[1], Ieee1394::BusName1394);
    EXPECT_EQ((uint64_t(rom[3]) << 32 | rom[4]), diskGuid);
    // The root directory starts at quadlet 5, behind the header and four quadlets of bus info. Its
    // first quadlet holds the entry count in the upper half and the CRC in the lower.
    uint32_t const rootLength = rom[5] >> 16;
    EXPECT_EQ(long(rom[5] & 0xFFFF),
              Ieee1394Test::crc(std::vector<uint32_t>(rom.begin() + 6, rom.begin() + 6 + rootLength)));
    // Relies on the unit directory entry being the last one in the root directory; the key 0xD1
    // asserted next confirms it before the offset is followed.
    uint32_t const unitEntry = 6 + rootLength - 1;
    ASSERT_EQ(rom[unitEntry] >> 24, 0xD1u);
    // The entry's low 24 bits count quadlets from the entry itself, not from the start of the
    // directory or the ROM.
    uint32_t const unit = unitEntry + (rom[unitEntry] & 0xFFFFFF);
    ASSERT_LT(unit + 1 + (rom[unit] >> 16), 21u);
    EXPECT_EQ(
        long(rom[unit] & 0xFFFF),
        Ieee1394Test::crc(std::vector<uint32_t>(rom.begin() + unit + 1, rom.begin() + unit + 1 + (rom[unit] >> 16))));
    EXPECT_EQ(rom[unit + 1], 0x1200609Eu);

    // A block read of the bus info block: a block response with the same bytes.
    std::vector<uint32_t> block = readQuadletRequest(1, remoteRom, 5);
    // A block request differs from a quadlet request in its transaction code and in a fourth
    // header quadlet, which has the byte count in its upper half.
    block[0] = 5u << Ieee1394::HeaderLabelShift | Ieee1394::TcodeReadBlockRequest << Ieee1394::HeaderTcodeShift;
    block.push_back(20u << Ieee1394::HeaderDataLengthShift);
    ASSERT_EQ(sendRequest(atProgramAt, block), Ieee1394::AckPending);
    model.sequencerStep();
    // The block response lands directly behind the 65 quadlet responses. Its data begins after 16
    // header bytes and must equal what the single reads returned.
    uint32_t const packet = arBuffersAt + offset;
    EXPECT_EQ(at(packet) >> 4 & 0xF, Ieee1394::TcodeReadBlockResponse);
    EXPECT_EQ(at(packet + 12) >> 16, 20u);
    for (uint32_t q = 0; q < 5; ++q)
        EXPECT_EQ(bigEndianAt(packet + 16 + 4 * q), rom[q]);
}

// Buffers smaller than one response force a packet across a descriptor boundary, first with space
// in the next buffer and then with none, until the test hands a buffer back.
TEST_F(OhciModelTest, APacketLongerThanTheRestOfABufferContinuesInTheNextAndWaitsForARearmedOne)
{
    bringUp();
    initiateBusReset();
    settleReset();
    // Two 48-byte buffers, the second not leading back to the first.
    startReceive(Ohci::ContextArResponse, 48, false);
    std::vector<uint32_t> block = readQuadletRequest(1, remoteRom, 9);
    block[0] = 9u << Ieee1394::HeaderLabelShift | Ieee1394::TcodeReadBlockRequest << Ieee1394::HeaderTcodeShift;
    block.push_back(40u << Ieee1394::HeaderDataLengthShift);
    // 16 header bytes + 40 data + trailer = 60: 48 in buffer 1, 12 in buffer 2.
    ASSERT_EQ(sendRequest(atProgramAt, block), Ieee1394::AckPending);
    model.sequencerStep();
    EXPECT_EQ(at(arProgramAt + 12) & 0xFFFF, 0u);
    // The second buffer took 12 of its 48 bytes, which leaves 36 for the next response.
    EXPECT_EQ(at(arProgramAt + 16 + 12) & 0xFFFF, 36u);
    EXPECT_EQ(at(arBuffersAt + 12) >> 16, 40u);
    std::vector<uint32_t> const rom = model.bus().nodeAt(1)->rom();
    // The first buffer has 48 - 16 = 32 bytes for data, which is 8 quadlets. The other 2 open the
    // second buffer and the trailer follows them at offset 8.
    for (uint32_t q = 0; q < 8; ++q)
        EXPECT_EQ(bigEndianAt(arBuffersAt + 16 + 4 * q), rom[q]);
    EXPECT_EQ(bigEndianAt(arBuffersAt + 0x1000), rom[8]);
    EXPECT_EQ(bigEndianAt(arBuffersAt + 0x1000 + 4), rom[9]);
    EXPECT_EQ(at(arBuffersAt + 0x1000 + 8) >> 16 & 0x1F, Ieee1394::AckComplete);
    EXPECT_TRUE(reg(Ohci::RegIntEventSet) & Ohci::IntRsPkt);
    set(Ohci::RegIntEventClear, Ohci::IntRsPkt);

    // The next response fills buffer 2 and waits: nothing is lost while it waits.
    ASSERT_EQ(sendRequest(atProgramAt, block), Ieee1394::AckPending);
    model.sequencerStep();
    // Of the second 60-byte response, 36 bytes fill this buffer and 24 are still to come. The
    // packet event must stay down until the whole packet is stored, since a driver would otherwise
    // parse half of one.
    EXPECT_EQ(at(arProgramAt + 16 + 12) & 0xFFFF, 0u);
    EXPECT_FALSE(reg(Ohci::RegIntEventSet) & Ohci::IntRsPkt);
    // A further step without a free buffer must change nothing: the packet neither completes nor
    // raises its event.
    model.sequencerStep();
    EXPECT_FALSE(reg(Ohci::RegIntEventSet) & Ohci::IntRsPkt);
    // Re-armed as a driver recycles a drained buffer: the rest lands in buffer 1.
    put(arProgramAt + 8, 0);
    // The drained descriptor gets its full count back before the second one is linked to it.
    // Linked first, it would be offered to the model with no free bytes.
    put(arProgramAt + 12, 48);
    // Clears the first response's bytes, so that the trailer checked at the end can only come from
    // the new one.
    std::memset(&ram[arBuffersAt], 0, 48);
    put(arProgramAt + 16 + 8, arProgramAt | 1);
    set(Ohci::ContextArResponse + Ohci::ContextControlSet, Ohci::ContextWake);
    model.sequencerStep();
    EXPECT_TRUE(reg(Ohci::RegIntEventSet) & Ohci::IntRsPkt);
    // The remaining 24 bytes are 20 of data and the 4-byte trailer, so the trailer is found at
    // offset 20 of the first buffer.
    EXPECT_EQ(at(arProgramAt + 12) & 0xFFFF, 48u - 24u);
    EXPECT_EQ(at(arBuffersAt + 20) >> 16 & 0x1F, Ieee1394::AckComplete);
}

TEST_F(OhciModelTest, PacketsOfAnOldGenerationAreFlushedAndAGoneNodeGivesAMissingAck)
{
    bringUp();
    initiateBusReset();
    settleReset();
    startReceive(Ohci::ContextArResponse, 4096, true);
    // Shows that the node answers in the current generation, so the flush that follows can only be
    // due to the reset.
    ASSERT_EQ(sendRequest(atProgramAt, readQuadletRequest(0, remoteRom, 1)), Ieee1394::AckPending);
    // A reset not yet taken in by the driver: nothing is sent.
    model.bus().reset();
    EXPECT_EQ(sendRequest(atProgramAt, readQuadletRequest(0, remoteRom, 2)), Ieee1394::EvtFlushed);
    // The event code is reported twice, in the descriptor's status and in the context's control
    // register.
    EXPECT_EQ(reg(Ohci::ContextAtRequest) & Ohci::ContextEventMask, Ieee1394::EvtFlushed);
    settleReset();
    EXPECT_EQ(sendRequest(atProgramAt, readQuadletRequest(0, remoteRom, 3)), Ieee1394::AckPending);
    // PHY 2 is the host itself now; PHY 3 is nobody.
    EXPECT_EQ(sendRequest(atProgramAt, readQuadletRequest(3, remoteRom, 4)), Ieee1394::EvtMissingAck);
    // A broken program stops the context as dead.
    put(atProgramAt + 0x400, 0x7000000C);
    set(Ohci::ContextAtRequest + Ohci::ContextControlClear, 0xFFFFFFFF);
    set(Ohci::ContextAtRequest + Ohci::ContextCommandPtr, (atProgramAt + 0x400) | 2);
    set(Ohci::ContextAtRequest + Ohci::ContextControlSet, Ohci::ContextRun);
    // A fresh run is needed for the model to fetch the bad descriptor. The failure then shows in
    // two places, the context's dead flag and the unrecoverable error event.
    model.sequencerStep();
    EXPECT_TRUE(reg(Ohci::ContextAtRequest) & Ohci::ContextDead);
    EXPECT_TRUE(reg(Ohci::RegIntEventSet) & Ohci::IntUnrecoverableError);
}

// Requests are handed to the bus as a remote node would send them. For the ROM and physical reads
// the answer comes back from the call itself; only packets meant for the receive context need a
// step to reach RAM.
TEST_F(OhciModelTest, RemoteNodesReadTheHostsRomAndReachItsMemoryThroughPhysicalRequests)
{
    bringUp();
    // The host's ROM: bus info block from the registers, the rest from the page.
    set(Ohci::RegConfigRomHeader, 0x0404ABCD);
    set(Ohci::RegConfigRomMap, romAt);
    // The page mirrors the ROM's offsets, so byte 20 is quadlet 5. The bytes are written in bus
    // order and must arrive as 0x0004C5FF.
    ram[romAt + 20] = 0x00;
    ram[romAt + 21] = 0x04;
    ram[romAt + 22] = 0xC5;
    ram[romAt + 23] = 0xFF;
    set(Ohci::RegHcControlSet, Ohci::HcBibImageValid);
    initiateBusReset();
    EXPECT_FALSE(model.bus().physicalReach(1, physicalAt, 4)); // not while the reset is pending
    settleReset();
    Ieee1394Packet read;
    read.tcode = Ieee1394::TcodeReadQuadletRequest;
    read.tLabel = 7;
    read.offset = remoteRom;
    Ieee1394Answer answer = model.bus().toHost(0, read);
    EXPECT_EQ(answer.ack, Ieee1394::AckPending);
    EXPECT_EQ(answer.response.quadlet, 0x0404ABCDu);
    // The response goes back to the node that asked, PHY 0, with the label of its request.
    EXPECT_EQ(answer.response.destination, 0xFFC0);
    EXPECT_EQ(answer.response.tLabel, 7);
    read.offset = remoteRom + 20;
    EXPECT_EQ(model.bus().toHost(0, read).response.quadlet, 0x0004C5FFu);

    // Physical reads and posted writes of the machine's RAM.
    put(physicalAt, 0x44332211);
    read.offset = physicalAt;
    answer = model.bus().toHost(1, read);
    EXPECT_EQ(answer.response.rcode, Ieee1394::RcodeComplete);
    // The processor stores 0x44332211 as the bytes 11 22 33 44, and the bus reads those with the
    // first byte highest.
    EXPECT_EQ(answer.response.quadlet, 0x11223344u);
    Ieee1394Packet write;
    write.tcode = Ieee1394::TcodeWriteBlockRequest;
    write.offset = physicalAt + 8;
    write.dataLength = 3;
    write.data = { 0xA, 0xB, 0xC };
    // A posted write is finished with its acknowledge, whereas a read is acknowledged as pending
    // and has a response.
    EXPECT_EQ(model.bus().toHost(1, write).ack, Ieee1394::AckComplete);
    EXPECT_EQ(ram[physicalAt + 10], 0xC);
    // Outside the machine's RAM: an address error, nothing written.
    read.offset = 0x0FFFFFFF0ull;
    // 0xFFFFFFF0 is still below 4 GiB, so the request counts as physical and fails only because
    // there is no RAM at that address.
    EXPECT_EQ(model.bus().toHost(1, read).response.rcode, Ieee1394::RcodeAddressError);
    // What a node may move without packets: what physical requests of its PHY reach.
    EXPECT_TRUE(model.bus().physicalReach(1, physicalAt, 0x1000));
    EXPECT_FALSE(model.bus().physicalReach(1, physicalAt, 0));
    EXPECT_FALSE(model.bus().physicalReach(1, 0xFFFFFFFFull, 2)); // past 4 GiB
    EXPECT_FALSE(model.bus().physicalReach(1, 0x100000000ull, 4)); // above the physical range
    EXPECT_FALSE(model.bus().physicalReach(7, physicalAt, 4)); // no such node

    // Without the physical filter bit the request goes to the receive request
    // context, after the bus reset's marker.
    startReceive(Ohci::ContextArRequest, 4096, true);
    set(Ohci::RegPhysicalRequestFilterLoClear, 1u << 1);
    EXPECT_FALSE(model.bus().physicalReach(1, physicalAt, 4));
    // Bit 1 stands for PHY 1 alone; PHY 0 keeps its direct access.
    EXPECT_TRUE(model.bus().physicalReach(0, physicalAt, 4));
    uint32_t const before = ram[physicalAt + 8];
    EXPECT_EQ(model.bus().toHost(1, write).ack, Ieee1394::AckComplete);
    EXPECT_EQ(ram[physicalAt + 8], before);
    model.sequencerStep();
    // The bus reset marker takes the first 16 bytes, with its trailer at offset 12. The write
    // follows at 16, with its source at 20, its length at 28 and its data from 32, so the third
    // byte, 0xC, is at 34.
    uint32_t const buffer = arBuffersAt + 0x4000;
    EXPECT_EQ(at(buffer) >> 4 & 0xF, Ieee1394::TcodePhyPacket);
    EXPECT_EQ(at(buffer + 12) >> 16 & 0x1F, Ieee1394::EvtBusReset);
    EXPECT_EQ(at(buffer + 16) >> 4 & 0xF, Ieee1394::TcodeWriteBlockRequest);
    EXPECT_EQ(at(buffer + 20) >> 16, 0xFFC1u);
    EXPECT_EQ(at(buffer + 28) >> 16, 3u);
    EXPECT_EQ(ram[buffer + 32 + 2], 0xC);
    EXPECT_TRUE(reg(Ohci::RegIntEventSet) & Ohci::IntRqPkt);
    // Without the asynchronous filter bit nothing takes it.
    set(Ohci::RegAsyncRequestFilterLoClear, 1u << 1);
    EXPECT_EQ(model.bus().toHost(1, write).ack, Ieee1394::EvtMissingAck);
}

// A second model with a running thread does the reset with no step from the test. The fixture's
// own model shares the window and the line but stays idle.
TEST_F(OhciModelTest, OnItsOwnThreadTheModelAnswersABusResetUnasked)
{
    OhciModel threaded({ disk() });
    SequencerThread sequencer([&threaded] { threaded.sequencerStep(); });
    threaded.attach(ModelServices { window, line, sequencer, nullptr });
    sequencer.start();
    threaded.memoryWrite(0, Ohci::RegSelfIdBuffer, 4, selfIdAt);
    threaded.memoryWrite(0, Ohci::RegLinkControlSet, 4, Ohci::LinkRcvSelfId);
    threaded.memoryWrite(0, Ohci::RegHcControlSet, 4, Ohci::HcLinkEnable);
    threaded.bus().reset();
    bool done = false;
    // Polls the event register for up to 500 * 10 ms, about five seconds, and ends early once the
    // self-IDs are in.
    for (int i = 0; i < 500 && !done; ++i) {
        done = threaded.memoryRead(0, Ohci::RegIntEventSet, 4) & Ohci::IntSelfIdComplete;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The thread is stopped before the result is checked, so it no longer works on the model while
    // the node id is read. With one remote node as PHY 0, the host is PHY 1.
    sequencer.stop();
    EXPECT_TRUE(done);
    EXPECT_EQ(threaded.memoryRead(0, Ohci::RegNodeId, 4) & 0xFFFF, 0xFFC1u);
}

// Goes through the whole machine instead of the model's own interface: description text, PCI
// function, registers at the BAR's address, RAM and interrupt line.
TEST(OhciMachine, TheMachineFilesControllerIsAPciFunctionWithItsNodesItsRegistersAndItsLine)
{
    MachineDescription description;
    std::string error;
    // node1 is written before node0 on purpose for the check at the end: a node's place in the
    // chain follows its number, not its line in the text.
    std::string const text = "machine = pc\nmemory = 16M\n[ohci1394 5]\nnode1 = 0x0008DC0000000042\n"
                             "node0 = 0x0001A30000005678\nnode0.speed = 200\n";
    ASSERT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, "", ignore, error);
    ASSERT_TRUE(machine) << error;
    HardwareBus& bus = *machine;
    PciFunctionEntry ohci;
    bool found = false;
    // The loop stops at the first match, which leaves the controller's entry in ohci for the
    // checks below.
    for (uint32_t i = 0; i < bus.functionCount() && !found; ++i)
        found = bus.functionEntry(i, ohci) && ohci.classCode == OhciIdentity::classCode;
    ASSERT_TRUE(found);
    EXPECT_EQ(ohci.device, 5u);
    EXPECT_EQ(ohci.barKind[0], BarKind::memory);
    EXPECT_EQ(ohci.barSize[0], Ohci::RegisterWindowBytes);
    ASSERT_NE(ohci.interruptLine, 0u);
    uint32_t const registers = ohci.barBase[0];
    EXPECT_EQ(bus.registerRead(registers + Ohci::RegVersion, 4), Ohci::VersionOhci11);

    // A bus reset asked through the PHY: the self-IDs in the machine's RAM, the line raised.
    bus.registerWrite(registers + Ohci::RegSelfIdBuffer, 4, selfIdAt);
    bus.registerWrite(registers + Ohci::RegLinkControlSet, 4, Ohci::LinkRcvSelfId);
    bus.registerWrite(registers + Ohci::RegHcControlSet, 4, Ohci::HcLinkEnable);
    // Only the self-ID event is enabled, so the wait cannot end on busReset, when the self-ID
    // buffer would not be filled yet.
    bus.registerWrite(registers + Ohci::RegIntMaskSet, 4, Ohci::IntMasterEnable | Ohci::IntSelfIdComplete);
    bus.registerWrite(registers + Ohci::RegPhyControl, 4,
                      Ieee1394::PhyRegGapCount << Ohci::PhyRegAddrShift | Ohci::PhyWrReg | Ieee1394::PhyInitiateReset);
    ASSERT_TRUE(bus.waitInterrupt(ohci.interruptLine, 10000));
    EXPECT_EQ(bus.registerRead(registers + Ohci::RegSelfIdCount, 4) >> Ohci::SelfIdSizeShift & Ohci::SelfIdSizeMask,
              7u);
    // Index 0 is the header; the packets of PHY 0, 1 and 2 are at 1, 3 and 5, each followed by its
    // inverse.
    uint32_t packets[7];
    std::memcpy(packets, bus.ram() + selfIdAt, sizeof packets);
    // node0 is the host's neighbour (PHY 1) at S200, node1 the far end (PHY 0).
    EXPECT_EQ(packets[3] >> Ieee1394::SelfIdPhyShift & Ieee1394::SelfIdPhyMask, 1u);
    EXPECT_EQ(packets[3] >> Ieee1394::SelfIdSpeedShift & 3, Ieee1394::SpeedS200);
    EXPECT_EQ(packets[5] >> Ieee1394::SelfIdPhyShift & Ieee1394::SelfIdPhyMask, 2u);
    EXPECT_EQ(bus.registerRead(registers + Ohci::RegNodeId, 4) & 0xFFFF, 0xFFC2u);
    // The event itself is not cleared. Masking it must be enough to lower the line, so the short
    // wait has to run out.
    bus.registerWrite(registers + Ohci::RegIntMaskClear, 4, 0xFFFFFFFF);
    EXPECT_FALSE(bus.waitInterrupt(ohci.interruptLine, 50));
}

// Checks the nodes made from a description by reading their ROMs; no machine is created and no bus
// is run.
TEST(OhciMachine, TheFileMakesSbp2UnitsCamerasAndPlainNodes)
{
    MachineDescription description;
    std::string error;
    std::string const text = "machine = pc\n[ohci1394 3]\nnode0 = 0x0001A30000000001\nnode0.lun2 = b.img\n"
                             "node0.lun0 = a.img\nnode1 = 0x0008DC0000000042\nnode1.unit = camera\nnode2 = 9\n"
                             "node3 = 10\nnode3.unit = sbp2\nnode3.login = refuse\nsbp2 = c.img\n";
    ASSERT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
    std::vector<std::shared_ptr<Ieee1394Node>> const nodes = ieee1394Nodes(description.devices[0]);
    // Four numbered nodes, plus one that the sbp2 key adds at the end with a GUID of its own.
    ASSERT_EQ(nodes.size(), 5u);
    // The unit directories' spec ids and LUN entries.
    auto unitOf = [](Ieee1394Node const& node) {
        // Looks through the root directory for the first unit directory entry and returns that
        // directory's entries without its header quadlet. A node without a unit gives an empty
        // list.
        std::vector<uint32_t> const& rom = node.rom();
        uint32_t const rootLength = rom[5] >> 16;
        for (size_t entry = 6; entry < 6 + rootLength; ++entry)
            if (rom[entry] >> 24 == 0xD1) {
                size_t const at = entry + (rom[entry] & 0xFFFFFF);
                return std::vector<uint32_t>(rom.begin() + long(at) + 1, rom.begin() + long(at) + 1 + (rom[at] >> 16));
            }
        return std::vector<uint32_t>();
    };
    // Keeps the entries with key 0x14 and of those the low 16 bits, the LUN; the bits between are
    // masked out.
    auto luns = [&](Ieee1394Node const& node) {
        std::vector<uint32_t> found;
        for (uint32_t entry : unitOf(node))
            if (entry >> 24 == 0x14)
                found.push_back(entry & 0xFFFF);
        return found;
    };
    EXPECT_NE(dynamic_cast<Sbp2Node*>(nodes[0].get()), nullptr);
    // The text names lun2 before lun0, yet the ROM must list them in ascending order.
    EXPECT_EQ(luns(*nodes[0]), (std::vector<uint32_t> { 0, 2 }));
    EXPECT_EQ(unitOf(*nodes[1]).at(0), 0x12000000u | Ieee1394::CameraUnitSpecId);
    EXPECT_TRUE(unitOf(*nodes[2]).empty());
    ASSERT_NE(dynamic_cast<Sbp2Node*>(nodes[3].get()), nullptr);
    // A node can be an SBP-2 unit without an image: the type is right, but its directory offers no
    // LUN.
    EXPECT_TRUE(luns(*nodes[3]).empty());
    EXPECT_EQ(nodes[4]->guid(), ownSbp2NodeGuid);
    EXPECT_EQ(luns(*nodes[4]), (std::vector<uint32_t> { 0 }));
}
