// The abort of a single request through the U320 layer's entry table on the
// host's model of the chip: the abort waits for the program's watch address,
// and the stop finds the request in the host chain the chip has not fetched
// yet, among the blocks it has finished, or inside the chip.
#include "hardware/tests/U320ModelBench.h"

#include <atomic>

namespace {

// The model with a test's hold on one fetched block.
class HoldingModel : public U320Model {
public:
    static constexpr uint32_t noHold = ~0u;
    using U320Model::U320Model;
    std::atomic<uint32_t> heldBack { noHold };

protected:
    bool holdsBack(uint16_t index) override { return index == heldBack; }
};

class U320AbortsOnModel : public U320ModelBench<HoldingModel> {
protected:
    HoldingModel& holding() { return *static_cast<HoldingModel*>(model); }

    void SetUp() override
    {
        U320ModelBench<HoldingModel>::SetUp();
        if (model)
            holding().heldBack = HoldingModel::noHold;
    }

    // Queues an abort of the victim: its own status.
    uint32_t abort(Io& victim, uint32_t slot)
    {
        Io io(slot);
        io.set(IoAbort, target(0));
        io.view().set(IoField::OtherBlock, uint32_t(uintptr_t(victim.block())));
        size_t const before = completions.size();
        bench.table.queueIob(io.block());
        EXPECT_EQ(completions.size(), before + 1) << "the abort answers at once";
        return io.status();
    }

    void hold(bool on)
    {
        uint32_t const host = model->ioRead(U320Model::barLow, RegHostControl, 1);
        model->ioWrite(U320Model::barLow, RegHostControl, 1, on ? host | HostPause : host & ~HostPause);
    }

    // A read of one block of target 0, queued.
    std::unique_ptr<Io> read(uint32_t slot, uint32_t lba)
    {
        auto io = std::make_unique<Io>(slot);
        io->set(IoCommand, target(0), cdb10(opRead10, lba, 1), blockBytes);
        bench.table.queueIob(io->block());
        return io;
    }

    bool readBack(Io& io, uint32_t lba)
    {
        return std::vector<uint8_t>(io.data(), io.data() + blockBytes)
            == fileBytes(images[0], lba * blockBytes, blockBytes);
    }

    // The adapter goes on: one more read after the abort.
    void goesOn()
    {
        auto after = std::make_unique<Io>(15);
        after->set(IoCommand, target(0), cdb10(opRead10, 30, 1), blockBytes);
        EXPECT_EQ(run(*after), StatusGood);
        EXPECT_TRUE(readBack(*after, 30));
        EXPECT_TRUE(model->programRunning());
    }
};

// Posted while the chip is held: the abort stops the program before it
// fetches, and the victim is taken out of the host chain (the first block is
// marked and ends unrun, a later one is unlinked and retired); the others run.
TEST_F(U320AbortsOnModel, FoundInTheHostChain)
{
    settle(0);
    for (uint32_t victimAt : { 0u, 2u }) {
        SCOPED_TRACE(victimAt);
        completions.clear();
        hold(true);
        std::vector<std::unique_ptr<Io>> ios;
        for (uint32_t i = 0; i < 4; ++i)
            ios.push_back(read(1 + i, 10 + i));
        EXPECT_EQ(abort(*ios[victimAt], 8), uint32_t(IoAbortDeferred));
        hold(false);
        ASSERT_TRUE(serve(5));
        for (uint32_t i = 0; i < 4; ++i) {
            if (i == victimAt) {
                EXPECT_EQ(ios[i]->status(), uint32_t(IoAborted));
            } else {
                EXPECT_EQ(ios[i]->status(), StatusGood) << i;
                EXPECT_TRUE(readBack(*ios[i], 10 + i)) << i;
            }
        }
        goesOn();
    }
}

// The chip finished the victim and its entry waits in the completion queue:
// the abort finds it there, and the victim completes as the chip ended it.
TEST_F(U320AbortsOnModel, FoundAmongTheFinished)
{
    settle(0);
    completions.clear();
    auto victim = read(1, 12);
    for (int i = 0; i < 20000 && !(model->ioRead(U320Model::barLow, RegInterruptStatus, 1) & InterruptComplete); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(abort(*victim, 8), uint32_t(IoAbortAlreadyDone));
    ASSERT_TRUE(serve(2));
    EXPECT_EQ(victim->status(), StatusGood);
    EXPECT_TRUE(readBack(*victim, 12));
    goesOn();
}

// The chip fetched the victim and holds it: the stop finds it in none of the
// lists, so the victim's block goes out first with an abort message; the
// target drops the task and leaves the bus, which ends the victim.
TEST_F(U320AbortsOnModel, FoundInsideTheChip)
{
    settle(0);
    completions.clear();
    hold(true);
    auto first = read(1, 14);
    auto victim = read(2, 15);
    holding().heldBack = reinterpret_cast<ChipArea*>(victim->area())->request.index;
    hold(false);
    ASSERT_TRUE(serve(1));
    EXPECT_EQ(completions[0].first, first->block());
    EXPECT_EQ(first->status(), StatusGood);

    EXPECT_EQ(abort(*victim, 8), uint32_t(IoAbortDeferred));
    ASSERT_TRUE(serve(3));
    EXPECT_EQ(victim->status(), uint32_t(IoBusFree)) << "the target left the bus after the abort message";
    EXPECT_EQ(model->pageByte(holding().heldBack, CbMessage), MessageAbortTaskSet);
    holding().heldBack = HoldingModel::noHold;
    goesOn();
}

}
