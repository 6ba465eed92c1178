// The U160 chip layer's recovery through its entry table on the host's model
// of the chip with QEMU's disks at targets 2 and 3, in modes 0 and 7: faults
// injected on the bus and in the program's stops, each with the end states of
// the requests the adapter held and the adapter working afterwards; a copy
// between the disks under bus resets; the abort of one queued request.
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160State.h"
#include "hardware/scsi/U160Model.h"
#include "hardware/tests/ChipLayerOnMachine.h"
#include "hardware/tests/FaultPlanModel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <type_traits>

using namespace ChipLayerOnMachine;
using namespace ChipLayer;

namespace {

using Layer = LayerBench<u160Layout, u160FillEntryTable>;
using Io = Layer::Io;

using Model = FaultPlanModel<U160Model>;
using Fault = BusFault;
constexpr uint8_t diskTargets[2] = { 2, 3 };

template <class ModeConstant> class U160Recovery : public ::testing::Test {
protected:
    static constexpr uint8_t mode = ModeConstant::value;

    static void SetUpTestSuite()
    {
        qemu = QemuProcess::find();
        if (qemu.empty())
            return;
        directory = new MachineTest::MachineDirectory;
        for (uint32_t t = 0; t < 2; ++t)
            images[t] = directory->image("t" + std::to_string(diskTargets[t]) + ".img", uint8_t(5 + 6 * t + mode));
        auto owned = std::make_unique<Model>(U160Model::board(mode));
        model = owned.get();
        made = start("machine = pc\nmemory = 32M\n", std::move(owned), qemu,
                     { diskAt(diskTargets[0], images[0]), diskAt(diskTargets[1], images[1]) })
                   .release();
        if (!made)
            return;
        layer = new Layer;
        if (!layer->attach() || layer->bringUp() != StatusGood)
            return;
        std::vector<ChipHandle> const found = layer->targets();
        if (found.size() != 2)
            return;
        for (uint32_t t = 0; t < 2; ++t) {
            targets[t] = found[t];
            layer->settle(targets[t]);
        }
        ready = true;
    }

    static void TearDownTestSuite()
    {
        delete layer;
        layer = nullptr;
        delete made;
        made = nullptr;
        machine = nullptr;
        delete directory;
        directory = nullptr;
        ready = false;
    }

    void SetUp() override
    {
        if (qemu.empty())
            GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
        ASSERT_TRUE(ready) << MachineTest::logText();
        machine = made;
        completions.clear();
    }

    // Queues the requests with the sequencer held, so that the chip holds them
    // all when it runs again; serves until each has ended.
    static bool runTogether(std::vector<Io*> const& ios)
    {
        size_t const before = completions.size();
        uint32_t const host = model->ioRead(U160Model::barPorts, U160::RegHostControl, 1);
        model->ioWrite(U160Model::barPorts, U160::RegHostControl, 1, host | U160::HostPause);
        for (Io* io : ios)
            layer->entries.queueIob(io->block());
        model->ioWrite(U160Model::barPorts, U160::RegHostControl, 1, host);
        return layer->serve(before + ios.size());
    }

    static void read(Io& io, uint32_t t, uint32_t lba, uint16_t blocks)
    {
        io.set(FunctionScsiCommand, targets[t], layer->areaBytes, rw10(opRead10, lba, blocks), blocks * sectorBytes);
    }

    static std::vector<uint8_t> dataOf(Io& io, uint32_t bytes) { return { io.data(), io.data() + bytes }; }

    // A read on each disk gives the image's bytes.
    static void expectWorking(std::string const& what)
    {
        for (uint32_t t = 0; t < 2; ++t) {
            Io io(9);
            read(io, t, 4 + t, 2);
            EXPECT_EQ(layer->run(io), uint32_t(StatusGood)) << what << ", target " << int(diskTargets[t]);
            EXPECT_EQ(dataOf(io, 2 * sectorBytes), fileBytes(images[t], (4 + t) * sectorBytes, 2 * sectorBytes))
                << what << ", target " << int(diskTargets[t]);
        }
        EXPECT_EQ(model->planned(), 0u) << what << ": every planned fault struck";
    }

    static inline std::string qemu;
    static inline MachineTest::MachineDirectory* directory = nullptr;
    static inline std::string images[2];
    static inline SimulatedMachine* made = nullptr;
    static inline Model* model = nullptr;
    static inline Layer* layer = nullptr;
    static inline ChipHandle targets[2] = {};
    static inline bool ready = false;
};

using Modes
    = ::testing::Types<std::integral_constant<uint8_t, U160::Mode0>, std::integral_constant<uint8_t, U160::Mode7>>;
TYPED_TEST_SUITE(U160Recovery, Modes);

// One fault on the first of three reads (two on target 2, one on target 3):
// the status of the struck read and of the two others. A bus reset ends every
// request the chip holds; a selection time-out or a bus free only the struck
// one; the stops for a message to send let it go on. After a parity error or
// a message-in stop the model plays no further bus phase, so the layer's wait
// for the target runs to its bound and the adapter recovers.
TYPED_TEST(U160Recovery, InjectedFaultsEndTheirRequests)
{
    using T = TestFixture;
    struct Case {
        char const* what;
        BusInjection injection;
        uint32_t struck;
        uint32_t others;
    } const cases[] = {
        { "bus reset before the command", { Fault::busReset, 0, false }, StBusResetSeen, StBusResetSeen },
        { "bus reset after the command", { Fault::busReset, 0, true }, StBusResetSeen, StBusResetSeen },
        { "selection time-out", { Fault::selectionTimeout, 0, false }, StSelectionTimeout, StGood },
        { "bus free before the command", { Fault::busFree, 0, false }, StBusFree, StGood },
        { "bus free after the command", { Fault::busFree, 0, true }, StBusFree, StGood },
        { "parity error", { Fault::parityError, 0, false }, StRecovery, StRecovery },
        { "sequencer code 0x00", { Fault::sequencerCode, U160::CodeMessageOut, false }, StGood, StGood },
        { "sequencer code 0x20", { Fault::sequencerCode, U160::CodeSendMessage, false }, StGood, StGood },
        { "sequencer code 0x40", { Fault::sequencerCode, U160::CodeMessageIn, true }, StRecovery, StRecovery },
        { "sequencer code 0x70", { Fault::sequencerCode, U160::CodeExtendedMessage, false }, StRecovery, StRecovery },
    };
    for (Case const& c : cases) {
        completions.clear();
        Io first(1), second(2), third(3);
        T::read(first, 0, 1, 1);
        T::read(second, 0, 2, 1);
        T::read(third, 1, 3, 1);
        T::model->plan(c.injection);
        ASSERT_TRUE(T::runTogether({ &first, &second, &third })) << c.what << "\n" << MachineTest::logText();
        // Which read the chip runs first is its choice: the struck one is the
        // one that did not end as the others.
        std::vector<uint32_t> const statuses = { first.status(), second.status(), third.status() };
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), c.struck), c.struck == c.others ? 3 : 1)
            << c.what << ": " << statuses[0] << " " << statuses[1] << " " << statuses[2];
        if (c.struck != c.others) {
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), c.others), 2) << c.what;
        }
        T::expectWorking(c.what);
    }
}

