#include "drivers/firewire/Sbp2Orb.h"

#include "drivers/firewire/Packet.h"
#include "drivers/scsi/osm/OsmRules.h"
#include "platform/ohci1394/Ieee1394.h"

#include <cstring>

using namespace Sbp2;

namespace Sbp2Orb {

namespace {

// Data of this many bytes or more go through a page table.
constexpr uint32_t directLimit = 0x10000;
// The LUN in bits 7-5 of a command block's byte 1.
constexpr uint32_t commandLunShift = 5;
constexpr uint32_t cdbLun = 1;
constexpr uint32_t cdbAllocation = 4;

void putBig(uint8_t* bytes, uint32_t index, uint32_t value)
{
    uint8_t* at = bytes + index * Ieee1394::QuadletBytes;
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

uint32_t getBig(uint8_t const* bytes, uint32_t index)
{
    uint8_t const* at = bytes + index * Ieee1394::QuadletBytes;
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The command block agent's address in the login response.
constexpr uint32_t responseAgentHigh = 1;
constexpr uint32_t responseAgentLow = 2;

// INQUIRY data: additional length, and the vendor, product and revision fields.
constexpr uint32_t inquiryAdditionalLength = 4;
constexpr uint32_t inquiryHeaderBytes = 5;
struct TextField {
    uint32_t first;
    uint32_t bytes;
};
constexpr TextField vendorField = { 8, 8 };
constexpr TextField productField = { 16, 16 };
constexpr TextField revisionField = { 32, 4 };

// The field's bytes that came back up to a zero byte, blanks trimmed at both
// ends, into text (field.bytes + 1 bytes).
void inquiryText(uint8_t const* data, uint32_t available, TextField field, char* text)
{
    uint32_t first = field.first;
    uint32_t end = field.first + field.bytes;
    if (end > available)
        end = available;
    for (uint32_t i = first; i < end; ++i) {
        if (data[i] == 0) {
            end = i;
            break;
        }
    }
    while (first < end && data[first] == ' ')
        ++first;
    while (end > first && data[end - 1] == ' ')
        --end;
    uint32_t length = 0;
    for (uint32_t i = first; i < end; ++i)
        text[length++] = char(data[i]);
    text[length] = 0;
}

uint32_t speedCode(uint32_t speed)
{
    return speed > Ieee1394::SpeedS400 ? uint32_t(Ieee1394::SpeedS400) : speed;
}

}

void buildLogin(uint8_t* orb, uint32_t loginResponse, uint16_t lun, uint64_t statusFifo)
{
    std::memset(orb, 0, orbBytes);
    putBig(orb, MgmtResponseLow, loginResponse);
    putBig(orb, MgmtFunction, OrbNotify | FunctionLogin << ManagementFunctionShift | lun);
    putBig(orb, MgmtLengths, loginResponseBytes);
    putBig(orb, MgmtStatusFifoHigh, uint32_t(statusFifo >> 32) & AddressOffsetHighMask);
    putBig(orb, MgmtStatusFifoLow, uint32_t(statusFifo));
}

uint32_t buildPageTable(uint8_t* table, uint32_t maxEntries, uint32_t dataAddress, uint32_t length)
{
    uint32_t const entries = length / PageBytes + (length % PageBytes ? 1 : 0);
    if (entries == 0 || entries > maxEntries)
        return 0;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t const done = i * PageBytes;
        uint32_t const segment = length - done < PageBytes ? length - done : PageBytes;
        putBig(table, 2 * i, segment << SegmentLengthShift);
        putBig(table, 2 * i + 1, dataAddress + done);
    }
    return entries;
}

bool buildCommand(uint8_t* orb, uint8_t const* commandBlock, uint16_t hostNodeId, uint32_t speed, bool fromTarget,
                  uint32_t dataAddress, uint32_t length, uint8_t* pageTable, uint32_t pageTableAddress)
{
    if (length == 0)
        return false;
    uint32_t const spd = speedCode(speed);
    uint32_t flags = OrbNotify | spd << CmdSpeedShift | MaxPayloadBySpeed[spd] << CmdMaxPayloadShift;
    if (fromTarget)
        flags |= CmdDirectionFromTarget;
    uint32_t address = dataAddress;
    if (length >= directLimit) {
        uint32_t const entries = buildPageTable(pageTable, PageTableMaxEntries, dataAddress, length);
        if (entries == 0)
            return false;
        address = pageTableAddress;
        flags |= CmdPageTablePresent | entries;
    } else {
        flags |= length;
    }
    std::memset(orb, 0, orbBytes);
    putBig(orb, CmdNextHigh, NullOrb);
    putBig(orb, CmdDataHigh, uint32_t(hostNodeId) << AddressNodeShift);
    putBig(orb, CmdDataLow, address);
    putBig(orb, CmdFlags, flags);
    std::memcpy(orb + CmdCommandBlock * Ieee1394::QuadletBytes, commandBlock, CommandBlockBytes);
    return true;
}

void inquiry(uint8_t* block, uint16_t lun)
{
    std::memset(block, 0, CommandBlockBytes);
    block[0] = OsmRules::OpInquiry;
    block[cdbLun] = uint8_t(lun << commandLunShift);
    block[cdbAllocation] = uint8_t(OsmRules::inquiryAllocation);
}

void readCapacity(uint8_t* block, uint16_t lun)
{
    std::memset(block, 0, CommandBlockBytes);
    block[0] = OsmRules::OpReadCapacity10;
    block[cdbLun] = uint8_t(lun << commandLunShift);
}

void readWrite(uint8_t* block, uint16_t lun, bool write, uint32_t lba, uint16_t count)
{
    std::memset(block, 0, CommandBlockBytes);
    block[0] = write ? OsmRules::OpWrite10 : OsmRules::OpRead10;
    block[cdbLun] = uint8_t(lun << commandLunShift);
    block[2] = uint8_t(lba >> 24);
    block[3] = uint8_t(lba >> 16);
    block[4] = uint8_t(lba >> 8);
    block[5] = uint8_t(lba);
    block[7] = uint8_t(count >> 8);
    block[8] = uint8_t(count);
}

Status decodeStatus(uint8_t const* block)
{
    uint32_t const first = getBig(block, 0);
    Status status;
    status.source = (first >> StatusSourceShift) & StatusSourceMask;
    status.response = (first >> StatusResponseShift) & StatusResponseMask;
    status.dead = (first & StatusDead) != 0;
    status.length = (first >> StatusLengthShift) & StatusLengthMask;
    status.sbpStatus = (first >> StatusSbpShift) & StatusSbpMask;
    status.orbHigh = first & StatusOrbHighMask;
    status.orbLow = getBig(block, 1);
    return status;
}

bool commandFailed(uint8_t const* block, uint32_t bytes)
{
    if (bytes < statusBlockMinimum)
        return true;
    Status const status = decodeStatus(block);
    if (status.response != RespRequestComplete || status.sbpStatus != SbpNoInfo || status.dead)
        return true;
    return bytes > ScsiStatusByte && (block[ScsiStatusByte] & ScsiStatusMask) != 0;
}

Agent loginAgent(uint8_t const* response)
{
    return { getBig(response, responseAgentHigh) & AddressOffsetHighMask, getBig(response, responseAgentLow) };
}

InquiryTexts inquiryTexts(uint8_t const* answer, uint32_t bytes)
{
    static_assert(sizeof(InquiryTexts::vendor) == vendorField.bytes + 1
                  && sizeof(InquiryTexts::product) == productField.bytes + 1
                  && sizeof(InquiryTexts::revision) == revisionField.bytes + 1);
    InquiryTexts texts;
    uint32_t available = bytes > inquiryAdditionalLength ? answer[inquiryAdditionalLength] + inquiryHeaderBytes : 0;
    if (available > bytes)
        available = bytes;
    inquiryText(answer, available, vendorField, texts.vendor);
    inquiryText(answer, available, productField, texts.product);
    inquiryText(answer, available, revisionField, texts.revision);
    return texts;
}

uint32_t statusFromRequest(uint8_t const* packet, uint32_t size, uint32_t orbAddress, uint8_t const*& data)
{
    if (size < Packet::dataOffset || Packet::tcode(packet) != Ieee1394::TcodeWriteBlockRequest)
        return 0;
    uint32_t length = Packet::dataLength(packet);
    // The data must lie in what the receive context handed over.
    if (length < statusBlockMinimum || length > size - Packet::dataOffset)
        return 0;
    if (length > statusBlockMaximum)
        length = statusBlockMaximum;
    data = packet + Packet::dataOffset;
    if ((getBig(data, 1) & ~OrbAlignMask) != orbAddress)
        return 0;
    return length;
}

}
