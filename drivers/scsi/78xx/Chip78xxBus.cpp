#include "drivers/scsi/78xx/Chip78xxBus.h"
#include "drivers/scsi/78xx/Chip78xxInterrupts.h"
#include "drivers/scsi/78xx/Chip78xxLayer.h"
#include "drivers/scsi/78xx/Chip78xxRequests.h"
#include "drivers/scsi/chiplayer/BusScan.h"
#include "drivers/scsi/chiplayer/ConfigMemory.h"
#include "drivers/scsi/chiplayer/SerialEeprom.h"

#include <initializer_list>

namespace Chip78xx {

using namespace ChipLayer;

uint8_t rateCodeForPeriod(uint8_t p)
{
    struct Band {
        uint8_t last;
        uint8_t code;
    };
    static constexpr Band bands[] = { { 11, 1 }, { 12, 0 }, { 16, 1 }, { 20, 2 }, { 25, 0 }, { 31, 1 },
                                      { 37, 2 }, { 43, 3 }, { 50, 4 }, { 56, 5 }, { 62, 6 } };
    for (Band const& b : bands)
        if (p <= b.last)
            return b.code;
    return 7;
}

uint8_t offeredPeriod(TargetSettings const& s)
{
    uint8_t const code = (s.wanted & SettingRateMask) >> 4;
    if (s.flags & SetFast)
        return uint8_t(code * 4 + 12);
    return uint8_t(code * 6 + 25 + (s.wanted & 0x40 ? 1 : 0));
}

uint8_t waitPhase(Hw* hw)
{
    for (PollLimit limit(pollMax); limit.another();) {
        if (hw->read(RegScsiInterrupt) & ScsiBusFree)
            return 0xFF;
        uint8_t const signals = hw->read(RegBusSignals);
        if (signals & SignalReq)
            return signals & PhaseMask;
    }
    return 0xFF;
}

namespace {

uint8_t targetOfRequest(Req* r)
{
    TargetUnit* u = targetOf(r);
    return u ? u->target : 0;
}

void waitReqClear(Hw* hw)
{
    for (PollLimit limit(pollMax); (hw->read(RegBusSignals) & SignalReq) && limit.another();) {}
}

void raiseAtn(Hw* hw)
{
    hw->write(RegBusSignals, RaiseAtn);
}

void clearPhaseBits(Hw* hw)
{
    hw->write(RegBusSignals, uint8_t(hw->read(RegBusSignals) & ~0x1F));
}

bool idle(Hw* hw, uint8_t target)
{
    return !QueueTraits::targetInChip(hw, &hw->targetQueues[target]);
}

void requestNegotiation(Hw* hw, uint8_t target)
{
    if (idle(hw, target))
        resetSetting(hw, target);
}

}

void sendMessage(Hw* hw, Req* r, uint32_t count)
{
    if (count == 0 || count > messageBytes || waitPhase(hw) != PhaseMessageOut)
        return;
    uint8_t kept[3];
    for (uint32_t i = 0; i < 3; ++i)
        kept[i] = hw->read(RegTransferCount + i);
    bool left = false;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        hw->write(RegScsiData, r->message[i]);
        if (waitPhase(hw) != PhaseMessageOut) {
            hw->write(RegScsiInterrupt, ScsiDropAtn);
            left = true;
            break;
        }
    }
    if (!left) {
        hw->write(RegScsiInterrupt, ScsiDropAtn);
        hw->write(RegScsiData, r->message[count - 1]);
        waitReqClear(hw);
    }
    for (uint32_t i = 0; i < 3; ++i)
        hw->write(RegTransferCount + i, kept[i]);
}

