// The SBP-2 disk unit on the bus, driven by a test host as its initiator: its
// unit directory, the management agent's logins, reconnects and logouts, and
// the command block agent's refusals of ORBs, page tables and data it must not
// follow (the commands that reach the disk are in Sbp2ModelQemuTest.cpp).
#include "hardware/ieee1394/Sbp2Model.h"
#include "hardware/tests/Sbp2TestHost.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace HostKernel;
using namespace Sbp2Test;

namespace {

constexpr uint64_t diskGuid = 0x0001A30000005678ull;
// The end of the RAM is 0x40000, and the refusal cases below place ORBs, tables and data relative
// to it.
constexpr uint32_t ramBytes = 0x40000;
// Addresses under this are outside what the bus may reach although the RAM vector has bytes there;
// a case below uses 0x100 for that.
constexpr uint32_t reachFrom = 0x1000;
constexpr Layout layout = { 0x2000, 0x2400, 0x3000 };
constexpr uint32_t dataAt = 0x10000;

// Numbers the SCSI units in list order, whatever the LUNs are. The list { 0, 4 } gives LUN 4 the
// unit 1, and its command agent is likewise the one at index 1.
Sbp2NodeSetup diskSetup(std::vector<uint16_t> const& luns, bool refuse = false)
{
    Sbp2NodeSetup setup;
    setup.guid = diskGuid;
    setup.vendorId = 0x0001A3;
    for (size_t i = 0; i < luns.size(); ++i)
        setup.luns.push_back({ luns[i], uint8_t(i) });
    setup.refuseLogin = refuse;
    return setup;
}

class Sbp2Model : public ::testing::Test {
protected:
    // The node gets no thread, so tests step it with runPending. A test that plugs several nodes
    // has to remove each one first, as they share one GUID.
    void plug(Sbp2NodeSetup const& setup)
    {
        node = std::make_shared<Sbp2Node>(setup, false);
        ASSERT_TRUE(host.bus.addNode(node));
    }
    StatusBlock login(uint16_t lun) { return manage(host, *node, layout, Sbp2::FunctionLogin, lun); }
    // Reads the id from the response last written at layout.response, so it must be called after a
    // successful login and before anything overwrites that place. The upper half of the same
    // quadlet is the response length.
    uint16_t loginId() { return uint16_t(host.quadletAt(layout.response) & Sbp2::LoginIdMask); }
    // Reads the state register over the bus as the host would. A refused read becomes 0xFFFFFFFF,
    // which lets a test tell a closed agent from one in some state. The index follows the order of
    // the LUN list, not the LUN numbers.
    uint32_t agentState(uint32_t index = 0)
    {
        Ieee1394Answer const answer = host.send(Ieee1394::TcodeReadQuadletRequest,
                                                commandAgent + index * Sbp2::AgentRegisterBytes + Sbp2::AgentState);
        return answer.response.rcode == Ieee1394::RcodeComplete ? answer.response.quadlet : 0xFFFFFFFFu;
    }
    // Sends the command ORB at layout.orb to the first agent and runs it.
    StatusBlock command()
    {
        size_t const before = host.statusCount();
        host.writePointer(commandAgent + Sbp2::OrbPointer, layout.orb);
        node->runPending();
        return host.statusCount() > before ? host.lastStatus() : StatusBlock();
    }
    uint16_t hostId() { return host.bus.hostNodeId(); }

    // Declared before host, whose initializer takes its data pointer; members are built in this
    // order and destroyed in reverse, so the RAM outlives the host.
    std::vector<uint8_t> ram = std::vector<uint8_t>(ramBytes);
    TestHost host { ram.data(), ramBytes, reachFrom };
    std::shared_ptr<Sbp2Node> node;
};

// The size counts bytes for direct data and entries with a page table. Some cases below OR further
// bits on top: 3 at the speed field turns the 2 set here into 3.
uint32_t readFlags(uint32_t size, bool pageTable = false)
{
    return Sbp2::OrbNotify | Sbp2::CmdDirectionFromTarget | 2u << Sbp2::CmdSpeedShift
        | Sbp2::MaxPayloadBySpeed[2] << Sbp2::CmdMaxPayloadShift | (pageTable ? Sbp2::CmdPageTablePresent : 0u) | size;
}

// LBA 5 and two blocks, thus 1024 bytes, which is the size most of the direct cases below
// announce.
std::vector<uint8_t> const read10 = { 0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0 };

}

