#pragma once

// An adapter in one mode over the fake chip for the exception and recovery
// tests: the mode's and variant's own tables with the request routines
// replaced by recorders, a chip whose event registers clear on write and whose
// sequencer runs its delay routine at once, four slots of requests of targets
// 2, 2, 5 and 5, and the module's events.

#include "drivers/scsi/chiplayer/ChipBlocks.h"
#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Start.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <string>
#include <utility>
#include <vector>

namespace U160::Testing {

struct ExceptionRecords {
    std::vector<std::pair<std::string, Req*>> calls; // mode routines on a request
    std::vector<std::pair<uint8_t, TransferWord>> transfers; // setTargetTransfer
    std::vector<std::pair<uint8_t, TransferWord>> queuedTransfers; // setTargetTransferQueued
    std::vector<uint32_t> events;
    std::vector<uint8_t> breaksOn, breaksOff;
    uint32_t residual = 0;
    uint32_t queueResets = 0;
};
inline ExceptionRecords* recorded = nullptr;

struct ExceptionBench {
    static constexpr uint8_t slotCount = 4;

    explicit ExceptionBench(uint8_t modeIndex, uint32_t id = pciId(vendorOlder, 0x7895))
        : adapter(id)
    {
        recorded = &records;
        Hw& h = hw();
        h.modeIndex = modeIndex;
        h.variantIndex = variantOfMode(modeIndex);
        mode = *modeTableOf(modeIndex);
        variant = *variantTableOf(h.variantIndex);
        h.modeTable = &mode;
        h.variantTable = &variant;
        h.busSettleCount = 2;
        h.requestSlotCount = slotCount;
        h.slotTable = table;
        h.completed.reset();
        h.adapterWait.reset();
        for (TargetQueue& q : h.targetQueues)
            q.reset(4, 4);
        mode.resetSequencerQueues = [](Hw*) { ++recorded->queueResets; };
        mode.clearTargetRow = [](Hw*, Req* r) { recorded->calls.emplace_back("clearTargetRow", r); };
        mode.startDirectRequest = [](Hw*, Req* r) { recorded->calls.emplace_back("startDirectRequest", r); };
        mode.abortTargetRequests = [](Hw*, Req* r) { recorded->calls.emplace_back("abortTargetRequests", r); };
        mode.cancelRequest = [](Hw*, Req* r, uint8_t) { recorded->calls.emplace_back("cancelRequest", r); };
        mode.withdrawRequest = [](Hw*, Req* r) { recorded->calls.emplace_back("withdrawRequest", r); };
        mode.removeRequest = [](Hw*, Req* r) { recorded->calls.emplace_back("removeRequest", r); };
        mode.resumeRequest = [](Hw*, Req* r) { recorded->calls.emplace_back("resumeRequest", r); };
        mode.computeResidual = [](Hw*, Req*) { return recorded->residual; };
        mode.setTargetTransfer = [](Hw*, uint8_t t, TransferWord w) { recorded->transfers.emplace_back(t, w); };
        mode.setTargetTransferQueued = [](Hw*, uint8_t t, TransferWord w) {
            recorded->queuedTransfers.emplace_back(t, w);
        };
        mode.enableSeqBreak = [](Hw*, uint8_t which) { recorded->breaksOn.push_back(which); };
        mode.disableSeqBreak = [](Hw*, uint8_t which) { recorded->breaksOff.push_back(which); };
        adapter.block.callbacks.OsmEvent = [](OsmAdapterContext*, uint32_t event, uint32_t) {
            recorded->events.push_back(event);
        };
        chip().writeHook = [this](uint8_t r, uint8_t v) { return chipWrite(r, v); };
        chip().reg[RegHostControl] = HostPause | HostInterruptEnable;
        h.hostControlSeen = HostInterruptEnable;
        uint8_t const targets[slotCount] = { 2, 2, 5, 5 };
        for (uint8_t i = 0; i < slotCount; ++i) {
            units[i] = { &h, targets[i], 0, &h.targetSettings[targets[i]], &h.targetQueues[targets[i]] };
            requests[i] = {};
            requests[i].head.kind = ChipLayer::KindCommand;
            requests[i].head.owner = &units[i];
            requests[i].head.slot = i;
            table[i] = &requests[i];
        }
        chip().programAddress = programAddressUntouched;
    }
    ~ExceptionBench() { recorded = nullptr; }
    ExceptionBench(ExceptionBench const&) = delete;

