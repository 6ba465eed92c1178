// The U320 chip layer's exception handling on the host's model of the chip:
// faults injected on the bus (selection time-out, parity error, unexpected
// bus free, bus reset), sequencer codes and a failed DMA, each with the end
// states of the requests the adapter held, and the adapter working afterwards.
#include "hardware/tests/FaultPlanModel.h"
#include "hardware/tests/U320ModelBench.h"

#include <algorithm>
#include <cstdlib>

namespace {

using FaultyModel = FaultPlanModel<U320Model>;

using Fault = U320Model::Fault;
constexpr uint32_t outsideRam = 0xF0000000;
constexpr uint32_t resetWaitMs = 2000;
using Injection = U320Model::Injection;

class U320Recovery : public U320ModelBench<FaultyModel> {
protected:
    // The model plays no bus phases after an injected stop: the layer's waits
    // for the target's request run to their bounds.
    void SetUp() override
    {
        delaysPassAtOnce = true;
        U320ModelBench<FaultyModel>::SetUp();
    }

    FaultyModel& faulty() { return *static_cast<FaultyModel*>(model); }

    // Posts the requests with the chip held, so that it holds them all when it
    // runs again; serves until each has ended. False when one never ends.
    bool runTogether(std::vector<Io*> const& ios)
    {
        size_t const before = completions.size();
        uint32_t const host = model->ioRead(U320Model::barLow, RegHostControl, 1);
        model->ioWrite(U320Model::barLow, RegHostControl, 1, host | HostPause);
        for (Io* io : ios)
            bench.table.queueIob(io->block());
        model->ioWrite(U320Model::barLow, RegHostControl, 1, host);
        return serve(before + ios.size());
    }

    // A read on each disk gives the image's bytes.
    void expectWorking(char const* what)
    {
        for (uint32_t t = 0; t < 2; ++t) {
            settle(t);
            Io io(9);
            io.set(IoCommand, target(t), cdb10(opRead10, 4 + t, 2), 2 * blockBytes);
            EXPECT_EQ(run(io), StatusGood) << what << ", target " << t;
            EXPECT_EQ(std::vector<uint8_t>(io.data(), io.data() + 2 * blockBytes),
                      fileBytes(images[t], (4 + t) * blockBytes, 2 * blockBytes))
                << what << ", target " << t;
        }
        EXPECT_EQ(faulty().planned(), 0u) << what << ": every planned fault struck";
    }
};

// One fault on the first of three reads (two on target 0, one on target 1):
// the status of the struck read, and of the two others. A bus reset ends every
// request the chip holds; a selection time-out or a bus free only the struck
// one; the negotiation and message-out stops let it go on. After a parity
// error or a message-in stop the model's target shows no request on the bus,
// and the layer's wait for it ends in the adapter recovery.
TEST_F(U320Recovery, InjectedFaultsEndTheirRequests)
{
    struct Case {
        char const* what;
        Injection injection;
        uint32_t struck;
        uint32_t others; // 0: the others end as the disk answers them
    } const cases[] = {
        { "bus reset before the command", { Fault::busReset, 0, false }, IoAdapterEvent1, IoAdapterEvent1 },
        { "bus reset after the command", { Fault::busReset, 0, true }, IoAdapterEvent1, IoAdapterEvent1 },
        { "selection time-out", { Fault::selectionTimeout, 0, false }, IoSelectionTimeout, 0 },
        { "bus free before the command", { Fault::busFree, 0, false }, IoBusFree, 0 },
        { "bus free after the command", { Fault::busFree, 0, true }, IoBusFree, 0 },
        { "parity error", { Fault::parityError, 0, false }, IoAdapterEvent3, IoAdapterEvent3 },
        { "sequencer code 0", { Fault::sequencerCode, CodeNegotiation, false }, StatusGood, StatusGood },
        { "sequencer code 2", { Fault::sequencerCode, CodeMessageOut, false }, StatusGood, StatusGood },
        { "sequencer code 4", { Fault::sequencerCode, CodeMessageIn, true }, IoAdapterEvent3, IoAdapterEvent3 },
        { "sequencer code 7",
          { Fault::sequencerCode, CodeExtendedMessageIn, false },
          IoAdapterEvent3,
          IoAdapterEvent3 },
    };
    settle(0);
    settle(1);
    for (Case const& c : cases) {
        completions.clear();
        Io first(1), second(2), third(3);
        first.set(IoCommand, target(0), cdb10(opRead10, 1, 1), blockBytes);
        second.set(IoCommand, target(0), cdb10(opRead10, 2, 1), blockBytes);
        third.set(IoCommand, target(1), cdb10(opRead10, 3, 1), blockBytes);
        faulty().plan(c.injection);
        ASSERT_TRUE(runTogether({ &first, &second, &third })) << c.what << "\n" << logText();
        // Which read the chip runs first is its choice: the struck one is the
        // one that did not end as the others.
        std::vector<uint32_t> statuses = { first.status(), second.status(), third.status() };
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), c.struck), c.struck == c.others ? 3 : 1)
            << c.what << ": " << statuses[0] << " " << statuses[1] << " " << statuses[2];
        if (c.struck != c.others) {
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), c.others ? c.others : uint32_t(StatusGood)), 2)
                << c.what;
        }
        expectWorking(c.what);
    }
}