bool receiveExtended(Hw* hw, Req* r, uint32_t count)
{
    for (uint32_t i = 0; i < count && i < messageBytes; ++i) {
        if (waitPhase(hw) != PhaseMessageIn) {
            if ((hw->read(RegBusSignals) & 0xF0) == (PhaseMessageOut | SignalAtn)) {
                hw->write(RegScsiInterrupt, ScsiDropAtn);
                hw->write(RegBusSignals, PhaseMessageOut);
                uint8_t const control = hw->read(RegScsiControl);
                hw->write(RegScsiControl, uint8_t(control & ~0x20));
                hw->write(RegScsiControl, uint8_t(control | 0x20));
                hw->write(RegInterruptAck, InterruptScsi);
                uint8_t const transfer = hw->read(RegScsiTransferControl);
                hw->write(RegScsiTransferControl, uint8_t(transfer & ~0x08));
                hw->write(RegScsiData, MessageParityError);
                hw->write(RegScsiTransferControl, uint8_t(transfer | 0x08));
            }
            return false;
        }
        r->message[i] = hw->read(RegScsiDataPeek);
        if (i + 1 < count)
            (void)hw->read(RegScsiData);
    }
    return true;
}

void setAsyncNarrow(Hw* hw, uint8_t target)
{
    hw->modeTable->setSettingAll(hw, target, 0);
    hw->modeTable->fastClear(hw, target);
}

void startWide(Hw* hw, Req* r)
{
    TargetSettings& s = hw->targetSettings[targetOfRequest(r)];
    r->messageState = MsgWideSent;
    bool const wide = s.flags & SetWideAllowed;
    if (!wide)
        s.wanted &= uint8_t(~SettingWide);
    uint8_t const m[4] = { MessageExtended, wdtrLength, ExtWdtr, uint8_t(wide ? 1 : 0) };
    for (uint32_t i = 0; i < 4; ++i)
        r->message[i] = m[i];
    sendMessage(hw, r, 4);
}

void startSync(Hw* hw, Req* r, uint8_t offset)
{
    TargetSettings& s = hw->targetSettings[targetOfRequest(r)];
    r->messageState = MsgSyncSent;
    if (!(s.flags & SetSyncAllowed)) {
        offset = 0;
        s.wanted &= uint8_t(~SettingOffsetMask);
    }
    uint8_t const m[5] = { MessageExtended, sdtrLength, ExtSdtr, offeredPeriod(s), offset };
    for (uint32_t i = 0; i < 5; ++i)
        r->message[i] = m[i];
    sendMessage(hw, r, 5);
    if (waitPhase(hw) == PhaseMessageIn && hw->read(RegScsiDataPeek) == MessageReject) {
        hw->write(RegBusSignals, PhaseMessageIn);
        (void)hw->read(RegScsiData);
        waitPhase(hw);
        clearPhaseBits(hw);
        r->messageState = MsgNone;
    }
}

void negotiationDue(Hw* hw, Req* r)
{
    restartAt(hw, hw->modeTable->resumeAddress);
    uint8_t const target = targetOfRequest(r);
    if ((hw->read(RegBusSignals) & PhaseMask) != PhaseMessageOut) {
        setAsyncNarrow(hw, target);
        return;
    }
    if (r->messageState == MsgWideReply || r->messageState == MsgSyncReply) {
        sendMessage(hw, r, r->messageState == MsgWideReply ? 4 : 5);
        r->messageState = MsgNone;
        return;
    }
    setAsyncNarrow(hw, target);
    TargetSettings const& s = hw->targetSettings[target];
    if (!(s.wanted & SettingWide)) {
        startSync(hw, r, offsetNarrow);
        return;
    }
    startWide(hw, r);
    if (waitPhase(hw) == PhaseMessageIn && hw->read(RegScsiDataPeek) == MessageReject) {
        (void)hw->read(RegScsiData);
        if (s.wanted & SettingSyncWanted)
            startSync(hw, r, offsetNarrow);
        else
            r->messageState = MsgNone;
    }
}

