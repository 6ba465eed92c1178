// The U160 chip layer's entry table driven in the module's order against the
// host's model of the chip, in process: on a board of each sequencer mode the
// layer chooses that mode, loads and verifies its program and starts the
// sequencer; a program the chip does not hold as loaded, or the program of
// another mode, fails the start.
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Start.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/scsi/U160Model.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace U160;
using HostKernel::U160Model;

namespace {

constexpr uint32_t ArenaBytes = 0x40000;
constexpr uint32_t PciHeaderDwords = HostKernel::DeviceModel::ownConfigStart / 4;

// The memory the layer gets, as DMA memory at bus address = offset.
struct Arena : HostKernel::DmaWindow {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(ArenaBytes);
    uint32_t used = 0;

    uint8_t* carve(uint32_t size, uint32_t alignment = 256)
    {
        used = (used + alignment - 1) & ~(alignment - 1);
        uint8_t* at = bytes.data() + used;
        used += size;
        return used <= bytes.size() ? at : nullptr;
    }
    bool read(uint32_t bus, void* to, uint32_t n) override
    {
        if (bus > bytes.size() || n > bytes.size() - bus)
            return false;
        std::memcpy(to, bytes.data() + bus, n);
        return true;
    }
    bool write(uint32_t bus, void const* from, uint32_t n) override
    {
        if (bus > bytes.size() || n > bytes.size() - bus)
            return false;
        std::memcpy(bytes.data() + bus, from, n);
        return true;
    }
};

struct Line : HostKernel::InterruptOutput {
    void setLevel(bool) override {}
};

// The model reads one program byte back other than it holds it.
class MisreadingModel : public U160Model {
public:
    using U160Model::U160Model;

protected:
    uint8_t programReadBack(uint32_t address, uint8_t stored) override
    {
        return address == programBytesByMode[mode()] - 1 ? uint8_t(stored ^ 0x01) : stored;
    }
};

std::vector<uint8_t> placeholder(uint8_t mode)
{
    std::string const header = std::string(placeholderHeaderStart) + char('0' + mode) + placeholderHeaderEnd;
    std::vector<uint8_t> bytes(programBytesByMode[mode]);
    std::memcpy(bytes.data(), header.data(), header.size());
    return bytes;
}

// One board, its PCI header as the machine would keep it, and the adapter the
// layer makes of it.
struct Board;
Board* board;

struct Board {
    FakeKernelStarted kernel; // the layer's waits read its clock, which stands still
    Arena arena;
    Line line;
    std::unique_ptr<U160Model> model;
    HostKernel::SequencerThread sequencer;
    uint32_t header[PciHeaderDwords] = {};
    ChipEntryTable entries {};
    OsmAdapterContext context;
    OsmCallbacks callbacks {};
    std::vector<uint8_t> initMemory = std::vector<uint8_t>(u160Layout.initBlockBytes);
    std::vector<uint8_t> adapterMemory;
    ChipHandle init = 0;
    ChipHandle adapter = 0;
    uint32_t id = 0;

    explicit Board(std::unique_ptr<U160Model> made)
        : model(std::move(made))
        , sequencer([this] { model->sequencerStep(); })
    {
        board = this;
        id = pciId(model->vendorId(), model->deviceId());
        header[PciId / 4] = id;
        header[PciCommand / 4] = CommandIo;
        header[PciRevision / 4] = model->revisionId();
        header[PciSubsystem / 4] = model->subsystemIds();
        model->attach(HostKernel::ModelServices { arena, line, sequencer, nullptr });
        sequencer.start();
    }
    ~Board()
    {
        sequencer.stop();
        board = nullptr;
    }

    static uint8_t read8(IoHandle, uint32_t r) { return uint8_t(board->model->ioRead(U160Model::barPorts, r, 1)); }
    static void write8(IoHandle, uint32_t r, uint8_t v) { board->model->ioWrite(U160Model::barPorts, r, 1, v); }
    static uint32_t pciRead32(OsmAdapterContext*, uint32_t offset)
    {
        return offset < HostKernel::DeviceModel::ownConfigStart ? board->header[offset / 4]
                                                                : board->model->configRead(offset);
    }
    static void pciWrite32(OsmAdapterContext*, uint32_t offset, uint32_t value)
    {
        if (offset < HostKernel::DeviceModel::ownConfigStart)
            board->header[offset / 4] = value;
        else
            board->model->configWrite(offset, value);
    }
    static uint32_t mapIo(OsmAdapterContext*, uint32_t, uint32_t, uint32_t length, uint32_t, uint32_t, IoHandle* out)
    {
        *out = {};
        out->length = length;
        return 0;
    }
    static uint32_t busAddress(OsmAdapterContext*, uint32_t, void* host)
    {
        return uint32_t(static_cast<uint8_t*>(host) - board->arena.bytes.data());
    }
    static void delay(OsmAdapterContext*, uint32_t) { std::this_thread::yield(); }

    AdapterBlock& block() { return *reinterpret_cast<AdapterBlock*>(uintptr_t(adapter)); }
    HardwareState& hw() { return block().hardware; }