TEST_F(Sbp2Model, TheUnitDirectoryNamesAnSbp2DiskWithItsAgentAndEveryLun)
{
    plug(diskSetup({ 0, 1, 2 }));
    std::vector<uint32_t> const& rom = node->rom();
    // The root directory starts at quadlet 5, after the bus information block. The upper half of a
    // directory's first quadlet is the number of entries that follow it.
    uint32_t const rootLength = rom[5] >> 16;
    std::vector<uint32_t> unit;
    for (size_t entry = 6; entry < 6 + rootLength; ++entry) {
        if (rom[entry] >> 24 == 0xD1) {
            // The low 24 bits of a directory entry are an offset in quadlets, counted from the
            // entry itself and not from the start of the ROM.
            size_t const at = entry + (rom[entry] & 0xFFFFFF);
            // Checked before the copy, because a wrong offset or length would run past the ROM's
            // end.
            ASSERT_LT(at + (rom[at] >> 16), rom.size());
            unit.assign(rom.begin() + long(at) + 1, rom.begin() + long(at) + 1 + (rom[at] >> 16));
        }
    }
    // The agent entry 0x54008000 holds a quadlet offset: 0x8000 times 4 is 0x20000 above
    // 0xF0000000, the address written to at the end. The last three entries are LUNs 0, 1 and 2.
    // Comparing the whole list also fixes the order and rules out extra entries.
    std::vector<uint32_t> const expected = { 0x1200609E, 0x13010483, 0x3800609E, 0x390104D8, 0x54008000,
                                             0x3A000A08, 0x14000000, 0x14000001, 0x14000002 };
    EXPECT_EQ(unit, expected);
    // The agent the ROM names answers there: a management ORB pointer is taken.
    EXPECT_EQ(host.writePointer(0xFFFF00000000ull | (0xF0000000u + 4 * 0x8000), layout.orb).ack, Ieee1394::AckComplete);
}

TEST_F(Sbp2Model, LoginQueryReconnectAfterABusResetAndLogout)
{
    plug(diskSetup({ 0, 4 }));
    // LUN 4 is the second in the list, so this login opens the agent at index 1 and leaves index 0
    // closed.
    StatusBlock status = login(4);
    ASSERT_FALSE(status.bytes.empty());
    EXPECT_EQ(status.bytes.size(), 8u);
    EXPECT_EQ(status.response, Sbp2::RespRequestComplete);
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_FALSE(status.dead);
    EXPECT_EQ(status.orb, layout.orb);
    // The login response: its length and id, the second LUN's command agent, a hold of 1 s.
    EXPECT_EQ(host.quadletAt(layout.response) >> 16, 16u);
    uint16_t const id = loginId();
    // This quadlet and the next form the agent's 48-bit address, 0xFFFFF0030020.
    EXPECT_EQ(host.quadletAt(layout.response + 4), 0x0000FFFFu);
    EXPECT_EQ(host.quadletAt(layout.response + 8), 0xF0030020u);
    // The hold is stored as seconds less one, so 0 stands for one second.
    EXPECT_EQ(host.quadletAt(layout.response + 12), 0u);
    EXPECT_EQ(agentState(1), Sbp2::AgentStateReset);
    EXPECT_EQ(agentState(0), 0xFFFFFFFFu); // no login on LUN 0: its agent refuses

    // Query logins: one login, the host's node id and the login id.
    status = manage(host, *node, { 0x2000, 0x2800, 0 }, Sbp2::FunctionQueryLogins, 4);
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    // The length of 16 is 4 bytes for this quadlet and 12 for the one login; the low half counts
    // the logins. The response goes to 0x2800 so that the login response at 0x2400 stays intact.
    EXPECT_EQ(host.quadletAt(0x2800), 16u << 16 | 1);
    EXPECT_EQ(host.quadletAt(0x2804), uint32_t(hostId()) << 16 | id);

    // A bus reset holds the login: its agent is closed until the reconnect.
    host.bus.reset();
    ASSERT_EQ(node->logins().size(), 1u);
    EXPECT_TRUE(node->logins()[0].held);
    EXPECT_EQ(agentState(1), 0xFFFFFFFFu);
    // A wrong id is refused without ending the held login, which the right id then takes up again.
    status = manage(host, *node, layout, Sbp2::FunctionReconnect, uint16_t(id + 1));
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpLoginIdNotRecognized);
    status = manage(host, *node, layout, Sbp2::FunctionReconnect, id);
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_FALSE(node->logins()[0].held);
    // The reconnect keeps the login but opens its agent afresh, in the reset state.
    EXPECT_EQ(agentState(1), Sbp2::AgentStateReset);

    // Logout ends it; a second one finds no login.
    EXPECT_EQ(manage(host, *node, layout, Sbp2::FunctionLogout, id).sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_TRUE(node->logins().empty());
    EXPECT_EQ(manage(host, *node, layout, Sbp2::FunctionLogout, id).sbpStatus, Sbp2::SbpLoginIdNotRecognized);
}

