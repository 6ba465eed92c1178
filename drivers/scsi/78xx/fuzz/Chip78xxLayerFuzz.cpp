// The 78xx layer on an adapter brought up through its entries, with requests
// posted to several targets, while the chip plays whatever the input gives:
// queue-out entries naming any slot with any generation, sequencer codes with
// any current slot, bus phase and status, SCSI interrupts, attention, and the
// message bytes a disk sends in message-in. Every interrupt ends (the clock
// moves on as the chip is polled); a request is completed at most once and only
// one the module posted.
//
// Input: u8 mode (bit 0: mode 0, else mode 3), u8 request count (1-4), a u8
// target for each, then steps until the bytes end, each a u8 kind and its bytes:
//   0 completion: u8 slot choice, u8 stale generation (bit 0)
//   1 sequencer code: u8 code, u8 slot choice, u8 bus signals, u8 status, u8
//     message length (at most 8) and the message bytes
//   2 SCSI interrupt: u8 SCSI interrupt bits, u8 slot choice
//   3 attention
// A slot choice below the request count names that request's slot, else the
// byte itself.
#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/78xx/tests/Fake78xx.h"
#include "drivers/scsi/osm/OsmRules.h"
#include "runtime/KernelCall.h"
#include "runtime/Sys.h"
#include "testsupport/FuzzInput.h"

#include <array>
#include <cstdlib>
#include <vector>

using namespace Chip78xx;
using namespace Chip78xx::Testing;
using namespace ChipLayer;

namespace {

constexpr uint32_t requestsMax = 4;
constexpr uint32_t stepsMax = 24;
constexpr uint32_t messageMax = 8;
constexpr uint32_t cdbBytes = 10;
constexpr uint32_t dataBytes = 0x1000;
constexpr uint32_t dataAddress = 0x100000;

enum Step : uint8_t { completion, sequencerCode, scsiInterrupt, attentionRequest, stepCount };

// Milliseconds the clock moves on at each look: a wait the chip never ends runs
// out after some thousand polls, as it does in time on a machine.
constexpr uint32_t clockStep = 8;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The message bytes the disk offers: while any are left the bus is in
// message-in with REQ, the data register taking them one by one.
struct Disk {
    std::vector<uint8_t> message;
    size_t taken = 0;
    bool offering() const { return taken < message.size(); }
};
Disk* disk;

uint8_t readRegister(IoHandle, uint32_t r)
{
    if (disk && disk->offering()) {
        if (r == RegBusSignals)
            return PhaseMessageIn | SignalReq;
        if (r == RegScsiDataPeek)
            return disk->message[disk->taken];
        if (r == RegScsiData)
            return disk->message[disk->taken++];
    }
    return fake->read(r);
}

// One command of the module: its IoBlock, the layer's request area, the CDB and
// a data list of one element.
struct Command {
    std::array<uint8_t, ioBlockNarrow.size> io = {};
    alignas(8) std::array<uint8_t, requestAreaSize> area = {};
    std::array<uint8_t, cdbBytes> cdb = {};
    DataListElement list[1] = { { dataAddress, dataBytes | dataListLast } };

    IoBlock* block() { return reinterpret_cast<IoBlock*>(io.data()); }