namespace {

uint8_t settingBase(Hw* hw, uint8_t target)
{
    uint8_t const current = hw->modeTable->getSetting(hw, target);
    return current == SettingNegotiate ? 0 : current;
}

void flag(TargetSettings& s, uint16_t bit, bool on)
{
    s.flags = on ? uint16_t(s.flags | bit) : uint16_t(s.flags & ~bit);
}

void ourWideAnswered(Hw* hw, Req* r, uint8_t target)
{
    TargetSettings& s = hw->targetSettings[target];
    restartAt(hw, hw->modeTable->resumeAddress);
    bool const wide = r->message[1] != 0;
    hw->modeTable->setSettingAll(hw, target,
                                 uint8_t((settingBase(hw, target) & ~SettingWide) | (wide ? SettingWide : 0)));
    flag(s, SetWideInForce, wide);
    if (s.wanted & SettingSyncWanted) {
        raiseAtn(hw);
        (void)hw->read(RegScsiData);
        waitPhase(hw);
        clearPhaseBits(hw);
        startSync(hw, r, wide ? offsetWide : offsetNarrow);
    } else {
        (void)hw->read(RegScsiData);
        r->messageState = MsgNone;
    }
}

void ourSyncAnswered(Hw* hw, Req* r, uint8_t target)
{
    uint8_t const period = r->message[1];
    uint8_t offset = r->message[2];
    if (offset > SettingOffsetMask)
        offset = SettingOffsetMask;
    uint8_t const setting = uint8_t((settingBase(hw, target) & SettingWide) | rateCodeForPeriod(period) << 4 | offset);
    hw->modeTable->setSettingAll(hw, target, setting);
    hw->modeTable->fastByPeriod(hw, target, period);
    flag(hw->targetSettings[target], SetSyncInForce, offset != 0);
    r->messageState = MsgNone;
    (void)hw->read(RegScsiData);
    restartAt(hw, hw->modeTable->resumeAddress);
}

void answerWide(Hw* hw, Req* r, uint8_t target)
{
    TargetSettings& s = hw->targetSettings[target];
    uint8_t width = r->message[1] ? 1 : 0;
    if (!(hw->read(RegChipConfig) & 0x02))
        width = 0;
    if (width)
        s.wanted |= SettingWide;
    if (!(s.flags & SetWideAllowed)) {
        s.wanted &= uint8_t(~SettingWide);
        width = 0;
    }
    hw->chipFlags |= ChSettingToChip;
    hw->modeTable->setSettingAll(hw, target, width ? SettingWide : 0);
    uint8_t const m[4] = { MessageExtended, wdtrLength, ExtWdtr, width };
    for (uint32_t i = 0; i < 4; ++i)
        r->message[i] = m[i];
    flag(s, SetWideInForce, width);
    raiseAtn(hw);
    r->messageState = MsgWideReply;
    (void)hw->read(RegScsiData);
}

void answerSync(Hw* hw, Req* r, uint8_t target)
{
    TargetSettings& s = hw->targetSettings[target];
    uint8_t const p = r->message[1];
    uint8_t const o = r->message[2];
    uint8_t c = offeredPeriod(s);
    uint8_t const d = hw->modeTable->getSetting(hw, target);
    uint8_t const wide = d == SettingNegotiate ? 0 : d & SettingWide;
    uint8_t g = o == 0 ? 0 : (o < (wide ? offsetWide : offsetNarrow) ? o : (wide ? offsetWide : offsetNarrow));
    if (c < p)
        c = p;
    else if (p > slowestSyncPeriod)
        g = 0;
    if (!(s.flags & SetSyncAllowed)) {
        g = 0;
        s.wanted &= uint8_t(~SettingOffsetMask);
    }
    hw->chipFlags |= ChSettingToChip;
    hw->modeTable->setSettingAll(hw, target, uint8_t(wide | rateCodeForPeriod(c) << 4 | g));
    hw->modeTable->fastByPeriod(hw, target, c);
    uint8_t const m[5] = { MessageExtended, sdtrLength, ExtSdtr, c, g };
    for (uint32_t i = 0; i < 5; ++i)
        r->message[i] = m[i];
    flag(s, SetSyncInForce, g != 0);
    raiseAtn(hw);
    r->messageState = MsgSyncReply;
    (void)hw->read(RegScsiData);
}

}

void extendedMessageIn(Hw* hw, Req* r)
{
    uint8_t const length = hw->read(hw->modeTable->statusRegister);
    if (length == 0 || length > messageBytes || !receiveExtended(hw, r, length)) {
        if (length == 0 || length > messageBytes)
            rejectMessage(hw);
        return;
    }
    uint8_t const target = targetOfRequest(r);
    uint8_t const code = r->message[0];
    if (code == ExtModifyPointer && length == 5) {
        hw->modeTable->modifyPointer(hw, r);
    } else if (code == ExtWdtr && length == wdtrLength) {
        if (r->messageState == MsgWideSent)
            ourWideAnswered(hw, r, target);
        else
            answerWide(hw, r, target);
    } else if (code == ExtSdtr && length == sdtrLength) {
        if (r->messageState == MsgSyncSent)
            ourSyncAnswered(hw, r, target);
        else
            answerSync(hw, r, target);
    } else {
        rejectMessage(hw);
    }
}