    // Entries 2 to 10 in the module's order: verifyAdapter's answer.
    uint32_t verify()
    {
        u160FillEntryTable(&entries, u160Layout.entryTableBytes);
        init = entries.createInitBlock(initMemory.data());
        std::vector<uint8_t> config(u160Layout.configBytes);
        entries.getConfig(init, reinterpret_cast<ChipConfig*>(config.data()), id);
        EXPECT_EQ(entries.setConfig(init, reinterpret_cast<ChipConfig*>(config.data()), id), 0u);
        adapterMemory.assign(entries.adapterBlockSize(init, id), 0);
        adapter = entries.createAdapterBlock(init, adapterMemory.data(), &context, PciLocation { 0, 0, 6, 0 }, id);
        callbacks.MapIOHandle = mapIo;
        callbacks.GetBusAddress = busAddress;
        callbacks.Read8 = read8;
        callbacks.Write8 = write8;
        callbacks.PciRead32 = pciRead32;
        callbacks.PciWrite32 = pciWrite32;
        callbacks.DelayMicroseconds = delay;
        entries.setOsmCallbacks(adapter, &callbacks, u160Layout.callbackBytes);
        return entries.verifyAdapter(adapter);
    }

    // The memory categories (category `shortOne` gets 4 bytes less than it
    // asks for), enableIrq and initAdapter: initAdapter's answer.
    uint32_t start(uint32_t shortOne = ~0u)
    {
        for (uint32_t c = 0;; ++c) {
            uint32_t kind = 0, second = 0, record = 0, alignment = 0;
            uint32_t bytes = entries.memoryNeeded(init, adapter, id, c, &kind, &second, &record, &alignment);
            if (bytes == 0)
                break;
            if (c == shortOne)
                bytes -= 4;
            uint8_t* at = arena.carve(bytes);
            EXPECT_TRUE(at);
            if (!at || entries.setMemory(adapter, c, kind, at, bytes) != 0)
                return ~0u;
        }
        entries.enableIrq(adapter);
        return entries.initAdapter(adapter);
    }
};

TEST(U160StartOnModel, TheLayerStartsTheChipInEachMode)
{
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        Board b(std::make_unique<U160Model>(U160Model::board(mode)));
        ASSERT_EQ(b.verify(), 0u);
        EXPECT_EQ(b.hw().modeIndex, mode);
        EXPECT_EQ(b.hw().variantIndex, variantOfMode(mode));
        EXPECT_EQ(b.block().own.commandBlockSize, commandBlockBytesByMode[mode]);
        ASSERT_EQ(b.start(), 0u);

        // The mode's own program, verified, runs at its idle entry with the
        // adapter's interrupt enabled and nothing pending.
        std::vector<uint8_t> const held = b.model->programMemory();
        std::vector<uint8_t> const wanted = placeholder(mode);
        EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), held.begin()));
        EXPECT_TRUE(b.model->programRunning());
        EXPECT_GT(b.model->delaysRun(), 0u);
        EXPECT_EQ(b.model->lastDelayCount(), delayUnits[variantOfMode(mode)]);
        uint8_t const control = Board::read8({}, RegHostControl);
        EXPECT_EQ(control & (HostPause | HostInterruptEnable | HostChipReset), HostInterruptEnable);
        EXPECT_FALSE(b.model->interruptAsserted());
        EXPECT_EQ(b.block().adapterState & stateBusHung, 0u);
        // A board of 256 slots offers every command block: 255 in each mode.
        EXPECT_EQ(b.hw().requestSlotCount, 255);
        EXPECT_EQ(b.hw().freeSlotCount, modeHasSlots(mode) ? 254 : 255); // slot 2 stays out in the slot modes
        b.entries.closeAdapter(b.adapter);
        EXPECT_EQ(Board::read8({}, RegHostControl) & HostInterruptEnable, 0);
    }
}

TEST(U160StartOnModel, AWrongImageFailsTheStart)
{
    struct Case {
        uint8_t mode;
        uint8_t loaded; // the mode whose program the layer is made to load
        bool misread; // the chip reads the program's last byte back wrong
    };
    Case const cases[] = {
        { Mode0, Mode0, true },  { Mode5, Mode5, true },  { Mode7, Mode7, true },
        { Mode0, Mode3, false }, { Mode4, Mode5, false }, { Mode7, Mode6, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " loads " + std::to_string(c.loaded));
        U160Model::Setup const setup = U160Model::board(c.mode);
        Board b(c.misread ? std::make_unique<MisreadingModel>(setup) : std::make_unique<U160Model>(setup));
        ASSERT_EQ(b.verify(), 0u);
        ASSERT_EQ(b.hw().modeIndex, c.mode);
        b.hw().modeTable = modeTableOf(c.loaded);
        EXPECT_NE(b.start(), 0u);
        EXPECT_FALSE(b.model->programRunning());
        EXPECT_TRUE(Board::read8({}, RegHostControl) & HostPause);
    }
}

TEST(U160StartOnModel, MemoryShortOfTheSlotsFailsTheStartBeforeTheChipIsTouched)
{
    for (uint32_t category : { CatCompletionRing, CatSlotTable, CatSlotDescriptors }) {
        SCOPED_TRACE(category);
        Board b(std::make_unique<U160Model>(U160Model::board(Mode4)));
        ASSERT_EQ(b.verify(), 0u);
        EXPECT_EQ(b.start(category), 1u);
        EXPECT_EQ(b.model->delaysRun(), 0u);
        EXPECT_FALSE(b.model->programRunning());
    }
}

}