// Three reads queued while the sequencer is held, the last of them aborted:
// the abort ends good, the aborted read with 0x40, the other two read their
// blocks. Aborting a request that has already ended finds nothing.
TYPED_TEST(U160Recovery, AbortOfOneQueuedRead)
{
    using T = TestFixture;
    Io first(1), second(2), third(3), abort(4);
    T::read(first, 0, 6, 1);
    T::read(second, 1, 7, 1);
    T::read(third, 0, 8, 1);
    abort.set(FnAbort, T::layer->adapter, T::layer->areaBytes);
    abort.view().set(IoField::OtherBlock, uint32_t(uintptr_t(third.block())));
    ASSERT_TRUE(T::runTogether({ &first, &second, &third, &abort })) << MachineTest::logText();
    EXPECT_EQ(abort.status(), uint32_t(StGood));
    EXPECT_EQ(third.status(), uint32_t(StTargetAbort));
    EXPECT_EQ(first.status(), uint32_t(StGood));
    EXPECT_EQ(second.status(), uint32_t(StGood));
    EXPECT_EQ(T::dataOf(first, sectorBytes), fileBytes(T::images[0], 6 * sectorBytes, sectorBytes));
    EXPECT_EQ(T::dataOf(second, sectorBytes), fileBytes(T::images[1], 7 * sectorBytes, sectorBytes));

    Io late(5);
    late.set(FnAbort, T::layer->adapter, T::layer->areaBytes);
    late.view().set(IoField::OtherBlock, uint32_t(uintptr_t(first.block())));
    EXPECT_EQ(T::layer->run(late), uint32_t(StAbortNotFound));
    T::expectWorking("after the aborts");
}

