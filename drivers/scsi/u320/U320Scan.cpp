#include "drivers/scsi/u320/U320Scan.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Eeprom.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Queuing.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint8_t commandInquiry = 0x12;
constexpr uint32_t commandLunByte = 1;
constexpr uint32_t commandLengthByte = 4;
constexpr uint8_t commandLunShift = 5;
constexpr uint32_t olderLunInCommandMax = 7;

// TargetSettings flags the scan sets or reads.
enum : uint16_t {
    settingsTagged = 0x0001,
    settingsScanCleared = 0x0002,
    settingsApplied = 0x0080,
    settingsFromImage = 0x0040,
};
enum : uint32_t { selectorA = 0, selectorB = 1, selectorC = 2 };
enum : uint8_t { selectorNegotiated = 1, selectorStored = 3, selectorScanned = 5, selectorProbe = 8 };
constexpr uint32_t setStored = 3;
constexpr uint32_t setProbe = 8;
enum : uint8_t { periodUltra160 = 0x0A, periodUltra320 = 0x09, periodFastest = 0x08 };
constexpr uint8_t optionsAllUnits = 0xF9;
constexpr uint8_t optionsKeptWithoutUnits = OptionDoubleTransition | OptionQuickArbitration;
constexpr uint32_t inquiryUnitsBytes = InquiryFlags56 + 1;

// Settings words.
enum : uint16_t {
    wordRateMask = 0x003F,
    wordOption2 = 0x0040,
    wordOption0 = 0x0080,
    wordTagged = 0x0400,
    wordFlags3 = 0x1000,
    wordCopiedFlag = 0x8000,
};
constexpr uint8_t rateDefault = wordRateMask;
constexpr uint8_t rateDoubleTransitionMax = 9;
enum : uint16_t {
    adapterWordOption3D = 0x0040,
    adapterWordBiosCompatible = 0x0800,
    adapter2Termination = 0x0006,
    adapter2Low = 0x0001,
    adapter2Enable = 0x0080,
    adapter2High = 0x0030,
    adapter2HighGate = 0x0200,
    adapter2Extra = 0x0008,
    adapter2Bit6 = 0x0040,
    adapter2Bit15 = 0x8000,
};
enum : uint16_t {
    flagTermination = FlagTermination0 | FlagTermination1,
    flagLowTermination = FlagTerminationLow,
    flagHighTermination = FlagTermination2 | FlagTermination3,
    flagExtra = FlagTerminationHigh,
    flag2Bit8 = 0x0100,
    flag2Bit15 = 0x8000,
    flag2Bit7 = 0x0080,
};
constexpr uint8_t countMask = 0xFF;

// The module's I/O block statuses that end a scan.
constexpr uint32_t scanEnding[] = { IoBusReset, IoTerminated5, IoAdapterEvent1, IoAdapterEvent8, IoAdapterEvent3 };

template <typename T> T* at(uint32_t address)
{
    return reinterpret_cast<T*>(address);
}

IoBlockView viewOf(IoBlock* b)
{
    return IoBlockView(b, u320Layout.ioBlock);
}

IoBlock* scanBlockOf(AdapterControlBlock const& a)
{
    return at<IoBlock>(a.ownIoBlock + OwnScanBlock);
}

AdapterControlBlock* adapterOfBlock(IoBlock* b)
{
    TargetControlBlock const* t = at<TargetControlBlock>(viewOf(b).get(IoField::Handle));
    return t->adapter;
}

uint8_t* optionsOf(IoBlock* request)
{
    return at<uint8_t>(viewOf(request).get(IoField::TargetOptions));
}

