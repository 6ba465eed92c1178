#include "drivers/scsi/u160/U160Scan.h"
#include "drivers/scsi/chiplayer/BusScan.h"
#include "drivers/scsi/u160/U160Handlers.h"
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160Requests.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Settings.h"

namespace U160 {

using namespace ChipLayer;

namespace {

static_assert(scanHeadBytes + requestAreaSize <= ownScanBytes);
static_assert(ioBlockWide.size + scanCdbBytes <= ownIoBlockBytes);

// INQUIRY byte 7.
enum : uint8_t { InquiryWide16 = 0x20, InquirySync = 0x10 };

// The scan runs asynchronous and narrow while the bus was reset since the last
// scan.
bool asyncScan(Hw* hw)
{
    return hw->adapterFlags & AdResetRecovery;
}

bool idle(Hw* hw, uint8_t t)
{
    return !QueueTraits::targetInChip(hw, &hw->targetQueues[t]);
}

void requestNegotiation(Hw* hw, uint8_t t)
{
    if (!idle(hw, t) || !hw->modeTable->setTargetTransfer)
        return;
    TransferWord const word = (hw->targetSettings[t].wanted & WantedAny) ? transferNegotiate : 0;
    hw->modeTable->setTargetTransfer(hw, t, word);
}

struct ScanTraits : ScanEnds<asyncScan, requestNegotiation, raiseEvent> {
    using Adapter = AdapterBlock;
    using Target = TargetBlock;
    using Queues = U160::Queues;
    static constexpr uint32_t ioBlockBytes = ioBlockWide.size;
    static uint32_t requestAreaBytes() { return requestAreaSize; }
    static IoBlockView ioView(IoBlock* b) { return U160::ioView(b); }
    static uint32_t busAddress(Adapter* a, void const* p) { return U160::busAddress(&a->hardware, p); }
    static uint32_t queueIob(IoBlock* b) { return U160::queueIob(b); }
    // Targets with units to probe.
    static bool scanned(Adapter* a, uint32_t t) { return a->unitsPerTarget[t] != 0; }
    static uint32_t targetCount(Adapter* a) { return a->hardware.targetCount; }
    static void bindUnit(Adapter* a)
    {
        Hw* hw = &a->hardware;
        TargetBlock& tb = a->ownTargetBlock;
        initTargetUnit(hw, &tb.unitRecord, uint8_t(tb.target), uint8_t(tb.unit));
        tb.unitRecord.queue = &hw->targetQueues[tb.target % targetsMax];
    }
    static void prepareUnitZero(Adapter* a, uint8_t t)
    {
        Hw* hw = &a->hardware;
        if (!asyncScan(hw)) {
            requestNegotiation(hw, t);
            return;
        }
        TargetSettings& s = hw->targetSettings[t];
        s.flags &= uint16_t(~(SetSyncInForce | SetWideInForce));
        ModeTable const* m = hw->modeTable;
        if (idle(hw, t) && m->getTargetTransfer && m->setTargetTransfer
            && m->getTargetTransfer(hw, t) == transferNegotiate)
            m->setTargetTransfer(hw, t, 0);
    }
    static void takeCapabilities(Adapter* a, uint8_t t, uint8_t caps)
    {
        TargetSettings& s = a->hardware.targetSettings[t];
        if (!(caps & InquiryWide16) && !(s.flags & SetWideInForce)) {
            s.wanted &= uint8_t(~WantedWide);
            s.flags &= uint16_t(~SetWideWanted);
        }
        if (!(caps & InquirySync) && !(s.flags & SetSyncInForce)) {
            s.wanted &= uint8_t(~WantedSync);
            s.flags &= uint16_t(~SetSyncWanted);
        }
    }
    static void scanStarting(Adapter* a)
    {
        if (!(a->hardware.adapterFlags & AdSeqEventUsable))
            return;
        for (TargetSettings& s : a->hardware.targetSettings)
            s.flags &= uint16_t(~SetSeqEventTarget);
    }
    static void scanClosing(Adapter* a) { a->hardware.adapterFlags &= uint16_t(~AdResetRecovery); }
};
using Scan = BusScan<ScanTraits>;

}

void scanStart(AdapterBlock* a, IoBlock* moduleBlock)
{
    Scan::start(a, moduleBlock);
}

void scanSingle(AdapterBlock* a, IoBlock* moduleBlock, uint32_t target, uint32_t unit)
{
    Scan::startSingle(a, moduleBlock, target, unit);
}

}