    static constexpr uint8_t busResetDrive = 0x01; // register 0x00

    // Event registers clear the bits written; the bus reset drops the bus; the acknowledge clears the
    // interrupt status; a sequencer let run at the delay routine ends it at
    // once unless the test holds it.
    bool chipWrite(uint8_t r, uint8_t v)
    {
        FakeChip& c = chip();
        switch (r) {
        case RegScsiEvent:
        case RegScsiEvent2:
            c.reg[r] &= uint8_t(~v);
            c.reg[r] |= uint8_t(stickyEvents[r == RegScsiEvent ? 0 : 1]);
            return true;
        case RegInterruptAck:
            c.reg[RegInterruptStatus] &= uint8_t(~v);
            if (!(c.reg[RegInterruptStatus] & InterruptSequencer))
                c.reg[RegInterruptStatus] &= uint8_t(~InterruptCodeMask);
            return true;
        case RegScsiSequence:
            if (v & busResetDrive) { // the reset drops every bus signal
                c.reg[RegBusSignals] = 0;
                c.reg[RegScsiEvent] &= uint8_t(~ScsiRequest);
            }
            return false;
        case RegHostControl:
            c.reg[r] = v;
            if (!(v & HostPause) && delayRuns && c.programAddress == mode.delayWord) {
                c.reg[r] |= HostPause;
                c.reg[RegInterruptStatus] |= InterruptSequencer;
            }
            return true;
        default:
            return false;
        }
    }

    Hw& hw() { return adapter.hw(); }
    FakeChip& chip() { return adapter.chip; }
    Req& request(uint8_t slot) { return requests[slot]; }

    // The target requests in `phase` (REQ up).
    void busIn(uint8_t phase)
    {
        chip().reg[RegBusSignals] = phase;
        chip().reg[RegScsiEvent] |= ScsiRequest;
    }

    bool finished(Req const& r) const
    {
        for (Req* x = adapter.block.hardware.completed.head; x && x != ChipLayer::listEnd<Req>(); x = x->link)
            if (x == &r)
                return true;
        return false;
    }
    uint32_t finishedCount() const
    {
        uint32_t n = 0;
        for (Req* x = adapter.block.hardware.completed.head; x && x != ChipLayer::listEnd<Req>(); x = x->link)
            ++n;
        return n;
    }
    bool inSlot(uint8_t slot) const { return table[slot] == &requests[slot]; }

    // The IoBlock status the request's result gives.
    static uint32_t ioStatus(Req const& r)
    {
        ChipLayer::Outcome o = {};
        o.completionClass = r.head.completionClass;
        o.completionCode = r.head.completionCode;
        o.scsiStatus = r.head.scsiStatus;
        return ChipLayer::translateOutcome(o).status;
    }

    uint32_t calls(std::string const& name, Req const* r) const
    {
        uint32_t n = 0;
        for (auto const& c : records.calls)
            n += c.first == name && c.second == r;
        return n;
    }

    static constexpr uint32_t programAddressUntouched = 0x1234;

    FakeAdapter adapter;
    ExceptionRecords records;
    ModeTable mode;
    VariantTable variant;
    TargetUnit units[slotCount];
    RequestBlock requests[slotCount];
    RequestBlock* table[slotCount];
    bool delayRuns = true;
    uint8_t stickyEvents[2] = {}; // event bits of 0x0C and 0x0B that a write does not clear
};

}