// ---- termination ----

void senseTermination(Hw* hw)
{
    uint8_t const saved = hw->read(RegSerialControl);
    hw->write(RegSerialControl, SerialEnable);
    for (PollLimit limit(pollMax); (hw->read(RegSerialControl) & SerialBusy) && limit.another();) {}
    AdapterBlock* a = adapterOf(hw);
    uint8_t const e = modeForId(a->pciId) == Mode0 && a->adapterLocation[3] == 0 ? 0 : 8;
    bool const wide = hw->targetCount == 16;
    uint8_t r = 0;
    switch ((hw->chipFlags & ChTermMethod) >> chTermMethodShift) {
    case 0: {
        hw->write(RegSerialControl, SerialEnable | SerialSelect);
        for (uint8_t v : { uint8_t(e | 0x10), e, uint8_t(0), uint8_t(e | 0x04) })
            hw->write(RegBoardData, v);
        uint8_t const first = hw->read(RegBoardData);
        for (uint8_t v : { uint8_t(0), uint8_t(e | 0x30), uint8_t(e | 0x20), uint8_t(0x20), uint8_t(e | 0x04) })
            hw->write(RegBoardData, v);
        uint8_t const second = hw->read(RegBoardData);
        hw->write(RegBoardData, 0);
        hw->write(RegSerialControl, 0);
        if (wide)
            r = uint8_t((first & 0x80 ? 0 : 2) | (first & 0x40 ? 0 : 1) | (second & 0x40 ? 0 : 4));
        else
            r = uint8_t((first & 0x80 ? 0 : 4) | (first & 0x40 ? 0 : 1));
        break;
    }
    case 1: {
        hw->write(RegBoardOptions, uint8_t((hw->read(RegBoardOptions) & 0xDF) | 0x10));
        hw->write(RegBoardData, uint8_t(hw->read(RegBoardData) | 0x0C));
        hw->write(RegSerialControl, uint8_t(hw->read(RegSerialControl) | SerialEnable));
        hw->write(RegSerialControl, uint8_t(hw->read(RegSerialControl) & ~SerialEnable));
        uint8_t const d = hw->read(RegBoardData);
        r = uint8_t((d & 0x20 ? 0 : 1) | (d & 0x40 ? 0 : 4));
        break;
    }
    default:
        break;
    }
    hw->write(RegSerialControl, saved);
    bool low;
    bool high;
    if (!wide) {
        low = !((r & 0x04) && (r & 0x01));
        high = false;
    } else {
        low = !(((r & 0x04) && (r & 0x03)) || (!(r & 0x04) && (r & 0x01) && (r & 0x02)));
        high = !((r & 0x04) && !(r & 0x01) && (r & 0x02)) || hw->chipId == 0x7888;
    }
    hw->adapterFlags = uint16_t((hw->adapterFlags & ~(AdTermLow | AdTermHigh)) | (low ? AdTermLow : 0)
                                | (high ? AdTermHigh : 0));
}

// ---- serial configuration memory ----