// A bus reset the module asks for reports the request the chip had on the bus:
// its I/O block's handle, written through the pointer in the reset's sense
// field, 0 when the bus was idle. The read on the bus stopped for a message to
// send; the reset comes before that stop is served and ends the read with 0x41.
TYPED_TEST(U160Recovery, ABusResetRequestReportsTheRequestOnTheBus)
{
    using T = TestFixture;
    for (bool const busy : { true, false }) {
        SCOPED_TRACE(busy ? "a read on the bus" : "the bus idle");
        completions.clear();
        Io on(1), reset(2);
        if (busy) {
            T::model->plan({ Fault::sequencerCode, U160::CodeMessageOut, false });
            T::read(on, 0, 9, 1);
            T::layer->entries.queueIob(on.block());
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            while (!T::model->interruptAsserted() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
            ASSERT_TRUE(T::model->interruptAsserted()) << "the read never stopped";
        }
        uint32_t reported = 0xFFFFFFFF;
        reset.set(FnReset, T::layer->adapter, T::layer->areaBytes);
        reset.view().set(IoField::SenseBuffer, uint32_t(uintptr_t(&reported)));
        T::layer->entries.queueIob(reset.block());
        ASSERT_TRUE(T::layer->serve(busy ? 2 : 1)) << MachineTest::logText();
        EXPECT_EQ(reset.status(), uint32_t(StGood));
        EXPECT_EQ(reported, busy ? T::targets[0] : 0u);
        if (busy) {
            EXPECT_EQ(on.status(), uint32_t(StBusReset));
        }
        T::expectWorking(busy ? "reset with a read on the bus" : "reset of an idle bus");
    }
}

// A bus reset while the adapter is idle ends nothing. Then a copy of the first
// blocks of the disk at target 2 onto the one at target 3 while every third
// command meets a bus reset, before it ran (first pass) or after (second):
// each command the layer reports failed is issued again, as the disk server's
// caller does, and the two image files are equal over the copied range.
TYPED_TEST(U160Recovery, CopyUnderBusResetsGivesEqualImages)
{
    using T = TestFixture;
    T::model->injectNow({ Fault::busReset, 0, false });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!T::layer->takeInterrupt(pollMs) && std::chrono::steady_clock::now() < deadline) {}
    EXPECT_TRUE(completions.empty());
    T::expectWorking("idle bus reset");

    constexpr uint32_t blocks = 64;
    constexpr uint16_t step = 8;
    constexpr uint32_t attemptsMax = 6;
    uint32_t failures = 0;
    auto issue = [&](Io& io) {
        for (uint32_t attempt = 0; attempt < attemptsMax; ++attempt) {
            uint32_t const status = T::layer->run(io);
            if (status == StatusGood)
                return true;
            EXPECT_EQ(status, uint32_t(StBusResetSeen)) << "only the resets fail";
            ++failures;
        }
        return false;
    };
    for (uint32_t pass = 0; pass < 2; ++pass) {
        T::model->planEvery(3, { Fault::busReset, 0, pass == 1 });
        for (uint32_t lba = 0; lba < blocks; lba += step) {
            Io from(1);
            T::read(from, 0, lba, step);
            ASSERT_TRUE(issue(from)) << lba;
            Io to(2);
            to.set(FunctionScsiCommand, T::targets[1], T::layer->areaBytes, rw10(opWrite10, lba, step),
                   step * sectorBytes);
            std::memcpy(to.data(), from.data(), step * sectorBytes);
            ASSERT_TRUE(issue(to)) << lba;
        }
    }
    T::model->planEvery(0, {});
    EXPECT_GT(failures, 0u) << "the resets struck";
    std::string const cmp = "cmp -n " + std::to_string(blocks * sectorBytes) + " " + T::images[0] + " " + T::images[1];
    EXPECT_EQ(std::system(cmp.c_str()), 0) << cmp;
    T::expectWorking("copy under bus resets");
}

}
