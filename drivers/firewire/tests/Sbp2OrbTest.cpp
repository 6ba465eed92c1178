// What the SBP-2 disk puts into memory for the target and takes from its status
// writes: ORBs, page tables within their page, status blocks cut to one.
#include "drivers/firewire/Sbp2Orb.h"
#include "platform/ohci1394/Ieee1394.h"
#include "platform/ohci1394/Sbp2.h"
#include "runtime/ByteOrder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

uint32_t big(uint8_t const* bytes, uint32_t index)
{
    uint8_t const* at = bytes + 4 * index;
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

void putBig(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

// A block write request as the receive context stores it, with the data
// length the header claims and the bytes that are there.
std::vector<uint8_t> blockWrite(uint32_t claimed, std::vector<uint8_t> const& data,
                                uint32_t tcode = Ieee1394::TcodeWriteBlockRequest)
{
    std::vector<uint8_t> packet(Ieee1394::HeaderBytesLong + data.size() + Ieee1394::TrailerBytes);
    ByteOrder::writeLe32(&packet[0], tcode << Ieee1394::HeaderTcodeShift | 0xFFC2u << 16);
    ByteOrder::writeLe32(&packet[4], 0xFFC0u << 16 | 0x0001);
    ByteOrder::writeLe32(&packet[8], 0);
    ByteOrder::writeLe32(&packet[12], claimed << Ieee1394::HeaderDataLengthShift);
    std::copy(data.begin(), data.end(), packet.begin() + Ieee1394::HeaderBytesLong);
    return packet;
}

std::vector<uint8_t> statusBlock(uint32_t bytes, uint32_t orb, uint32_t sbpStatus = 0)
{
    std::vector<uint8_t> block(bytes, 0xEE);
    putBig(&block[0], sbpStatus << Sbp2::StatusSbpShift);
    putBig(&block[4], orb | 1); // the low bits are not part of the address
    return block;
}

constexpr uint32_t orbAddress = 0x00123000;

}

TEST(Sbp2Orb, PageTablesOf4096ByteSegmentsStayWithinTheirPage)
{
    std::vector<uint8_t> table(Sbp2::PageTableMaxEntries * Sbp2::PageTableEntryBytes + 16, 0xAA);
    uint8_t orb[Sbp2Orb::orbBytes];
    uint8_t block[Sbp2::CommandBlockBytes];
    Sbp2Orb::readWrite(block, 0, false, 0, 256);

    // 256 blocks of 512 bytes: 32 entries, the table's address in the ORB.
    ASSERT_TRUE(Sbp2Orb::buildCommand(orb, block, 0xFFC2, Ieee1394::SpeedS400, true, 0x00400000, 0x20000, table.data(),
                                      0x00777000));
    EXPECT_EQ(big(orb, 3), 0x00777000u);
    EXPECT_EQ(big(orb, 4),
              Sbp2::OrbNotify | Sbp2::CmdDirectionFromTarget | 2u << 24 | 9u << 20 | Sbp2::CmdPageTablePresent | 32u);
    EXPECT_EQ(big(table.data(), 62), 4096u << 16);
    EXPECT_EQ(big(table.data(), 63), 0x00400000u + 31 * 4096);

    // A last segment shorter than the rest.
    EXPECT_EQ(Sbp2Orb::buildPageTable(table.data(), Sbp2::PageTableMaxEntries, 0x1000, 0x10000 + 100), 17u);
    EXPECT_EQ(big(table.data(), 32), 100u << 16);

    // 512 entries fill the page; one more is refused and nothing is written.
    uint32_t const most = Sbp2::PageTableMaxEntries * Sbp2::PageBytes;
    EXPECT_TRUE(Sbp2Orb::buildCommand(orb, block, 0xFFC2, Ieee1394::SpeedS400, true, 0, most, table.data(), 0x7000));
    EXPECT_EQ(big(orb, 4) & Sbp2::CmdDataSizeMask, Sbp2::PageTableMaxEntries);
    std::fill(table.begin(), table.end(), 0xAA);
    std::fill(orb, orb + sizeof orb, 0x55);
    EXPECT_FALSE(
        Sbp2Orb::buildCommand(orb, block, 0xFFC2, Ieee1394::SpeedS400, true, 0, most + 1, table.data(), 0x7000));
    for (uint8_t byte : table)
        ASSERT_EQ(byte, 0xAA);
    EXPECT_EQ(orb[0], 0x55);
}

TEST(Sbp2Orb, CommandOrbsCarryTheDataDirectlyBelow64KiB)
{
    uint8_t orb[Sbp2Orb::orbBytes];
    uint8_t block[Sbp2::CommandBlockBytes];
    Sbp2Orb::readWrite(block, 1, true, 0x01020304, 0x0102);
    EXPECT_EQ(block[0], 0x2A);
    EXPECT_EQ(block[1], 0x20);
    EXPECT_EQ(big(block, 0) & 0xFFFF, 0x0102u);
    EXPECT_EQ(block[5], 0x04);
    EXPECT_EQ(block[7], 0x01);
    EXPECT_EQ(block[8], 0x02);
    ASSERT_TRUE(Sbp2Orb::buildCommand(orb, block, 0xFFC1, Ieee1394::SpeedS100, false, 0x00300000, 0xFFFF, nullptr, 0));
    EXPECT_EQ(big(orb, 0), Sbp2::NullOrb);
    EXPECT_EQ(big(orb, 2), 0xFFC10000u);
    EXPECT_EQ(big(orb, 3), 0x00300000u);
    EXPECT_EQ(big(orb, 4), Sbp2::OrbNotify | 7u << 20 | 0xFFFFu);
    EXPECT_EQ(big(orb, 5), big(block, 0));
    EXPECT_FALSE(Sbp2Orb::buildCommand(orb, block, 0xFFC1, Ieee1394::SpeedS100, false, 0x00300000, 0, nullptr, 0));
}

TEST(Sbp2Orb, StatusWritesAreCutToOneStatusBlock)
{
    uint8_t const* data = nullptr;
    struct Case {
        char const* name;
        std::vector<uint8_t> packet;
        uint32_t taken;
    };
    std::vector<uint8_t> const big1000 = statusBlock(1000, orbAddress);
    Case const cases[] = {
        { "an 8-byte status", blockWrite(8, statusBlock(8, orbAddress)), 8 },
        { "a 32-byte status", blockWrite(32, statusBlock(32, orbAddress)), 32 },
        { "a 1000-byte write", blockWrite(1000, big1000), Sbp2Orb::statusBlockMaximum },
        { "longer than the packet", blockWrite(64, statusBlock(16, orbAddress)), 0 },
        { "shorter than two quadlets", blockWrite(4, statusBlock(4, orbAddress)), 0 },
        { "another ORB", blockWrite(8, statusBlock(8, orbAddress + 0x1000)), 0 },
        { "a quadlet write", blockWrite(8, statusBlock(8, orbAddress), Ieee1394::TcodeWriteQuadletRequest), 0 },
        { "a bare header", std::vector<uint8_t>(8), 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        data = nullptr;
        uint32_t const taken = Sbp2Orb::statusFromRequest(c.packet.data(), uint32_t(c.packet.size()), orbAddress, data);
        EXPECT_EQ(taken, c.taken);
        if (taken) {
            EXPECT_EQ(data, c.packet.data() + Ieee1394::HeaderBytesLong);
        }
    }
    Sbp2Orb::Status const status = Sbp2Orb::decodeStatus(statusBlock(8, orbAddress, 0x0A).data());
    EXPECT_EQ(status.sbpStatus, 0x0Au);
    EXPECT_EQ(status.orbLow, orbAddress | 1);
}

TEST(Sbp2Orb, ACommandFailsOnAnyFailureTheStatusBlockCarries)
{
    using namespace Sbp2;
    struct Case {
        char const* name;
        uint32_t first; // response, dead bit and sbp_status of quadlet 0
        uint32_t bytes;
        uint8_t scsiStatus; // byte 8
        bool failed;
    };
    uint32_t const transport = RespTransportFailure << StatusResponseShift;
    uint32_t const orbMissingAck = (FailureObjectOrb << FailureObjectShift | FailureErrorMissingAck) << StatusSbpShift;
    Case const cases[] = {
        { "complete, 8 bytes", 0, 8, 0, false },
        { "complete, GOOD in the command set status", 0, 12, 0, false },
        { "CHECK CONDITION, dead agent", StatusDead, ScsiStatusBytes, 0x02, true },
        { "CHECK CONDITION with sfmt deferred", 0, 12, SfmtDeferred << SfmtShift | 0x02, true },
        { "BUSY", 0, 12, 0x08, true },
        { "sfmt alone is no failure", 0, 12, SfmtDeferred << SfmtShift, false },
        { "a SCSI status past what was received", 0, 8, 0x02, false },
        { "transport failure, ORB missing ack", transport | orbMissingAck | StatusDead, 8, 0, true },
        { "illegal request", RespIllegalRequest << StatusResponseShift, 8, 0, true },
        { "vendor dependent", RespVendorDependent << StatusResponseShift, 8, 0, true },
        { "dead bit alone", StatusDead, 8, 0, true },
        { "sbp_status", SbpUnspecifiedError << StatusSbpShift, 8, 0, true },
        { "shorter than two quadlets", 0, 4, 0, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> block = statusBlock(StatusBlockMaxBytes, orbAddress);
        uint32_t const quadlets = c.bytes < 8 ? 1 : c.bytes / 4;
        putBig(&block[0], c.first | (quadlets - 1) << StatusLengthShift);
        block[ScsiStatusByte] = c.scsiStatus;
        EXPECT_EQ(Sbp2Orb::commandFailed(block.data(), c.bytes), c.failed);
    }
}

// INQUIRY texts come only from the bytes the additional length says arrived,
// ended by a zero byte, blanks trimmed at both ends of what is left.
TEST(Sbp2Orb, InquiryTextsTakeOnlyWhatArrived)
{
    // Vendor at byte 8, product at 16, revision at 32.
    std::string const whole = std::string("\0\0\x05\x02", 4) + char(31) + std::string(3, '\0') + " ACME   "
        + "Disk  Unit      " + "1.0 ";
    struct Case {
        char const* what;
        std::string answer;
        char const* vendor;
        char const* product;
        char const* revision;
    } const cases[] = {
        { "whole", whole, "ACME", "Disk  Unit", "1.0" },
        { "cut in the product", std::string(whole).replace(4, 1, 1, char(18)), "ACME", "Disk  U", "" },
        { "a zero in the vendor", std::string(whole).replace(10, 1, 1, '\0'), "A", "Disk  Unit", "1.0" },
        { "a zero after a blank", std::string(whole).replace(11, 2, " \0", 2), "AC", "Disk  Unit", "1.0" },
        { "a length past the buffer", std::string(whole.substr(0, 20)).replace(4, 1, 1, char(250)), "ACME", "Disk",
          "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> const answer(c.answer.begin(), c.answer.end());
        Sbp2Orb::InquiryTexts const texts = Sbp2Orb::inquiryTexts(answer.data(), uint32_t(answer.size()));
        EXPECT_STREQ(texts.vendor, c.vendor);
        EXPECT_STREQ(texts.product, c.product);
        EXPECT_STREQ(texts.revision, c.revision);
    }
}