TEST_F(Sbp2Model, AFreshLoginAfterABusResetEndsTheHeldOne)
{
    plug(diskSetup({ 0 }));
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    uint16_t const first = loginId();
    host.bus.reset();
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    // The new login gets a new id, so a late reconnect with the old one cannot take hold of it.
    // The count of one below shows that the held login was replaced, not kept beside the new one.
    EXPECT_NE(loginId(), first);
    ASSERT_EQ(node->logins().size(), 1u);
    EXPECT_FALSE(node->logins()[0].held);
    EXPECT_EQ(manage(host, *node, layout, Sbp2::FunctionReconnect, first).sbpStatus, Sbp2::SbpLoginIdNotRecognized);
}

TEST_F(Sbp2Model, RefusedManagementRequests)
{
    struct Case {
        char const* what;
        bool refuse;
        uint32_t function;
        // Passed on as the LUN for logins and query logins, and as the login id for a reconnect.
        uint16_t id;
        // A login response takes 16 bytes, so a buffer of 8 cannot hold it and the login is turned
        // down before anything is stored.
        uint32_t responseLength;
        uint32_t sbpStatus;
    } const cases[] = {
        { "a node that refuses logins", true, Sbp2::FunctionLogin, 0, 256, Sbp2::SbpAccessDenied },
        { "a LUN the unit has not", false, Sbp2::FunctionLogin, 3, 256, Sbp2::SbpLunNotSupported },
        { "a login response too short", false, Sbp2::FunctionLogin, 0, 8, Sbp2::SbpFunctionRejected },
        { "a target reset", false, Sbp2::FunctionTargetReset, 0, 256, Sbp2::SbpRequestTypeNotSupported },
        { "a reconnect without a login", false, Sbp2::FunctionReconnect, 1, 256, Sbp2::SbpLoginIdNotRecognized },
        { "query logins of a missing LUN", false, Sbp2::FunctionQueryLogins, 9, 256, Sbp2::SbpLunNotSupported },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        plug(diskSetup({ 0 }, c.refuse));
        // Zeroing the RAM matters for the last check of the loop: a response quadlet of 0 then
        // means that the unit wrote none. It has to come before manage, which puts the ORB there.
        std::fill(ram.begin(), ram.end(), 0);
        StatusBlock const status = manage(host, *node, layout, c.function, c.id, c.responseLength);
        ASSERT_FALSE(status.bytes.empty());
        // A refusal is still a completed request; the reason is in sbpStatus alone.
        EXPECT_EQ(status.response, Sbp2::RespRequestComplete);
        EXPECT_EQ(status.sbpStatus, c.sbpStatus);
        EXPECT_TRUE(node->logins().empty());
        EXPECT_EQ(host.quadletAt(layout.response), 0u); // no login response
        // Frees the GUID for the node that the next case plugs in.
        ASSERT_TRUE(host.bus.removeNode(diskGuid));
    }
}

