#pragma once

// The bus scan of IoBlock function 6, the same for every chip layer: INQUIRY
// to each (target, unit) through the layer's own queueIob with the adapter's
// own IoBlock and scan memory, filling the present map and the queuing mask,
// then completing the module's request. A layer supplies its adapter block and
// what differs through a traits type L:
//
//   using Adapter, Target (its target block), Queues;
//   static IoBlockView ioView(IoBlock*); static uint32_t ioBlockBytes;
//   static uint32_t busAddress(Adapter*, const void*)
//   static uint32_t queueIob(IoBlock*)
//   static uint32_t requestAreaBytes()
//   static bool scanned(Adapter*, uint32_t target)       the scan probes this target
//   static uint32_t targetCount(Adapter*)
//   static void bindUnit(Adapter*)                      fills the own target block's unit record
//   static void prepareUnitZero(Adapter*, uint8_t t)    negotiation before unit 0's INQUIRY
//   static void takeCapabilities(Adapter*, uint8_t t, uint8_t inquiryByte7)
//   static void targetDone(Adapter*, uint8_t t)         a finished target
//   static void scanStarting(Adapter*)                  a scan with a target to probe starts
//   static void scanClosing(Adapter*)                   before the module's request completes
//   static void scanEnded(Adapter*, uint32_t status)    after it completed
// (ScanEnds gives targetDone and scanEnded from the layer's routines.)
//
// Adapter holds: ownScanMemory, ownIoBlock, ownTargetBlock (kind, adapter,
// target, unit), scanIoBlock, presentUnits, queuingMask, unitsPerTarget[16],
// scanMask, scanRetries, scanOldDevice, scanSingle, hardware (ownId,
// targetQueues).

#include "drivers/scsi/chiplayer/LayerBlocks.h"
#include "drivers/scsi/chiplayer/RequestQueues.h"