// A bus reset while the adapter is idle ends nothing and leaves it working; a
// write struck by a reset after it reached the disk is reported failed, and
// the data is on the disk all the same.
TEST_F(U320Recovery, BusResetIdleAndAfterAWrite)
{
    settle(0);
    settle(1);
    completions.clear();
    faulty().injectNow({ Fault::busReset, 0, false });
    EXPECT_TRUE(serveOnce(resetWaitMs)) << "the reset interrupts";
    EXPECT_TRUE(completions.empty());
    expectWorking("idle bus reset");

    Io write(1);
    write.set(IoCommand, target(1), cdb10(opWrite10, 12, 1), blockBytes);
    for (uint32_t i = 0; i < blockBytes; ++i)
        write.data()[i] = uint8_t(0x3C ^ i);
    faulty().plan({ Fault::busReset, 0, true });
    EXPECT_EQ(run(write), uint32_t(IoAdapterEvent1));
    EXPECT_EQ(fileBytes(images[1], 12 * blockBytes, blockBytes),
              std::vector<uint8_t>(write.data(), write.data() + blockBytes));
    expectWorking("bus reset after a write");
}

// A data list the chip cannot fetch: a bus-master error. The request the chip
// worked on ends with 0x92, the other one it held with 0x90; the sequencer
// stays paused until the module's adapter check, and then the adapter works.
TEST_F(U320Recovery, BusMasterErrorWaitsForTheAdapterCheck)
{
    settle(0);
    completions.clear();
    Io bad(1), good(2);
    bad.set(IoCommand, target(0), cdb10(opRead10, 1, 1), blockBytes);
    // Two elements, so that the chip fetches the list: from outside the RAM.
    bad.list()[0] = { physical(bad.data()), blockBytes / 2 };
    bad.list()[1] = { physical(bad.data()) + blockBytes / 2, blockBytes / 2 | ::dataListLast };
    bad.view().set(IoField::DataListLength, 2 * sizeof(DataListElement));
    bad.view().set(IoField::DataListBus, outsideRam);
    good.set(IoCommand, target(0), cdb10(opRead10, 2, 1), blockBytes);
    ASSERT_TRUE(runTogether({ &bad, &good }));
    EXPECT_EQ(bad.status(), uint32_t(IoKeptByFinishAll));
    EXPECT_EQ(good.status(), uint32_t(IoAdapterEvent10));
    EXPECT_FALSE(model->programRunning()) << "paused until the adapter check";

    Io check(3);
    check.set(IoAdapterCheck, bench.adapter);
    EXPECT_EQ(run(check), StatusGood);
    expectWorking("bus-master error");
}

// A copy of a disk's first blocks onto the other disk while every third
// command meets a bus reset, before or after it ran: each command the layer
// reports failed is issued again, as the disk server's caller does, and the
// two image files are equal over the copied range.
TEST_F(U320Recovery, CopyUnderBusResetsGivesEqualImages)
{
    constexpr uint32_t blocks = 64;
    constexpr uint32_t step = 8;
    constexpr uint32_t attemptsMax = 6;
    settle(0);
    settle(1);
    uint32_t failures = 0;
    auto issue = [&](Io& io) {
        for (uint32_t attempt = 0; attempt < attemptsMax; ++attempt) {
            uint32_t const status = run(io);
            if (status == StatusGood)
                return true;
            EXPECT_EQ(status, uint32_t(IoAdapterEvent1)) << "only the resets fail";
            ++failures;
        }
        return false;
    };
    for (uint32_t pass = 0; pass < 2; ++pass) {
        faulty().planEvery(3, { Fault::busReset, 0, pass == 1 });
        for (uint32_t lba = 0; lba < blocks; lba += step) {
            Io read(1);
            read.set(IoCommand, target(0), cdb10(opRead10, lba, step), step * blockBytes);
            ASSERT_TRUE(issue(read)) << lba;
            Io write(2);
            write.set(IoCommand, target(1), cdb10(opWrite10, lba, step), step * blockBytes);
            std::memcpy(write.data(), read.data(), step * blockBytes);
            ASSERT_TRUE(issue(write)) << lba;
        }
    }
    faulty().planEvery(0, {});
    EXPECT_GT(failures, 0u) << "the resets struck";
    std::string const cmp = "cmp -n " + std::to_string(blocks * blockBytes) + " " + images[0] + " " + images[1];
    EXPECT_EQ(std::system(cmp.c_str()), 0) << cmp;
    expectWorking("copy under bus resets");
}

}