TEST_F(Sbp2Model, AnotherInitiatorsStandingLoginKeepsTheLun)
{
    plug(diskSetup({ 0 }));
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    // The same management ORB from another node of the bus.
    Ieee1394Packet request;
    // The packet goes straight to the node's answer with a source of its own, since the host would
    // send it under its own node id. The login ORB for LUN 0 is still in RAM from the first login
    // and is simply offered again.
    request.tcode = Ieee1394::TcodeWriteBlockRequest;
    request.source = uint16_t(Ieee1394::LocalBusNodeBase | 7);
    request.offset = managementAgent;
    request.dataLength = 8;
    // The eight bytes are a big-endian ORB pointer. The ORB is at 0x2000, so the last two bytes,
    // 0x20 and 0x00, are enough.
    request.data = { 0, 0, 0, 0, 0, 0, uint8_t(layout.orb >> 8), uint8_t(layout.orb) };
    EXPECT_EQ(node->answer(request).ack, Ieee1394::AckComplete);
    // The acknowledgement only says that the pointer was taken; the request is judged here, when
    // the node runs.
    node->runPending();
    EXPECT_EQ(host.lastStatus().sbpStatus, Sbp2::SbpAccessDenied);
    // Its agent is the login's initiator's alone.
    request.tcode = Ieee1394::TcodeReadQuadletRequest;
    request.offset = commandAgent + Sbp2::AgentState;
    EXPECT_EQ(node->answer(request).response.rcode, Ieee1394::RcodeAddressError);
    // A management write while one is in progress meets a conflict.
    request.tcode = Ieee1394::TcodeWriteBlockRequest;
    // Nothing calls runPending between the next two writes, so the first is still waiting when the
    // second arrives.
    request.offset = managementAgent;
    EXPECT_EQ(node->answer(request).ack, Ieee1394::AckComplete);
    EXPECT_EQ(node->answer(request).response.rcode, Ieee1394::RcodeConflictError);
}