    void post(Adapter& a, ChipHandle target)
    {
        IoBlockView v = ioView(block());
        v.set(IoField::ChipAreaBus, uint32_t(uintptr_t(area.data())));
        v.set(IoField::ChipAreaLength, requestAreaSize);
        v.set(IoField::ChipArea, uint32_t(uintptr_t(area.data())));
        v.set(IoField::Function, FnCommand);
        v.set(IoField::Handle, target);
        v.set(IoField::Completion, uint32_t(uintptr_t(&recordCompletion)));
        cdb[0] = OsmRules::OpRead10;
        v.set(IoField::CommandAddress, uint32_t(uintptr_t(cdb.data())));
        v.set(IoField::CommandLength, cdbBytes);
        v.set(IoField::DataListBus, uint32_t(uintptr_t(list)));
        v.set(IoField::DataListLength, sizeof list);
        v.set(IoField::DataListVirtual, uint32_t(uintptr_t(list)));
        v.set(IoField::TagType, TagUntagged);
        a.table().queueIob(block());
    }
    uint8_t slot() { return requestOf(area.data())->head.slot; }
};

// The sequencer's write position in the queue-out FIFO, apart from the layer's.
struct QueueOut {
    uint32_t position = 0;
    uint8_t generation = 0;
};

bool step(Adapter& a, TestKit::FuzzInput& input, std::vector<Command>& commands, QueueOut& out)
{
    HardwareState* hw = a.hw();
    ModeTable const* m = hw->modeTable;
    auto slotOf = [&](uint8_t choice) { return choice < commands.size() ? commands[choice].slot() : choice; };
    uint8_t kind = 0;
    if (!input.value(kind))
        return false;
    switch (kind % stepCount) {
    case completion: {
        uint8_t choice = 0, stale = 0;
        if (!input.value(choice) || !input.value(stale))
            return false;
        uint32_t const entries = a.chip.reg[m->slotCountRegister] ? a.chip.reg[m->slotCountRegister] : 256u;
        uint8_t* e = hw->queueOutFifo + (out.position % entries) * queueEntryBytes;
        e[0] = slotOf(choice);
        e[queueOutGenerationOffset] = uint8_t(out.generation + (stale & 1));
        if (++out.position == entries) {
            out.position = 0;
            ++out.generation;
        }
        a.chip.reg[RegInterruptStatus] |= InterruptCompletions;
        break;
    }
    case sequencerCode: {
        uint8_t code = 0, choice = 0, signals = 0, status = 0, length = 0;
        if (!input.value(code) || !input.value(choice) || !input.value(signals) || !input.value(status)
            || !input.value(length))
            return false;
        disk->message.assign(length % (messageMax + 1), 0);
        disk->taken = 0;
        if (!input.take(disk->message.data(), disk->message.size()))
            return false;
        a.chip.reg[m->currentSlotRegister] = slotOf(choice);
        a.chip.reg[m->statusRegister] = status;
        a.chip.reg[RegBusSignals] = signals;
        a.chip.reg[RegInterruptStatus] = uint8_t(InterruptSequencer | (code & InterruptCodeMask));
        break;
    }
    case scsiInterrupt: {
        uint8_t bits = 0, choice = 0;
        if (!input.value(bits) || !input.value(choice))
            return false;
        a.chip.reg[m->currentSlotRegister] = slotOf(choice);
        a.chip.reg[m->selectingSlotRegister] = slotOf(choice);
        a.chip.reg[RegScsiInterrupt] = bits;
        a.chip.reg[RegInterruptStatus] = InterruptScsi;
        break;
    }
    default:
        a.chip.reg[RegInterruptStatus] = InterruptAttention;
        break;
    }
    OsmRules::serveInterrupt(a.table(), a.handle, chip78xxLayout.pollsInterrupt);
    disk->message.clear();
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    TestKit::FuzzInput input(data, size);
    uint8_t mode = 0, count = 0;
    if (!input.value(mode) || !input.value(count))
        return 0;
    count = uint8_t(1 + count % requestsMax);
    std::vector<uint8_t> targets(count);
    if (!input.take(targets.data(), targets.size()))
        return 0;

    // The kernel's clock moves on with every look at it.
    static FakeKernelStarted const kernel(clockStep);
    bool const mode0 = mode & 1;
    Adapter a(mode0 ? mode0Id : mode3Id, mode0 ? DeviceConfigExternalMemory : 0);
    a.callbacks.Read8 = readRegister;
    Disk offered;
    disk = &offered;
    require(a.verify() == Accepted && a.start() == 0);
    std::vector<std::vector<uint8_t>> targetMemory;
    std::vector<Command> commands(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t const t = targets[i] % targetsMax;
        if (t == a.chip.reg[RegOwnId])
            continue;
        a.block()->presentUnits.set(t, 0);
        targetMemory.emplace_back(sizeof(TargetBlock));
        commands[i].post(a, a.table().createTargetBlock(a.handle, 0, targetMemory.back().data()));
    }
    QueueOut out;
    for (uint32_t s = 0; s < stepsMax && step(a, input, commands, out); ++s) {}

    // Each completion is a posted command's, and comes once.
    for (size_t i = 0; i < completions.size(); ++i) {
        bool posted = false;
        for (Command& c : commands)
            posted |= completions[i].first == c.block();
        require(posted);
        for (size_t j = i + 1; j < completions.size(); ++j)
            require(completions[j].first != completions[i].first);
    }
    disk = nullptr;
    return 0;
}