uint32_t get32(uint8_t const* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void answer(IoBlock* request, uint32_t status)
{
    IoBlockView b = viewOf(request);
    b.set(IoField::Status, status);
    IoCompletion const done = reinterpret_cast<IoCompletion>(b.get(IoField::Completion));
    if (done)
        done(request);
}

bool ownOrEmpty(AdapterControlBlock const& a, uint32_t t)
{
    return a.lunCount[t] == 0 || t == a.hw.ownId;
}

// From t on, the first target to scan; the target count when none is left.
uint32_t nextTarget(AdapterControlBlock const& a, uint32_t t)
{
    while (t < a.hw.targetCount && ownOrEmpty(a, t))
        ++t;
    return t;
}

// The target's settings applied after its scan or for its probe: a target
// that wants wide or synchronous transfers renegotiates, any other goes
// asynchronous.
void applyTransfer(Chip const& chip, uint8_t t)
{
    TargetSettings& s = chip.hw->targets[t];
    if (wideWanted(s) || synchronousWanted(s))
        scheduleRenegotiation(chip, t);
    else
        resetTargetToAsync(chip, t);
}

// The probe at the basic transfer mode, unless the target is busy with
// requests that keep its negotiated mode.
void probeAtBasicMode(Chip const& chip, uint8_t t)
{
    HwContext& hw = *chip.hw;
    if (!targetIdle(hw, t))
        return;
    TargetSettings& s = hw.targets[t];
    s.set[SetNegotiated].options &= ~OptionDoubleTransition;
    if (s.selector[selectorC] != selectorNegotiated) {
        uint8_t const b = s.selector[selectorB] < settingsSets ? s.selector[selectorB] : uint8_t(SetChip);
        s.set[SetNegotiated].flags = s.set[b].flags;
        s.set[SetNegotiated].offset = s.set[b].offset;
    }
    s.selector[selectorC] = selectorProbe;
    TransferSettings& probe = s.set[setProbe];
    probe.period = PeriodAsync;
    probe.offset = 0;
    probe.options = 0;
    probe.flags &= ~SettingsWide;
    s.set[SetChip].options &= ~OptionUnits;
    s.flags &= ~settingsApplied;
}

void sendInquiry(AdapterControlBlock* a);

// The module's request completes with the scan's status.
void finish(AdapterControlBlock* a, uint32_t status)
{
    IoBlock* request = a->scanRequest;
    a->scanRequest = nullptr;
    a->scanStatus = status;
    if (request)
        answer(request, status);
}

void singleScanDone(AdapterControlBlock* a, uint32_t status, uint32_t residual, uint8_t peripheral)
{
    Chip const chip = chipOf(a);
    uint32_t const t = a->scanBlock.target;
    uint32_t const l = a->scanBlock.lun;
    TargetSettings& s = a->hw.targets[t];
    s.selector[selectorC] = selectorScanned;
    applyTransfer(chip, static_cast<uint8_t>(t));
    s.flags |= settingsApplied;
    uint32_t result = status;
    if (ioSucceeded(status)) {
        s.flags &= ~TargetFlagUninitialized;
        IoBlockView m = viewOf(a->scanRequest);
        uint32_t const length = m.get(IoField::DataListLength);
        if (bitTest(a->present, t, l) == bitTest(a->reported, t, l)) {
            result = peripheral == InquiryNoDevice ? ScanNothingThere : ScanNoChange;
        } else if (length != 0 && residual != 0) {
            result = IoGoodResidual;
            if (length > inquiryBytes)
                m.set(IoField::Residual, residual);
            else if (inquiryBytes - residual < length)
                m.set(IoField::Residual, length - inquiryBytes + residual);
        } else {
            result = IoGood;
        }
    }
    finish(a, result);
}

// The next probe of a full scan: the next LUN, or the next target once the
// target's LUNs are done.
void nextProbe(AdapterControlBlock* a)
{
    Chip const chip = chipOf(a);
    TargetControlBlock& sb = a->scanBlock;
    uint32_t const t = sb.target;
    uint32_t const l = sb.lun + 1;
    bool const older = a->lunInCommandMask & (1u << t);
    if (!(a->hw.lunScanMask & (1u << t)) || (older && l >= olderLunsMax) || l >= a->lunCount[t]) {
        applyTransfer(chip, static_cast<uint8_t>(t));
        a->hw.targets[t].flags |= settingsApplied;
        sb.target = nextTarget(*a, t + 1);
        sb.lun = 0;
    } else {
        sb.lun = l;
    }
    if (sb.target < a->hw.targetCount) {
        a->scanRetries = 0;
        sendInquiry(a);
        return;
    }
    scanEnded(a, a->scanRequest);
}

void probeDone(AdapterControlBlock* a)
{
    if (a->scanSingle)
        singleScanDone(a, a->scanStatus, 0, 0);
    else
        nextProbe(a);
}

// The release sent to a busy target has ended: the probe is retried, or the
// scan goes on when it has been retried long enough.
uint32_t releaseDone(IoBlock* block)
{
    AdapterControlBlock* a = adapterOfBlock(block);
    if (a->scanSingle || a->scanRetries > busyRetriesMax) {
        probeDone(a);
    } else {
        ++a->scanRetries;
        sendInquiry(a);
    }
    return 0;
}

void sendRelease(AdapterControlBlock* a)
{
    IoBlock* special = at<IoBlock>(a->ownIoBlock + OwnSpecialBlock);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(special);
    for (uint32_t i = 0; i < u320Layout.ioBlock.size; ++i)
        bytes[i] = 0;
    IoBlockView s = viewOf(special);
    IoBlockView const scan = viewOf(scanBlockOf(*a));
    s.set(IoField::ChipAreaBus, scan.get(IoField::ChipAreaBus));
    s.set(IoField::ChipAreaLength, scan.get(IoField::ChipAreaLength));
    s.set(IoField::ChipArea, scan.get(IoField::ChipArea));
    s.set(IoField::Function, IoRelease);
    s.set(IoField::Handle, reinterpret_cast<uint32_t>(&a->scanBlock));
    s.set(IoField::Completion, reinterpret_cast<uint32_t>(&releaseDone));
    scanQueue(special);
}

// The INQUIRY's answer in the data buffer: the present bit and what the
// target can do.
void takeInquiry(AdapterControlBlock* a, uint8_t const* data, uint32_t received)
{
    uint32_t const t = a->scanBlock.target;
    uint32_t const l = a->scanBlock.lun;
    uint16_t const bit = static_cast<uint16_t>(1u << t);
    TargetSettings& s = a->hw.targets[t];
    // A short answer reads as zeros past its end.
    auto byte = [&](uint32_t i) -> uint8_t { return i < received ? data[i] : 0; };
    uint8_t const peripheral = received > InquiryPeripheral ? data[InquiryPeripheral] : uint8_t(InquiryNoDevice);
    if (l == 0 || a->scanSingle) {
        bitSet(a->present, t, l);
        if (!a->scanSingle)
            s.flags &= ~TargetFlagUninitialized;
        s.selector[selectorC] = selectorScanned;
        TransferSettings& scanned = s.set[SetDefault];
        uint8_t const flags7 = byte(InquiryFlags7);
        if ((flags7 & InquiryWide) || (s.set[SetNegotiated].flags & SettingsWide))
            scanned.flags |= SettingsWide;
        else
            scanned.flags &= ~SettingsWide;
        if ((flags7 & InquirySync) || s.set[SetNegotiated].offset != 0) {
            scanned.offset = OffsetLargest;
            scanned.period = periodUltra160;
        } else {
            scanned.offset = 0;
        }
        if (flags7 & InquiryTagged)
            a->taggedMask |= bit;
        if (received < inquiryUnitsBytes) {
            scanned.options &= ~OptionsEarlyMask;
        } else {
            uint8_t const b56 = data[InquiryFlags56];
            uint8_t const clocking = (b56 >> InquiryClockingShift) & InquiryClockingMask;
            if (clocking & 1)
                scanned.options |= OptionDoubleTransition;
            else
                scanned.options &= ~OptionDoubleTransition;
            if (!(scanned.options & OptionDoubleTransition)) {
                scanned.period = periodUltra160;
                scanned.options &= ~(OptionUnits | OptionQuickArbitration);
            } else {
                scanned.period = periodUltra320;
                if (b56 & InquiryUnits) {
                    scanned.options |= optionsAllUnits;
                    scanned.period = periodFastest;
                } else {
                    scanned.options &= optionsKeptWithoutUnits;
                }
            }
            if (b56 & InquiryQuickArbitration)
                scanned.options |= OptionQuickArbitration;
            else
                scanned.options &= ~OptionQuickArbitration;
        }
        if ((a->hw.optionByte & OptionFixedDiskUntagged) && (peripheral & InquiryTypeMask) == 0
            && !(byte(InquiryFlags1) & InquiryRemovable))
            s.flags &= ~settingsTagged;
    } else if (peripheral != InquiryNoDevice && peripheral != InquiryNotConnected) {
        bitSet(a->present, t, l);
    }
    uint8_t const version = byte(InquiryVersion) & InquiryVersionMask;
    if (version < versionCurrent) {
        if (l == 0)
            a->lunInCommandMask |= bit;
        if (version & 1)
            a->taggedMask &= ~bit;
    } else if (l == 0) {
        a->lunInCommandMask &= ~bit;
    }
}

uint32_t inquiryDone(IoBlock* block)
{
    AdapterControlBlock* a = adapterOfBlock(block);
    Chip const chip = chipOf(a);
    IoBlockView const b = viewOf(block);
    uint32_t const status = b.get(IoField::Status);
    uint32_t const t = a->scanBlock.target;
    uint32_t const l = a->scanBlock.lun;
    TargetSettings& s = a->hw.targets[t];
    if ((a->hw.adapterFlags & FlagBreakpoints) && l == 0) {
        TargetHwRecord record = a->scanBlock.hw;
        endTargetScan(chip, &record);
    }
    if (a->scanSingle)
        s.flags &= ~TargetFlagScanHold;

    if (ioSucceeded(status)) {
        uint32_t const asked = at<uint8_t>(a->ownIoBlock + OwnCommand)[commandLengthByte];
        uint32_t residual = status == IoGoodResidual ? b.get(IoField::Residual) : 0;
        if (residual > asked)
            residual = asked;
        uint32_t const received = asked - residual;
        uint8_t const* data = at<uint8_t>(a->ownRequest + OwnInquiryData);
        if (a->scanSingle && a->scanRequest) {
            IoBlockView m = viewOf(a->scanRequest);
            uint32_t const length = m.get(IoField::DataListLength);
            uint8_t* module = at<uint8_t>(m.get(IoField::DataListVirtual));
            if (length > inquiryBytes) {
                data = module;
            } else if (module) {
                for (uint32_t i = 0; i < length; ++i)
                    module[i] = data[i];
            }
        }
        uint8_t const peripheral = received > 0 ? data[InquiryPeripheral] : uint8_t(InquiryNoDevice);
        if (a->scanSingle && peripheral == InquiryNoDevice) {
            a->scanStatus = status;
            singleScanDone(a, status, residual, peripheral);
            return 0;
        }
        takeInquiry(a, data, received);
        a->scanStatus = status;
        if (a->scanSingle)
            singleScanDone(a, status, residual, peripheral);
        else
            nextProbe(a);
        return 0;
    }
    a->scanStatus = status;
    if (status == IoSelectionTimeout) {
        if (l == 0 && !a->scanSingle)
            a->scanBlock.lun = a->lunCount[t]; // no target there: its LUNs are skipped
        probeDone(a);
        return 0;
    }
    for (uint32_t ending : scanEnding)
        if (status == ending) {
            finish(a, status);
            return 0;
        }
    if (status == IoBusy || status == IoTaskSetFull) {
        sendRelease(a);
        return 0;
    }
    if (a->scanRetries == 0) {
        ++a->scanRetries;
        sendInquiry(a);
        return 0;
    }
    probeDone(a);
    return 0;
}

void sendInquiry(AdapterControlBlock* a)
{
    Chip const chip = chipOf(a);
    HwContext& hw = a->hw;
    TargetControlBlock& sb = a->scanBlock;
    uint32_t const t = sb.target;
    uint32_t const l = sb.lun;
    TargetSettings& s = hw.targets[t];
    IoBlock* request = a->scanRequest;
    uint8_t* options = a->scanSingle && request ? optionsOf(request) : nullptr;
    if (options) {
        options[ScanOptionTarget] = static_cast<uint8_t>(t);
        for (uint32_t i = 1; i <= ScanOptionCleared; ++i)
            options[ScanOptionTarget + i] = 0;
        options[ScanOptionLun] = static_cast<uint8_t>(l);
    }

    IoBlock* block = scanBlockOf(*a);
    uint8_t* blockBytes = reinterpret_cast<uint8_t*>(block);
    for (uint32_t i = 0; i < u320Layout.ioBlock.size; ++i)
        blockBytes[i] = 0;
    uint8_t* own = at<uint8_t>(a->ownRequest);
    uint8_t* area = own + OwnChipArea;
    for (uint32_t i = 0; i < chipAreaBytes; ++i)
        area[i] = 0;
    IoBlockView b = viewOf(block);
    b.set(IoField::ChipArea, reinterpret_cast<uint32_t>(area));
    b.set(IoField::ChipAreaLength, chipAreaBytes);
    b.set(IoField::ChipAreaBus, busAddress(chip, area));
    sb.hw = { &hw, static_cast<uint8_t>(t), static_cast<uint8_t>(l), &s, &hw.targetQueues[t] };

    uint8_t* command = at<uint8_t>(a->ownIoBlock + OwnCommand);
    b.set(IoField::Options, OptionAutoSense);
    b.set(IoField::Function, IoCommand);
    b.set(IoField::Handle, reinterpret_cast<uint32_t>(&sb));
    b.set(IoField::Completion, reinterpret_cast<uint32_t>(&inquiryDone));
    b.set(IoField::CommandAddress, reinterpret_cast<uint32_t>(command));
    b.set(IoField::CommandLength, inquiryCommandBytes);
    b.set(IoField::SenseBuffer, busAddress(chip, own + OwnSense));
    b.set(IoField::SenseLength, ownSenseBytes);
    b.set(IoField::TagType, TagSimple);
    if (l == 0)
        sb.flags &= ~targetBlockTagged;

    for (uint32_t i = 0; i < inquiryCommandBytes; ++i)
        command[i] = 0;
    command[0] = commandInquiry;
    if (l >= 1 && l <= olderLunInCommandMax && (a->lunInCommandMask & (1u << t)))
        command[commandLunByte] = static_cast<uint8_t>(l << commandLunShift);

    if ((hw.adapterFlags & FlagBreakpoints) && l == 0) {
        TargetHwRecord record = sb.hw;
        beginTargetScan(chip, &record);
    }

    uint8_t* data = own + OwnInquiryData;
    for (uint32_t i = 0; i < inquiryBytes; ++i)
        data[i] = 0;
    DataListElement* element = at<DataListElement>(a->ownRequest + OwnDataElement);
    uint32_t allocation = inquiryBytes;
    uint32_t const moduleLength = request ? viewOf(request).get(IoField::DataListLength) : 0;
    if (a->scanSingle && moduleLength > inquiryBytes) {
        allocation = moduleLength & countMask;
        *element = { viewOf(request).get(IoField::DataListBus), moduleLength | dataListLast };
    } else {
        *element = { busAddress(chip, data), inquiryBytes | dataListLast };
    }
    command[commandLengthByte] = static_cast<uint8_t>(allocation);
    b.set(IoField::DataListVirtual, reinterpret_cast<uint32_t>(element));
    b.set(IoField::DataListBus, busAddress(chip, element));
    b.set(IoField::DataListLength, sizeof(DataListElement));

    if (a->scanSingle && l != 0) {
        if ((s.flags & settingsTagged) && (a->taggedMask & (1u << t)))
            sb.flags |= targetBlockTagged;
        else
            sb.flags &= ~targetBlockTagged;
        if (request)
            b.set(IoField::TargetOptions, viewOf(request).get(IoField::TargetOptions));
    }

    bool decides = false;
    bool probeChanges = true;
    if (!a->scanSingle) {
        probeChanges = l == 0;
        decides = hw.adapterFlags & FlagResetAtStart;
    } else {
        decides = s.flags & TargetFlagUninitialized;
        if (l != 0 && options && get32(options + ScanOptionState) == 1)
            decides = true;
    }
    if (probeChanges) {
        if (decides)
            applyTransfer(chip, static_cast<uint8_t>(t));
        else
            probeAtBasicMode(chip, static_cast<uint8_t>(t));
    }
    scanQueue(block);
}

}