TEST_F(Sbp2Model, CommandOrbsItMustNotFollowAreRefusedWithoutTouchingMemory)
{
    plug(diskSetup({ 0 }));
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    uint16_t const self = hostId();
    // For a transport failure the status byte holds two fields: which object could not be reached,
    // and the kind of error.
    auto const transport = [](uint32_t object, uint32_t error) { return object << Sbp2::FailureObjectShift | error; };
    // The addresses are chosen to miss by a little. Data of 1024 bytes at ramBytes - 512 ends 512
    // bytes past the RAM, and four table entries at ramBytes - 8 need 32 bytes where 8 are left. A
    // table of 513 entries is one over the 512 the unit takes. The last case is well formed and
    // fails only because no SCSI side was attached.
    struct Case {
        char const* what;
        uint32_t orbAt;
        uint16_t dataNode;
        uint32_t data;
        uint32_t flags;
        uint32_t response;
        uint32_t sbpStatus;
    } const cases[] = {
        { "a page table of 513 entries", layout.orb, self, layout.pageTable, readFlags(513, true),
          Sbp2::RespRequestComplete, Sbp2::SbpResourcesUnavailable },
        { "a page table entry beyond the RAM", layout.orb, self, layout.pageTable, readFlags(2, true),
          Sbp2::RespTransportFailure, transport(Sbp2::FailureObjectDataBuffer, Sbp2::FailureErrorAddress) },
        { "a page table beyond the RAM", layout.orb, self, ramBytes - 8, readFlags(4, true), Sbp2::RespTransportFailure,
          transport(Sbp2::FailureObjectPageTable, Sbp2::FailureErrorAddress) },
        { "a normalized page table", layout.orb, self, layout.pageTable, readFlags(2, true) | 1u << 16,
          Sbp2::RespRequestComplete, Sbp2::SbpPageSizeNotSupported },
        { "data beyond the RAM", layout.orb, self, ramBytes - 512, readFlags(1024), Sbp2::RespTransportFailure,
          transport(Sbp2::FailureObjectDataBuffer, Sbp2::FailureErrorAddress) },
        { "data below the physical range", layout.orb, self, 0x100, readFlags(512), Sbp2::RespTransportFailure,
          transport(Sbp2::FailureObjectDataBuffer, Sbp2::FailureErrorAddress) },
        { "data with another node", layout.orb, uint16_t(self - 1), dataAt, readFlags(1024), Sbp2::RespTransportFailure,
          transport(Sbp2::FailureObjectDataBuffer, Sbp2::FailureErrorAddress) },
        { "a request format of its own", layout.orb, self, dataAt, readFlags(1024) | 1u << 29,
          Sbp2::RespRequestComplete, Sbp2::SbpRequestTypeNotSupported },
        { "a speed above the node's", layout.orb, self, dataAt, readFlags(1024) | 3u << 24, Sbp2::RespRequestComplete,
          Sbp2::SbpSpeedNotSupported },
        { "an ORB beyond the RAM", ramBytes - 16, self, dataAt, readFlags(1024), Sbp2::RespTransportFailure,
          transport(Sbp2::FailureObjectOrb, Sbp2::FailureErrorAddress) },
        { "a good ORB but no disk behind the unit", layout.orb, self, dataAt, readFlags(1024),
          Sbp2::RespRequestComplete, Sbp2::SbpUnspecifiedError },
    };
    // Two page table entries: one in the RAM, one past its end.
    host.put(layout.pageTable, { 4096u << 16, dataAt, 4096u << 16, ramBytes });
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The case with its ORB at ramBytes - 16 gets none written, as a whole one would run off
        // the end of the vector. The agent is pointed there all the same and has to fail at the
        // fetch.
        if (c.orbAt < ramBytes - Sbp2::OrbBytes)
            commandOrb(host, c.orbAt, c.dataNode, c.data, c.flags, read10);
        // The pattern is renewed for each case, so a changed byte belongs to the ORB just run.
        std::fill(ram.begin() + dataAt, ram.begin() + dataAt + 0x2000, 0xA5);
        size_t const before = host.statusCount();
        host.writePointer(commandAgent + Sbp2::OrbPointer, c.orbAt);
        node->runPending();
        // Exactly one status must come for each pointer, even when the ORB itself could not be
        // read.
        ASSERT_EQ(host.statusCount(), before + 1);
        StatusBlock const status = host.lastStatus();
        EXPECT_EQ(status.response, c.response);
        EXPECT_EQ(status.sbpStatus, c.sbpStatus);
        EXPECT_TRUE(status.dead);
        EXPECT_EQ(status.orb, c.orbAt);
        EXPECT_EQ(ram[dataAt], 0xA5);
        // Dead: a new ORB pointer is ignored until the agent is reset.
        EXPECT_EQ(agentState(), Sbp2::AgentStateDead);
        host.writePointer(commandAgent + Sbp2::OrbPointer, c.orbAt);
        EXPECT_EQ(node->runPending(), 0u);
        // Also prepares the next case, whose pointer a dead agent would ignore.
        host.send(Ieee1394::TcodeWriteQuadletRequest, commandAgent + Sbp2::AgentReset, {}, 0);
        EXPECT_EQ(agentState(), Sbp2::AgentStateReset);
    }
    // The 513-entry table was never read.
    for (uint64_t read : host.reads)
        EXPECT_FALSE(read >= layout.pageTable + 512 * 8 && read < layout.pageTable + 513 * 8);
}