namespace {

void serialWrite(Hw* hw, uint8_t v)
{
    PollLimit limit(pollMax);
    for (uint32_t made = 0; made < 3 && limit.another();) {
        bool const ready = hw->read(RegSerialControl) & SerialReady;
        hw->write(RegSerialControl, v);
        if (ready)
            ++made;
    }
}

bool acquireSerial(Hw* hw)
{
    hw->write(RegSerialControl, SerialSelect);
    if (!(hw->read(RegSerialControl) & SerialSelect))
        return false;
    hw->write(RegSerialControl, SerialEnable);
    for (PollLimit limit(pollMax); limit.another();)
        if (hw->read(RegSerialControl) & SerialReady)
            return true;
    return false;
}

uint16_t readSerialWord(Hw* hw, uint32_t address)
{
    constexpr uint8_t base = SerialEnable | SerialSelect;
    for (uint8_t v :
         { uint8_t(base | SerialDataOut), uint8_t(base | SerialDataOut | SerialClock), uint8_t(base | SerialDataOut) })
        serialWrite(hw, v);
    EepromFrame const frame = eepromFrame(EepromCommand::Read, address, hw->configAddressWidth);
    for (uint32_t bit = frame.bits; bit-- > 0;) {
        uint8_t const v = uint8_t(base | (frame.value >> bit & 1 ? SerialDataOut : 0));
        serialWrite(hw, v);
        serialWrite(hw, uint8_t(v | SerialClock));
    }
    serialWrite(hw, base);
    uint16_t word = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        serialWrite(hw, base | SerialClock);
        serialWrite(hw, base);
        word = uint16_t(word << 1 | (hw->read(RegSerialControl) & SerialData));
    }
    serialWrite(hw, SerialEnable);
    return word;
}

bool readChipBlock(Hw* hw, uint32_t start, uint16_t* w)
{
    if (!acquireSerial(hw)) {
        hw->write(RegSerialControl, 0);
        return false;
    }
    for (uint32_t i = 0; i < configBlockWords; ++i)
        w[i] = readSerialWord(hw, start + i);
    hw->write(RegSerialControl, 0);
    return true;
}

}

static_assert(AdSenseTermination == configFlagSenseTermination && AdTermLow == configFlagTermLow
              && AdTermHigh == configFlagTermHigh && AdParity == configFlagParity && AdResetBus == configFlagResetBus);
static_assert(SetFast == configSetFast && SetTagged == configSetTagged && SettingSyncWanted == configWantedSync
              && SettingWide == configWantedWide);

uint32_t readConfigMemory(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    a->scanMask = 0xFFFF;
    uint16_t w[configBlockWords] = {};
    if (a->callbacks.ReadSettingsHook && a->callbacks.ReadSettingsHook(a->moduleContext, w, 0u, uint32_t(sizeof w)) == 0
        && validConfigBlock(w)) {
        applyConfigBlock(hw, w, biosSettingsPresent(a));
        return 0;
    }
    uint32_t const start = configBlockStart(hw->chipId, modeForId(a->pciId) == Mode0, a->adapterLocation[2],
                                            a->adapterLocation[3]);
    for (uint32_t attempt = 0; attempt < 2; ++attempt) {
        if (!readChipBlock(hw, start, w))
            return 1;
        if (validConfigBlock(w)) {
            applyConfigBlock(hw, w, biosSettingsPresent(a));
            return 0;
        }
        hw->configAddressWidth ^= 1;
    }
    return 1;
}

// ---- settings left by the adapter's BIOS ----

namespace {

void readBiosSlot(Hw* hw, uint8_t* slot)
{
    bool const mode0 = hw->modeIndex == Mode0;
    uint32_t const config = mode0 ? pciRead(hw, PciDeviceConfig) : 0;
    bool const wasOpen = mode0 && (config & DeviceConfigExternalMemory) && !(config & DeviceConfigWindowClosed);
    if (wasOpen)
        closeWindow(hw);
    uint8_t const saved = hw->read(RegSlotSelect);
    hw->write(RegSlotSelect, slotBiosSettings);
    for (uint32_t i = 0; i < biosSlotBytes; ++i)
        slot[i] = hw->read(RegSlotWindow + i);
    hw->write(RegSlotSelect, saved);
    if (wasOpen)
        hw->modeTable->openWindow(hw);
}

bool registerForm(Hw* hw)
{
    uint8_t registers[biosRegisterCount];
    for (uint32_t i = 0; i < biosRegisterCount; ++i)
        registers[i] = hw->read(biosRegistersFirst + i);
    return biosRegistersPresent(registers);
}

}

bool biosSettingsPresent(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    if (hw->adapterFlags & AdFoundReset)
        return false;
    uint8_t slot[biosSlotBytes];
    readBiosSlot(hw, slot);
    if (biosSlotPresent(slot)) {
        takeBiosDriveMap(a, slot);
        return true;
    }
    return registerForm(hw);
}

