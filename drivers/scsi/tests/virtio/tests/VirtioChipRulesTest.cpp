// The virtio chip layer's descriptor chains and completion statuses.
#include "drivers/scsi/tests/virtio/VirtioChipRules.h"

#include <gtest/gtest.h>
#include <vector>

using namespace VirtioChip;

namespace {

constexpr uint32_t area = 0x00200000; // chip area's bus address
constexpr uint32_t sense = 0x00300000;
constexpr uint32_t requestBytes = 51;
constexpr uint32_t responseBytes = 108;

struct Expected {
    uint64_t address;
    uint32_t length;
    bool deviceWrites;
};

}

TEST(VirtioChipRules, ChainsPutSentDataAfterTheRequestAndReceivedDataAfterTheResponse)
{
    DataListElement const two[] = { { 0x400000, 0x10000 }, { 0x410000, 0x8000 | dataListLast } };
    DataListElement const one[] = { { 0x500000, 512 | dataListLast } };
    DataListElement const noData[] = { { 0, 0 }, { 0, 0 } };
    struct Case {
        char const* what;
        Command command;
        uint32_t dataBytes;
        std::vector<Expected> chain;
    };
    Case const cases[] = {
        { "READ(10) over two elements",
          { area, 0x28, 16, two, 0, 0, true },
          0x18000,
          { { area, requestBytes, false },
            { area + 64, responseBytes, true },
            { 0x400000, 0x10000, true },
            { 0x410000, 0x8000, true } } },
        { "WRITE(10)",
          { area, 0x2A, 8, one, 0, 0, true },
          512,
          { { area, requestBytes, false }, { 0x500000, 512, false }, { area + 64, responseBytes, true } } },
        { "TEST UNIT READY: a list whose first element counts no bytes",
          { area, 0x00, 0, noData, 0, 0, true },
          0,
          { { area, requestBytes, false }, { area + 64, responseBytes, true } } },
        { "sense of 18 bytes into its buffer, the rest in the chip area",
          { area, 0x28, 8, one, sense, 18, true },
          512,
          { { area, requestBytes, false },
            { area + 64, 12, true },
            { sense, 18, true },
            { area + 64 + 12 + 18, 78, true },
            { 0x500000, 512, true } } },
        { "a sense buffer larger than the device's sense",
          { area, 0x00, 0, nullptr, sense, 255, true },
          0,
          { { area, requestBytes, false }, { area + 64, 12, true }, { sense, 96, true } } },
        { "a device that takes the response whole keeps the sense in the chip area",
          { area, 0x00, 0, nullptr, sense, 18, false },
          0,
          { { area, requestBytes, false }, { area + 64, responseBytes, true } } },
    };
    for (Case const& c : cases) {
        Virtio::RingBuffer buffers[maxChainBuffers];
        uint32_t dataBytes = 7;
        uint32_t const count = buildChain(c.command, buffers, &dataBytes);
        ASSERT_EQ(count, c.chain.size()) << c.what;
        EXPECT_EQ(dataBytes, c.dataBytes) << c.what;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(buffers[i].address, c.chain[i].address) << c.what << " " << i;
            EXPECT_EQ(buffers[i].length, c.chain[i].length) << c.what << " " << i;
            EXPECT_EQ(buffers[i].deviceWrites, c.chain[i].deviceWrites) << c.what << " " << i;
        }
    }
}

TEST(VirtioChipRules, DataListsAreReadOnlyWithinTheirLengthAndBounds)
{
    DataListElement const unended[] = { { 0x400000, 0x1000 }, { 0x401000, 0x1000 }, { 0x402000, 0x1000 } };
    DataListElement const empty[] = { { 0x400000, 0x200 }, { 0x400200, 0 | dataListLast } };
    std::vector<DataListElement> longList(maxDataElements + 1, { 0x400000, 0x200 });
    longList.back().byteCount |= dataListLast;
    std::vector<DataListElement> fullList(maxDataElements, { 0x400000, 0x200 });
    fullList.back().byteCount |= dataListLast;
    struct Case {
        char const* what;
        DataListElement const* list;
        uint32_t length;
        bool taken;
    };
    Case const cases[] = {
        { "no last element within the list's length", unended, 16, false },
        { "an element of 0 bytes after the first", empty, 16, false },
        { "a list shorter than one element: no data", unended, 7, true },
        { "more elements than one request carries", longList.data(), uint32_t(longList.size() * 8), false },
        { "as many as one request carries", fullList.data(), uint32_t(fullList.size() * 8), true },
    };
    for (Case const& c : cases) {
        Virtio::RingBuffer buffers[maxChainBuffers];
        uint32_t dataBytes = 0;
        EXPECT_EQ(buildChain({ area, 0x28, c.length, c.list, 0, 0, true }, buffers, &dataBytes) != 0, c.taken)
            << c.what;
    }
}

TEST(VirtioChipRules, AnswersBecomeIoBlockStatuses)
{
    struct Case {
        uint8_t response;
        uint8_t status;
        uint32_t residual;
        uint32_t senseLength; // the device's
        uint32_t senseGiven; // the request's buffer
        Outcome outcome;
    };
    Case const cases[] = {
        { Virtio::ResponseOk, 0x00, 0, 0, 0, { StatusGood, 0, 0 } },
        { Virtio::ResponseOk, 0x00, 512, 0, 0, { StatusGoodResidual, 512, 0 } },
        { Virtio::ResponseOk, 0x00, 9000, 0, 0, { StatusGoodResidual, 4096, 0 } }, // no more than was asked
        { Virtio::ResponseOk, 0x02, 0, 18, 32, { StatusCheckConditionSensed, 0, 18 } },
        { Virtio::ResponseOk, 0x02, 0, 18, 8, { StatusCheckConditionSensed, 0, 8 } },
        { Virtio::ResponseOk, 0x02, 0, 18, 0, { StatusCheckCondition, 0, 0 } },
        { Virtio::ResponseOk, 0x08, 0, 0, 0, { StatusBusy, 0, 0 } },
        { Virtio::ResponseOk, 0x18, 0, 0, 0, { StatusReservationConflict, 0, 0 } },
        { Virtio::ResponseOk, 0x28, 0, 0, 0, { StatusTaskSetFull, 0, 0 } },
        { Virtio::ResponseOk, 0x22, 0, 0, 0, { StatusOtherScsiStatus, 0, 0 } },
        { Virtio::ResponseBadTarget, 0x00, 0, 0, 0, { StatusSelectionTimeout, 0, 0 } },
        { Virtio::ResponseTransportFailure, 0x00, 0, 0, 0, { StatusTransportFailure, 0, 0 } },
        { Virtio::ResponseOverrun, 0x00, 0, 0, 0, { StatusTransportFailure, 0, 0 } },
    };
    for (Case const& c : cases) {
        Virtio::ScsiResponseHeader answer {};
        answer.response = c.response;
        answer.status = c.status;
        answer.residual = c.residual;
        answer.senseLength = c.senseLength;
        Outcome const outcome = completion(answer, c.senseGiven, 4096);
        EXPECT_EQ(outcome.status, c.outcome.status) << int(c.response) << " " << int(c.status);
        EXPECT_EQ(outcome.residual, c.outcome.residual) << int(c.response) << " " << int(c.status);
        EXPECT_EQ(outcome.senseReceived, c.outcome.senseReceived) << int(c.response) << " " << int(c.status);
    }
    EXPECT_TRUE(ioSucceeded(StatusGoodResidual));
    EXPECT_FALSE(ioSucceeded(StatusCheckCondition));
}