TEST_F(Sbp2Model, DummyOrbsInAListAndTheDoorbell)
{
    plug(diskSetup({ 0 }));
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    // Dummy ORBs exercise the list handling without a disk. With the notify bit set each of them
    // stores a status, so counting statuses counts the ORBs run.
    uint32_t const dummy = Sbp2::OrbNotify | Sbp2::FormatDummy << Sbp2::OrbRequestFormatShift;
    commandOrb(host, 0x4000, 0, 0, dummy, {}, 0, 0x4040); // next: 0x4040
    // Written without a next pointer, so the list ends here.
    commandOrb(host, 0x4040, 0, 0, dummy, {});
    size_t const before = host.statusCount();
    host.writePointer(commandAgent + Sbp2::OrbPointer, 0x4000);
    node->runPending();
    ASSERT_EQ(host.statusCount(), before + 2);
    StatusBlock status = host.lastStatus();
    EXPECT_EQ(status.orb, 0x4040u);
    EXPECT_EQ(status.source, Sbp2::SourceOrbListEnds);
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpDummyOrbCompleted);
    EXPECT_FALSE(status.dead);
    // At the end of a list the agent suspends and keeps its place, which is what lets the doorbell
    // continue from 0x4040.
    EXPECT_EQ(agentState(), Sbp2::AgentStateSuspended);
    // The initiator appends an ORB and rings: the agent follows the new next pointer.
    commandOrb(host, 0x4080, 0, 0, dummy, {});
    // Overwrites the first two quadlets of the finished ORB, its next pointer. The new ORB must be
    // complete before it is linked, and linked before the doorbell rings, because the agent then
    // follows the pointer.
    host.put(0x4040, { 0, 0x4080 });
    host.send(Ieee1394::TcodeWriteQuadletRequest, commandAgent + Sbp2::Doorbell, {}, 0);
    node->runPending();
    // One more status and not two: the agent goes on to 0x4080 without running 0x4040 again.
    ASSERT_EQ(host.statusCount(), before + 3);
    EXPECT_EQ(host.lastStatus().orb, 0x4080u);
    // A ring with nothing new leaves it suspended.
    host.send(Ieee1394::TcodeWriteQuadletRequest, commandAgent + Sbp2::Doorbell, {}, 0);
    node->runPending();
    EXPECT_EQ(host.statusCount(), before + 3);
    EXPECT_EQ(agentState(), Sbp2::AgentStateSuspended);
}

TEST_F(Sbp2Model, ABusResetDropsAFetchNotYetRunAndUnplugEndsTheLogins)
{
    plug(diskSetup({ 0 }));
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    commandOrb(host, layout.orb, 0, 0, Sbp2::OrbNotify | Sbp2::FormatDummy << Sbp2::OrbRequestFormatShift, {});
    size_t const before = host.statusCount();
    // The write only queues the fetch. The reset comes before runPending, so the dummy ORB, which
    // would have stored a status, must never run.
    host.writePointer(commandAgent + Sbp2::OrbPointer, layout.orb);
    host.bus.reset();
    node->runPending();
    EXPECT_EQ(host.statusCount(), before);

    // Unplugged and back: no login survives, the ROM answers, a login works again.
    ASSERT_TRUE(host.bus.removeNode(diskGuid));
    // Unlike a bus reset, which leaves a login held, removing the node ends it at once.
    EXPECT_TRUE(node->logins().empty());
    ASSERT_TRUE(host.bus.addNode(node));
    // Byte 12 of the ROM is the upper half of the GUID, here 0x0001A300.
    EXPECT_EQ(host.send(Ieee1394::TcodeReadQuadletRequest, Ieee1394Node::romOffset + 12).response.quadlet,
              uint32_t(diskGuid >> 32));
    EXPECT_EQ(manage(host, *node, layout, Sbp2::FunctionReconnect, 1).sbpStatus, Sbp2::SbpLoginIdNotRecognized);
    EXPECT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
}

TEST(Sbp2ModelThread, OnItsOwnThreadTheUnitAnswersALoginAndStopsWhenUnplugged)
{
    std::vector<uint8_t> ram(ramBytes);
    TestHost host(ram.data(), ramBytes, reachFrom);
    // With true the node works on its own thread, so nothing in this test calls runPending.
    auto node = std::make_shared<Sbp2Node>(diskSetup({ 0 }), true);
    ASSERT_TRUE(host.bus.addNode(node));
    host.put(layout.orb,
             { 0, 0, 0, layout.response, managementWord(Sbp2::FunctionLogin, 0), 256, uint32_t(statusFifo >> 32),
               uint32_t(statusFifo) });
    // The ORB above has to be complete before this write, since the node's thread may fetch it
    // right away.
    ASSERT_EQ(host.writePointer(managementAgent, layout.orb).ack, Ieee1394::AckComplete);
    // Waits in steps of 10 ms until the first status arrives, for about 10 seconds at least before
    // giving up; the count is asserted afterwards.
    for (int i = 0; i < 1000 && host.statusCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(host.statusCount(), 1u);
    EXPECT_EQ(host.lastStatus().sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_EQ(node->logins().size(), 1u);
    ASSERT_TRUE(host.bus.removeNode(diskGuid));
    EXPECT_TRUE(node->logins().empty());
}