void takeBiosSettings(AdapterBlock* a)
{
    Hw* hw = &a->hardware;
    uint16_t const fast = uint16_t(hw->read(0x30) | hw->read(0x31) << 8);
    uint16_t const noTag = uint16_t(hw->read(0x32) | hw->read(0x33) << 8);
    for (uint32_t t = 0; t < targetsMax; ++t) {
        TargetSettings& s = hw->targetSettings[t];
        uint8_t const v = hw->read(regScratchFirst + t);
        s.wanted = uint8_t((v & (SettingWide | SettingRateMask)) | (v & SettingOffsetMask ? 1 : 0));
        flag(s, SetSyncInForce, v & SettingOffsetMask);
        flag(s, SetFast, fast >> t & 1);
        flag(s, SetTagged, !(noTag >> t & 1));
        s.flags &= uint16_t(~SetWideInForce);
    }
    hw->adapterFlags = uint16_t((hw->adapterFlags & ~AdResetBus) | AdScanPrepared);
}

// ---- bus scan ----

namespace {

bool asyncScan(Hw* hw)
{
    return (hw->adapterFlags & AdResetBus)
        || ((hw->adapterFlags & AdScanField) >> adScanFieldShift == 1 && !(hw->adapterFlags & AdScanPrepared));
}

static_assert(ownScanHeadBytes == scanHeadBytes && ownCdbBytes == scanCdbBytes);

struct ScanTraits : ScanEnds<asyncScan, requestNegotiation, raiseEvent> {
    using Adapter = AdapterBlock;
    using Target = TargetBlock;
    using Queues = Chip78xx::Queues;
    static constexpr uint32_t ioBlockBytes = ioBlockNarrow.size;
    static uint32_t requestAreaBytes() { return requestAreaSize; }
    static IoBlockView ioView(IoBlock* b) { return Chip78xx::ioView(b); }
    static uint32_t busAddress(Adapter* a, void const* p) { return Chip78xx::busAddress(&a->hardware, p); }
    static uint32_t queueIob(IoBlock* b) { return Chip78xx::queueIob(b); }
    static bool scanned(Adapter* a, uint32_t t) { return a->scanMask >> t & 1; }
    static uint32_t targetCount(Adapter* a) { return a->hardware.targetCount; }
    static void bindUnit(Adapter* a)
    {
        Hw* hw = &a->hardware;
        TargetBlock& tb = a->ownTargetBlock;
        uint8_t const t = uint8_t(tb.target);
        tb.unitRecord = { hw, t, uint8_t(tb.unit), &hw->targetSettings[t], &hw->targetQueues[t] };
    }
    static void prepareUnitZero(Adapter* a, uint8_t t)
    {
        Hw* hw = &a->hardware;
        TargetSettings& s = hw->targetSettings[t];
        if (asyncScan(hw)) {
            s.flags &= uint16_t(~(SetSyncInForce | SetWideInForce));
            if (idle(hw, t) && hw->modeTable->getSetting(hw, t) == SettingNegotiate)
                hw->modeTable->setSettingAll(hw, t, 0);
        } else {
            requestNegotiation(hw, t);
        }
    }
    static void takeCapabilities(Adapter* a, uint8_t t, uint8_t caps)
    {
        TargetSettings& s = a->hardware.targetSettings[t];
        if (!(caps & 0x20) && !(s.flags & SetWideInForce)) {
            s.wanted &= uint8_t(~SettingWide);
            s.flags &= uint16_t(~SetWideWanted);
        }
        if (!(caps & 0x10) && !(s.flags & SetSyncInForce)) {
            s.wanted &= uint8_t(~SettingOffsetMask);
            s.flags &= uint16_t(~SetSyncWanted);
        }
    }
    static void scanStarting(Adapter*) {}
    static void scanClosing(Adapter* a) { a->hardware.adapterFlags &= uint16_t(~AdResetBus); }
};
using Scan = BusScan<ScanTraits>;

}

void scanStart(AdapterBlock* a, IoBlock* moduleBlock)
{
    Scan::start(a, moduleBlock);
}

uint32_t scanStep(IoBlock* own)
{
    return Scan::step(own);
}

}
