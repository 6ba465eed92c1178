// The U320 chip layer's request path on the host's model of the chip with
// QEMU's scsi-hd disks on its bus: the layer brought up through its entry
// table, I/O blocks queued through entry 20 and finished through entries 18
// and 19 as the module's interrupt thread calls them.
#include "hardware/tests/U320ModelBench.h"

namespace {

class U320RequestsOnModel : public U320ModelBench<U320Model> {};

TEST_F(U320RequestsOnModel, EveryFunctionThroughTheEntryTable)
{
    settle(0);
    // Reads: a 10-byte command in the block, a 16-byte one through the chip area.
    Io read(1);
    read.set(IoCommand, target(0), cdb10(opRead10, 3, 2), 2 * blockBytes);
    EXPECT_EQ(run(read), StatusGood);
    EXPECT_EQ(std::vector<uint8_t>(read.data(), read.data() + 2 * blockBytes),
              fileBytes(images[0], 3 * blockBytes, 2 * blockBytes));
    Io read16(2);
    read16.set(IoCommand, target(0), cdb16(opRead16, 7, 1), blockBytes);
    EXPECT_EQ(run(read16), StatusGood);
    EXPECT_EQ(std::vector<uint8_t>(read16.data(), read16.data() + blockBytes),
              fileBytes(images[0], 7 * blockBytes, blockBytes));
    // A write lands in the image.
    Io write(3);
    write.set(IoCommand, target(0), cdb10(opWrite10, 9, 1), blockBytes);
    for (uint32_t i = 0; i < blockBytes; ++i)
        write.data()[i] = uint8_t(0xA5 ^ i);
    EXPECT_EQ(run(write), StatusGood);
    Io back(4);
    back.set(IoCommand, target(0), cdb10(opRead10, 9, 1), blockBytes);
    EXPECT_EQ(run(back), StatusGood);
    EXPECT_EQ(0, std::memcmp(back.data(), write.data(), blockBytes));

    struct Case {
        char const* what;
        uint32_t function;
        bool onTarget;
        uint32_t status;
    } const cases[] = {
        { "no-op", IoNoOp, true, 0x01 },
        { "idle", IoIdleCheck, false, 0x01 },
        { "function 3", IoFunction3, false, 0x11 },
        { "adapter check", IoAdapterCheck, false, 0x01 },
        { "target clear", IoTargetClear, true, 0x01 },
        { "release", IoRelease, true, 0x01 },
        { "abort of a request the layer does not hold", IoAbort, true, 0x10 },
        { "target reset", IoReset, true, 0x01 },
        { "LUN reset", IoLunReset, true, 0x01 },
        { "unknown", 0x40, false, 0x10 },
    };
    for (Case const& c : cases) {
        Io io(5);
        io.set(c.function, c.onTarget ? target(0) : bench.adapter);
        EXPECT_EQ(run(io), c.status) << c.what;
    }
}

// A status other than GOOD with automatic sense: the first command to a disk
// meets its power-on unit attention; the layer fetches the sense with a
// REQUEST SENSE put first in the chip's queue and the command ends with
// CHECK CONDITION and the sense in its buffer. The next command is good.
TEST_F(U320RequestsOnModel, UnitAttentionWithAutomaticSense)
{
    Io first(1);
    first.set(IoCommand, target(2), { opTestUnitReady, 0, 0, 0, 0, 0 });
    std::memset(first.sense(), 0xEE, 252);
    ASSERT_EQ(run(first), uint32_t(IoCheckCondition));
    uint8_t const* sense = first.sense();
    EXPECT_EQ(sense[0] & 0x7F, 0x70) << "fixed-format sense";
    EXPECT_EQ(sense[2] & 0x0F, 0x06) << "UNIT ATTENTION";
    uint32_t const given = 8u + sense[7];
    EXPECT_EQ(sense[given], 0xEE) << "no more than the disk gave";
    EXPECT_EQ(first.view().get(IoField::SenseReceived), 252 - given) << "the sense bytes not received";

    Io again(2);
    again.set(IoCommand, target(2), { opTestUnitReady, 0, 0, 0, 0, 0 });
    EXPECT_EQ(run(again), StatusGood);
    // A command that reads data after the sense fetch moves it as usual.
    Io read(3);
    read.set(IoCommand, target(2), cdb10(opRead10, 1, 1), blockBytes);
    EXPECT_EQ(run(read), StatusGood);
    EXPECT_EQ(std::vector<uint8_t>(read.data(), read.data() + blockBytes),
              fileBytes(images[2], blockBytes, blockBytes));
}

// A GOOD status with data left over: READ CAPACITY(10) gives 8 bytes into a
// list with room for more, and the command ends with 0x24 and the bytes not
// moved.
TEST_F(U320RequestsOnModel, ShortAnswerEndsWithResidual)
{
    settle(0);
    constexpr uint32_t room = 64;
    Io io(1);
    io.set(IoCommand, target(0), { opReadCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, room);
    ASSERT_EQ(run(io), uint32_t(IoGoodResidual));
    EXPECT_EQ(io.view().get(IoField::Residual), room - 8);
    uint8_t const* d = io.data();
    EXPECT_EQ(uint32_t(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3], MachineTest::imageBytes / blockBytes - 1);
    EXPECT_EQ(uint32_t(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7], blockBytes);

    // The next command of the target is served as usual.
    Io read(2);
    read.set(IoCommand, target(0), cdb10(opRead10, 2, 1), blockBytes);
    EXPECT_EQ(run(read), StatusGood);
    EXPECT_EQ(std::vector<uint8_t>(read.data(), read.data() + blockBytes),
              fileBytes(images[0], 2 * blockBytes, blockBytes));
}

// The layer's own bus scan: empty ids time out their selection, the disks
// answer; the scan ends well and has found exactly the disks at LUN 0.
TEST_F(U320RequestsOnModel, BusScanFindsTheDisks)
{
    settle(0);
    Io io(5);
    io.set(IoBusScan, bench.adapter);
    ASSERT_EQ(run(io), 0x01u) << "bus scan";
    AdapterControlBlock const& a = bench.block();
    for (uint32_t t = 0; t < targetsMax; ++t) {
        uint32_t const bit = t * lunsMax;
        EXPECT_EQ((a.present[bit / 8] >> (bit % 8)) & 1, t <= 2 ? 1 : 0) << "target " << t;
    }
}

// Empty ids time out their selection: each request ends with the time-out's
// status and the adapter goes on with its disks, also when requests to empty
// ids and to the disks are in flight together.
TEST_F(U320RequestsOnModel, EmptyIdsTimeOutAndTheAdapterGoesOn)
{
    settle(0);
    settle(1);
    constexpr uint32_t emptyIds[] = { 3, 7, 15 };
    TargetControlBlock empty[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        TargetControlBlock& tb = empty[i];
        tb.kind = uint32_t(BlockKind::Target);
        tb.adapter = &bench.block();
        tb.target = emptyIds[i];
        tb.hw = { &bench.hw(), uint8_t(emptyIds[i]), 0, &bench.hw().targets[emptyIds[i]], nullptr };
    }
    auto handle = [&](uint32_t i) { return ChipHandle(uintptr_t(&empty[i])); };
    for (uint32_t i = 0; i < 3; ++i) {
        Io io(1);
        io.set(IoCommand, handle(i), { opTestUnitReady, 0, 0, 0, 0, 0 });
        EXPECT_EQ(run(io), uint32_t(IoSelectionTimeout)) << emptyIds[i];
    }

    // Posted while the chip is held: the disks' reads and the empty ids'
    // commands alternate in the chip.
    completions.clear();
    uint32_t const host = model->ioRead(U320Model::barLow, RegHostControl, 1);
    model->ioWrite(U320Model::barLow, RegHostControl, 1, host | HostPause);
    std::vector<std::unique_ptr<Io>> reads;
    std::vector<std::unique_ptr<Io>> probes;
    for (uint32_t i = 0; i < 3; ++i) {
        reads.push_back(std::make_unique<Io>(1 + 2 * i));
        reads.back()->set(IoCommand, target(i % 2), cdb10(opRead10, 20 + i, 1), blockBytes);
        bench.table.queueIob(reads.back()->block());
        probes.push_back(std::make_unique<Io>(2 + 2 * i));
        probes.back()->set(IoCommand, handle(i), { opTestUnitReady, 0, 0, 0, 0, 0 });
        bench.table.queueIob(probes.back()->block());
    }
    model->ioWrite(U320Model::barLow, RegHostControl, 1, host);
    ASSERT_TRUE(serve(6));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(probes[i]->status(), uint32_t(IoSelectionTimeout)) << emptyIds[i];
        EXPECT_EQ(reads[i]->status(), StatusGood) << i;
        EXPECT_EQ(std::vector<uint8_t>(reads[i]->data(), reads[i]->data() + blockBytes),
                  fileBytes(images[i % 2], (20 + i) * blockBytes, blockBytes))
            << i;
    }
    EXPECT_EQ(bench.table.irqPending(bench.adapter), 0u);
    EXPECT_TRUE(model->programRunning());
}

TEST_F(U320RequestsOnModel, ManyRequestsInFlightCompleteOutOfOrder)
{
    settle(0);
    settle(1);
    completions.clear();
    // The first half for target 0, the second for target 1.
    auto side = [](uint32_t i) { return i < requestsInFlight / 2 ? 0u : 1u; };
    // The chip is held while the layer posts, so that it holds all blocks at
    // once when it runs again.
    uint32_t const host = model->ioRead(U320Model::barLow, RegHostControl, 1);
    model->ioWrite(U320Model::barLow, RegHostControl, 1, host | HostPause);
    std::vector<std::unique_ptr<Io>> ios;
    for (uint32_t i = 0; i < requestsInFlight; ++i) {
        ios.push_back(std::make_unique<Io>(1 + i));
        ios.back()->set(IoCommand, target(side(i)), cdb10(opRead10, i, 1), blockBytes);
        bench.table.queueIob(ios.back()->block());
    }
    model->ioWrite(U320Model::barLow, RegHostControl, 1, host);
    ASSERT_TRUE(serve(requestsInFlight));
    bool inOrder = true;
    for (uint32_t i = 0; i < requestsInFlight; ++i) {
        EXPECT_EQ(completions[i].second, StatusGood);
        inOrder = inOrder && completions[i].first == ios[i]->block();
    }
    EXPECT_FALSE(inOrder) << "the chip serves the targets in turn";
    for (uint32_t i = 0; i < requestsInFlight; ++i)
        EXPECT_EQ(std::vector<uint8_t>(ios[i]->data(), ios[i]->data() + blockBytes),
                  fileBytes(images[side(i)], i * blockBytes, blockBytes))
            << i;
    EXPECT_EQ(bench.table.irqPending(bench.adapter), 0u);
}

}