uint32_t (*scanQueue)(IoBlock* block) = queueIob;

bool bitTest(uint8_t const* bitmap, uint32_t target, uint32_t lun)
{
    uint32_t const bit = target * lunsMax + lun;
    return bitmap[bit / 8] & (1u << (bit % 8));
}

void bitSet(uint8_t* bitmap, uint32_t target, uint32_t lun)
{
    uint32_t const bit = target * lunsMax + lun;
    bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

void bitClear(uint8_t* bitmap, uint32_t target, uint32_t lun)
{
    uint32_t const bit = target * lunsMax + lun;
    bitmap[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

uint32_t startScan(AdapterControlBlock* a, IoBlock* request)
{
    for (uint8_t& byte : a->present)
        byte = 0;
    a->scanBlock = {};
    a->scanBlock.kind = static_cast<uint32_t>(BlockKind::Target);
    a->scanBlock.adapter = a;
    a->scanSingle = 0;
    a->scanRequest = request;
    a->scanBlock.target = nextTarget(*a, 0);
    if (a->scanBlock.target >= a->hw.targetCount || !a->ownRequest || !a->ownIoBlock) {
        a->scanRequest = nullptr;
        return 0;
    }
    a->taggedMask = 0;
    a->scanRetries = 0;
    if (a->hw.adapterFlags & FlagBreakpoints)
        for (TargetSettings& s : a->hw.targets)
            s.flags &= ~settingsScanCleared;
    sendInquiry(a);
    return 1;
}

void scanEnded(AdapterControlBlock* a, IoBlock* request)
{
    a->hw.adapterFlags &= ~FlagResetAtStart;
    a->scanRequest = request;
    finish(a, IoGood);
    if (a->state & ReportScanEnd) {
        a->state &= ~ReportScanEnd;
        a->callbacks.OsmEvent(a->context, OsmEventRelease, 0);
    }
}

bool startSingleScan(AdapterControlBlock* a, IoBlock* request)
{
    uint8_t* options = optionsOf(request);
    if (!options || !a->ownRequest || !a->ownIoBlock)
        return false;
    uint32_t const t = options[ScanOptionTarget];
    uint32_t const l = options[ScanOptionLun];
    if (t == a->hw.ownId || options[ScanOptionBusy] != 0 || t >= targetsMax || l >= lunsMax)
        return false;
    bitClear(a->present, t, l);
    bitClear(a->reported, t, l);
    a->scanBlock = {};
    a->scanBlock.kind = static_cast<uint32_t>(BlockKind::Target);
    a->scanBlock.adapter = a;
    a->scanBlock.target = t;
    a->scanBlock.lun = l;
    if (l == 0)
        a->taggedMask &= static_cast<uint16_t>(~(1u << t));
    a->scanRetries = 0;
    a->scanSingle = 1;
    a->scanRequest = request;
    a->scanTarget = t;
    a->scanLun = l;
    sendInquiry(a);
    return true;
}

uint32_t applySettings(HwContext& hw, uint16_t const* w, bool ownIdKnown)
{
    uint32_t const count = w[SettingsCount] & countMask;
    if (count != hw.targetCount || count > targetsMax)
        return 1;
    for (uint32_t t = 0; t < count; ++t) {
        uint16_t const word = w[t];
        TargetSettings& s = hw.targets[t];
        for (uint8_t& selector : s.selector)
            selector = selectorStored;
        TransferSettings& stored = s.set[setStored];
        uint8_t const rate = word & wordRateMask;
        if (rate == rateDefault) {
            stored.period = PeriodAsync;
            stored.offset = 0;
        } else {
            stored.period = rate;
            stored.offset = OffsetLargest;
        }
        uint8_t low = 0;
        if (rate != rateDefault && rate <= rateDoubleTransitionMax)
            low |= OptionDoubleTransition;
        if (word & wordOption2)
            low |= OptionQuickArbitration;
        if (word & wordOption0)
            low |= OptionUnits;
        stored.options = static_cast<uint8_t>((s.set[SetLimits].options & ~OptionsEarlyMask) | low);
        stored.flags = (word & wordFlags3) ? 1 : 0;
        s.flags = static_cast<uint16_t>((s.flags & ~(settingsTagged | settingsFromImage))
                                        | ((word & wordTagged) ? settingsTagged : 0)
                                        | ((word & wordCopiedFlag) ? settingsFromImage : 0));
    }
    uint16_t const adapter = w[SettingsAdapter];
    if (adapter & adapterWordOption3D)
        hw.adapterFlags |= FlagOption3DBit5;
    else
        hw.adapterFlags &= ~FlagOption3DBit5;
    bool const compatible = adapter & adapterWordBiosCompatible;
    if (compatible)
        hw.adapterFlags |= FlagResetAtStart;
    else
        hw.adapterFlags &= ~FlagResetAtStart;
    for (TargetSettings& s : hw.targets)
        s.flags = compatible ? (s.flags | TargetFlagUninitialized) : (s.flags & ~TargetFlagUninitialized);
    uint16_t const adapter2 = w[SettingsAdapter2];
    bool const enabled = adapter2 & adapter2Enable;
    hw.adapterFlags = static_cast<uint16_t>((hw.adapterFlags & ~flagTermination)
                                            | ((adapter2 & adapter2Termination) << 2));
    if (enabled && (adapter2 & adapter2Low))
        hw.adapterFlags |= flagLowTermination;
    else
        hw.adapterFlags &= ~flagLowTermination;
    if (adapter2 & adapter2HighGate) {
        hw.adapterFlags = static_cast<uint16_t>((hw.adapterFlags & ~flagHighTermination)
                                                | ((adapter2 & adapter2High) << 2));
        if (enabled && (adapter2 & adapter2Extra))
            hw.adapterFlags |= flagExtra;
        else
            hw.adapterFlags &= ~flagExtra;
    }
    hw.adapterFlags2 = static_cast<uint16_t>((hw.adapterFlags2 & ~(flag2Bit8 | flag2Bit15 | flag2Bit7))
                                             | ((adapter2 & adapter2Bit6) ? flag2Bit8 : 0) | (enabled ? flag2Bit15 : 0)
                                             | ((adapter2 & adapter2Bit15) ? flag2Bit7 : 0));
    if (!ownIdKnown)
        hw.ownId = w[SettingsOwnId] & ownIdMask;
    return 0;
}

uint8_t settingsImageWord(AdapterControlBlock const& a)
{
    bool const second = (a.hw.adapterFlags & FlagMultiFunction) ? a.location.function != 0 : a.hw.secondChannel != 0;
    return static_cast<uint8_t>(second ? settingsSecondImage : 0);
}

uint32_t loadSettings(AdapterControlBlock* a)
{
    a->hw.lunScanMask = 0xFFFF;
    Chip const chip = chipOf(a);
    uint16_t words[settingsWords] = {};
    if (readSettingsFromModule(chip, words, sizeof words) != 0) {
        uint8_t bytes[2 * settingsWords] = {};
        if (readEeprom(chip, bytes, settingsImageWord(*a), settingsWords) != 0)
            return 1;
        for (uint32_t i = 0; i < settingsWords; ++i)
            words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        if (!eepromImageValid(words))
            return 1;
    }
    bool const biosData = (a->hw.stateFlags & StateBiosData) || detectHostData(chip) == 1;
    return applySettings(a->hw, words, biosData);
}

void loadBiosData(AdapterControlBlock* a)
{
    Chip const chip = chipOf(a);
    if (detectBiosData(chip) == BiosKindNone && detectHostData(chip) == 0)
        return;
    uint8_t page[biosPageBytes];
    readControlBlockPage(chip, tagPage, 0, biosPageBytes, page);
    takeBiosData(a->hw, page);
}

void takeBiosData(HwContext& hw, uint8_t const* page)
{
    constexpr uint16_t entryValid = 0x8000;
    constexpr uint16_t entryFlagged = 0x0100;
    constexpr uint32_t signatureAt = 0x3A;
    constexpr uint8_t signature[4] = { 'B', 'I', 'O', 'S' };
    BiosData& bios = hw.bios;
    bios.flags = static_cast<uint8_t>((bios.flags & ~BiosEntryFlagged) | BiosValid);
    bios.count = 0;
    bios.first = bios.last = BiosNone;
    for (uint32_t i = 0; i < biosEntries; ++i) {
        uint16_t const word = static_cast<uint16_t>(page[2 * i] | page[2 * i + 1] << 8);
        if (!(word & entryValid))
            continue;
        bios.entry[i][0] = word & 0x0F;
        bios.entry[i][1] = (word >> 4) & 0x0F;
        if (bios.first == BiosNone)
            bios.first = static_cast<uint8_t>(i);
        ++bios.count;
        bios.last = static_cast<uint8_t>(i);
        if (word & entryFlagged)
            bios.flags |= BiosEntryFlagged;
    }
    bool signed_ = true;
    for (uint32_t i = 0; i < sizeof signature; ++i)
        signed_ = signed_ && page[signatureAt + i] == signature[i];
    bios.present = signed_ ? BiosFound : BiosAbsent;
    if (signed_) {
        uint8_t const low = page[signatureAt + 4];
        uint8_t const high = page[signatureAt + 5];
        bios.version[0] = high >> 4;
        bios.version[1] = static_cast<uint8_t>((high & 0x0F) << 4 | low >> 4);
        bios.version[2] = low & 0x0F;
    }
}

}
