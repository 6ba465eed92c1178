// What an SBP-2 target answers, as the disk takes it: a write to the status FIFO
// (taken only as one status block for the ORB asked, within the packet, then
// judged), a login response (the agent address within its 48-bit offset) and an
// INQUIRY answer (texts made only of the bytes that arrived, ended by a zero).
//
// Input: u8 kind (0 status write, 1 login response, 2 INQUIRY answer); for a
// status write a u32 ORB address, then the packet; otherwise the answer's bytes
// in a zeroed buffer of the disk's size.
#include "drivers/firewire/Packet.h"
#include "drivers/firewire/Sbp2Orb.h"
#include "platform/ohci1394/Sbp2.h"
#include "testsupport/FuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum Kind : uint8_t { statusWrite, loginResponse, inquiryAnswer, kindCount };

// The disk's buffer for INQUIRY data; where the answer's length and fields lie
// (SPC-3, 6.4.2).
constexpr uint32_t inquiryBytes = 255;
constexpr uint32_t additionalLengthAt = 4;
constexpr uint32_t headerBytes = 5;
constexpr uint32_t vendorAt = 8;
constexpr uint32_t productAt = 16;
constexpr uint32_t revisionAt = 32;
constexpr size_t packetMax = 4096;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The rest of the input, at most limit bytes.
std::vector<uint8_t> rest(TestKit::FuzzInput& input, size_t limit)
{
    std::vector<uint8_t> bytes;
    uint8_t byte = 0;
    while (bytes.size() < limit && input.value(byte))
        bytes.push_back(byte);
    return bytes;
}

void takeStatus(TestKit::FuzzInput& input)
{
    uint32_t orbAddress = 0;
    if (!input.value(orbAddress))
        return;
    // The packet in a buffer of exactly its bytes: a read past it leaves it.
    std::vector<uint8_t> const packet = rest(input, packetMax);
    uint8_t const* data = nullptr;
    uint32_t const length = Sbp2Orb::statusFromRequest(packet.data(), uint32_t(packet.size()), orbAddress, data);
    if (length == 0)
        return;
    require(length >= Sbp2Orb::statusBlockMinimum && length <= Sbp2Orb::statusBlockMaximum);
    require(data >= packet.data() + Packet::dataOffset && data + length <= packet.data() + packet.size());
    // As the disk keeps it: the block in a zeroed buffer of the largest size.
    uint8_t block[Sbp2Orb::statusBlockMaximum] = {};
    std::memcpy(block, data, length);
    Sbp2Orb::Status const status = Sbp2Orb::decodeStatus(block);
    require((status.orbLow & ~uint32_t(Sbp2::OrbAlignMask)) == orbAddress);
    require(status.length <= Sbp2::StatusLengthMask && status.response <= Sbp2::StatusResponseMask);
    bool const failed = Sbp2Orb::commandFailed(block, length);
    // A failure the first quadlet tells is never taken for success.
    require(failed
            || (status.response == Sbp2::RespRequestComplete && status.sbpStatus == Sbp2::SbpNoInfo && !status.dead));
}

void takeLogin(TestKit::FuzzInput& input)
{
    std::vector<uint8_t> response = rest(input, Sbp2Orb::loginResponseBytes);
    response.resize(Sbp2Orb::loginResponseBytes);
    Sbp2Orb::Agent const agent = Sbp2Orb::loginAgent(response.data());
    require((agent.high & ~uint32_t(Sbp2::AddressOffsetHighMask)) == 0);
}

template <size_t n> void requireFieldText(char const (&text)[n], std::vector<uint8_t> const& answer, uint32_t first)
{
    size_t const length = std::strlen(text);
    require(length < n);
    if (length == 0)
        return;
    require(text[0] != ' ' && text[length - 1] != ' ');
    // The text is bytes of its field, within what arrived.
    uint32_t available = answer[additionalLengthAt] + headerBytes;
    if (available > answer.size())
        available = uint32_t(answer.size());
    bool found = false;
    for (uint32_t at = first; !found && at + length <= first + n - 1 && at + length <= available; ++at)
        found = std::memcmp(&answer[at], text, length) == 0;
    require(found);
}

void takeInquiry(TestKit::FuzzInput& input)
{
    std::vector<uint8_t> answer = rest(input, inquiryBytes);
    answer.resize(inquiryBytes);
    Sbp2Orb::InquiryTexts const texts = Sbp2Orb::inquiryTexts(answer.data(), inquiryBytes);
    requireFieldText(texts.vendor, answer, vendorAt);
    requireFieldText(texts.product, answer, productAt);
    requireFieldText(texts.revision, answer, revisionAt);
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    TestKit::FuzzInput input(data, size);
    uint8_t kind = 0;
    if (!input.value(kind))
        return 0;
    switch (kind % kindCount) {
    case statusWrite:
        takeStatus(input);
        break;
    case loginResponse:
        takeLogin(input);
        break;
    default:
        takeInquiry(input);
        break;
    }
    return 0;
}