namespace ChipLayer {

// The scan memory: one data element, the INQUIRY data, the sense data, then
// the request area of the scan's own IoBlock.
constexpr uint32_t scanInquiryBytes = 32;
constexpr uint32_t scanSenseBytes = 32;
constexpr uint32_t scanHeadBytes = sizeof(DataListElement) + scanInquiryBytes + scanSenseBytes;
constexpr uint32_t scanCdbBytes = 6;
constexpr uint32_t scanBusyRetriesMax = 30000;
constexpr uint32_t scanOldDeviceUnits = 8;
// SPC-3: the INQUIRY command and its standard INQUIRY data.
constexpr uint8_t scanInquiryCdb[scanCdbBytes] = { 0x12, 0, 0, 0, scanInquiryBytes, 0 };
// INQUIRY data.
enum : uint8_t {
    InquiryPeripheralAbsent = 0x7F,
    InquiryNotConnected = 0x20,
    InquiryVersionMask = 0x07,
    InquiryVersionOld = 3, // below: units 0 to 7 only
    InquiryCommandQueuing = 0x02, // byte 7
};
enum : uint32_t { InquiryQualifierByte = 0, InquiryVersionByte = 2, InquiryFlagsByte = 7 };

// The ends of a target and of a scan, from the layer's routines on its
// hardware state: a finished target negotiates again when the scan runs
// asynchronous, and a good scan releases an adapter that was held.
template <auto asyncScan, auto requestNegotiation, auto raiseEvent> struct ScanEnds {
    template <class A> static void targetDone(A* a, uint8_t t)
    {
        if (asyncScan(&a->hardware))
            requestNegotiation(&a->hardware, t);
    }
    template <class A> static void scanEnded(A* a, uint32_t status)
    {
        if (status == StGood && (a->adapterState & StateHeld))
            raiseEvent(&a->hardware, EventTypeRelease);
    }
};

template <class L> struct BusScan {
    using A = typename L::Adapter;

    static uint8_t* inquiryData(A* a) { return a->ownScanMemory + sizeof(DataListElement); }
    static uint8_t* senseData(A* a) { return inquiryData(a) + scanInquiryBytes; }
    static uint8_t* requestArea(A* a) { return a->ownScanMemory + scanHeadBytes; }

    static void issueInquiry(A* a)
    {
        auto& tb = a->ownTargetBlock;
        L::bindUnit(a);
        if (tb.unit == 0)
            L::prepareUnitZero(a, uint8_t(tb.target));
        // A short answer leaves no byte of the previous probe's behind.
        for (uint32_t i = 0; i < scanInquiryBytes; ++i)
            inquiryData(a)[i] = 0;
        auto* element = reinterpret_cast<DataListElement*>(a->ownScanMemory);
        element->busAddress = L::busAddress(a, inquiryData(a));
        element->byteCount = scanInquiryBytes | dataListLast;
        uint8_t* cdb = a->ownIoBlock + L::ioBlockBytes;
        for (uint32_t i = 0; i < scanCdbBytes; ++i)
            cdb[i] = scanInquiryCdb[i];
        for (uint32_t i = 0; i < L::ioBlockBytes; ++i)
            a->ownIoBlock[i] = 0;
        IoBlock* block = reinterpret_cast<IoBlock*>(a->ownIoBlock);
        IoBlockView io = L::ioView(block);
        io.set(IoField::ChipAreaBus, L::busAddress(a, requestArea(a)));
        io.set(IoField::ChipAreaLength, L::requestAreaBytes());
        io.set(IoField::ChipArea, uint32_t(uintptr_t(requestArea(a))));
        io.set(IoField::Function, FnCommand);
        io.set(IoField::Options, OptionAutoSense);
        io.set(IoField::Handle, uint32_t(uintptr_t(&tb)));
        io.set(IoField::Completion, uint32_t(uintptr_t(&step)));
        io.set(IoField::CommandAddress, uint32_t(uintptr_t(cdb)));
        io.set(IoField::CommandLength, scanCdbBytes);
        io.set(IoField::DataListBus, L::busAddress(a, element));
        io.set(IoField::DataListLength, sizeof(DataListElement));
        io.set(IoField::DataListVirtual, uint32_t(uintptr_t(element)));
        io.set(IoField::SenseBuffer, L::busAddress(a, senseData(a)));
        io.set(IoField::SenseLength, scanSenseBytes);
        io.set(IoField::TagType, TagSimple);
        L::queueIob(block);
    }

    static void end(A* a, uint32_t status)
    {
        IoBlock* block = a->scanIoBlock;
        a->scanIoBlock = nullptr;
        a->scanSingle = 0;
        L::scanClosing(a);
        if (block) {
            IoBlockView io = L::ioView(block);
            io.set(IoField::Status, status);
            IoCompletion const done = reinterpret_cast<IoCompletion>(uintptr_t(io.get(IoField::Completion)));
            if (done)
                done(block);
        }
        L::scanEnded(a, status);
    }

    static bool probed(A* a, uint32_t t) { return t != a->hardware.ownId && L::scanned(a, t); }

    // Moves to the next unit or target; false when the scan is over.
    static bool advance(A* a, bool skipTarget)
    {
        auto& tb = a->ownTargetBlock;
        ++tb.unit;
        bool const done = skipTarget || a->scanSingle || !(a->scanMask >> tb.target & 1)
            || (a->scanOldDevice && tb.unit >= scanOldDeviceUnits) || tb.unit >= a->unitsPerTarget[tb.target];
        a->scanRetries = 0;
        if (a->scanSingle)
            return false;
        if (!done)
            return true;
        L::targetDone(a, uint8_t(tb.target));
        do
            ++tb.target;
        while (tb.target < L::targetCount(a) && !probed(a, tb.target));
        tb.unit = 0;
        a->scanOldDevice = 0;
        return tb.target < L::targetCount(a);
    }

    static void resetOwnTarget(A* a)
    {
        auto& tb = a->ownTargetBlock;
        tb = {};
        tb.kind = uint32_t(BlockKind::Target);
        tb.adapter = a;
    }

    // Function 6: the whole bus.
    static void start(A* a, IoBlock* moduleBlock)
    {
        a->scanIoBlock = moduleBlock;
        a->scanSingle = 0;
        a->presentUnits.clearAll();
        resetOwnTarget(a);
        auto& tb = a->ownTargetBlock;
        while (tb.target < L::targetCount(a) && !probed(a, tb.target))
            ++tb.target;
        if (tb.target >= L::targetCount(a)) {
            end(a, StGood);
            return;
        }
        a->queuingMask = 0;
        a->scanRetries = 0;
        a->scanOldDevice = 0;
        L::scanStarting(a);
        issueInquiry(a);
    }

    // One (target, unit) pair only: its present and reported bits go, and for
    // unit 0 its queuing bit.
    static void startSingle(A* a, IoBlock* moduleBlock, uint32_t target, uint32_t unit)
    {
        a->scanIoBlock = moduleBlock;
        a->presentUnits.clear(target, unit);
        a->reportedUnits.clear(target, unit);
        resetOwnTarget(a);
        a->ownTargetBlock.target = target;
        a->ownTargetBlock.unit = unit;
        a->scanRetries = 0;
        a->scanOldDevice = 0;
        a->scanSingle = 1;
        if (unit == 0)
            a->queuingMask = uint16_t(a->queuingMask & ~(1u << target));
        issueInquiry(a);
    }

    // INQUIRY bytes that arrived: all asked for, less the residual.
    static uint32_t received(IoBlockView& io, uint32_t status)
    {
        if (status != StResidual)
            return scanInquiryBytes;
        uint32_t const left = io.get(IoField::Residual);
        return left < scanInquiryBytes ? scanInquiryBytes - left : 0;
    }

    static uint32_t step(IoBlock* own)
    {
        IoBlockView io = L::ioView(own);
        A* a = reinterpret_cast<typename L::Target*>(uintptr_t(io.get(IoField::Handle)))->adapter;
        auto& target = a->ownTargetBlock;
        uint32_t const status = io.get(IoField::Status);
        uint8_t const* inquiry = inquiryData(a);
        bool skipTarget = false;
        switch (status) {
        case StGood:
        case StResidual: {
            // A byte that did not arrive counts as 0: no capabilities, an old device.
            uint32_t const count = received(io, status);
            if (target.unit == 0) {
                a->presentUnits.set(target.target, 0);
                uint8_t const caps = count > InquiryFlagsByte ? inquiry[InquiryFlagsByte] : 0;
                L::takeCapabilities(a, uint8_t(target.target), caps);
                if (caps & InquiryCommandQueuing)
                    a->queuingMask |= uint16_t(1u << target.target);
                uint8_t const version = count > InquiryVersionByte ? inquiry[InquiryVersionByte] : 0;
                a->scanOldDevice = (version & InquiryVersionMask) < InquiryVersionOld;
            } else if (count > InquiryQualifierByte && inquiry[InquiryQualifierByte] != InquiryPeripheralAbsent
                       && !(inquiry[InquiryQualifierByte] & InquiryNotConnected)) {
                a->presentUnits.set(target.target, target.unit);
            }
            break;
        }
        case StSelectionTimeout:
            if (target.unit == 0) {
                skipTarget = true;
                break;
            }
            [[fallthrough]];
        default:
            if (a->scanRetries == 0) {
                a->scanRetries = 1;
                issueInquiry(a);
                return 0;
            }
            break;
        case StBusyStatus: {
            auto& q = a->hardware.targetQueues[target.target];
            if (q.release(HoldCheck))
                L::Queues::restartTarget(&a->hardware, &q, 0);
            if (a->scanRetries <= scanBusyRetriesMax) {
                ++a->scanRetries;
                issueInquiry(a);
                return 0;
            }
            break;
        }
        case StTerminated42:
        case StBusResetSeen:
        case StRecovery:
            end(a, status);
            return 0;
        }
        if (advance(a, skipTarget))
            issueInquiry(a);
        else
            end(a, StGood);
        return 0;
    }
};

}
