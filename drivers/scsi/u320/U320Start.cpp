#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Request.h"
#include "drivers/scsi/u320/U320Transfer.h"

namespace U320 {

namespace {

constexpr uint32_t pciOptionBit = 0x02;
constexpr uint16_t deviceOptionBit = 0x0008;
constexpr uint16_t deviceWithoutOption = 0x801C;
constexpr uint8_t busStateMask = 0x0D;
constexpr uint8_t busStateA = 0x08;
constexpr uint8_t busStateMaskB = 0x0C;
constexpr uint8_t busStateB = 0x04;
constexpr uint8_t busPhaseBit = 0x80;
constexpr uint8_t c1BusState = 0x80;
constexpr uint8_t c1ReadBack = 0x06;
constexpr uint8_t enables4BBusState = 0x40;
constexpr uint8_t hostSetupKeep = 0x3F;
constexpr uint8_t scsiControl3 = 0xC0;
constexpr uint8_t sequencerControlStart = 0x10;
constexpr uint8_t options3DStart = 0x06;
constexpr uint8_t options3DKeep = 0x67;
constexpr uint8_t flushStatusOption = 0x40;
constexpr uint8_t scsiControl2Start = 0x12;
constexpr uint8_t flush5BStart = 0x7F;
constexpr uint8_t flush5CStart = 0x3F;
constexpr uint8_t enables57Start = 0xA4;
constexpr uint8_t reg93Bit = 0x08;
constexpr uint8_t lateFlushStart = 0x01;
constexpr uint8_t lateAnnex66Bit = 0x02;
constexpr uint8_t clear55 = 0x07;
constexpr uint8_t host104Keep = 0x40;
constexpr uint8_t host105Keep = 0x01;
constexpr uint8_t earlyReg65 = 0x04;
constexpr uint8_t busEventsKeep = 0x10;
constexpr uint8_t ackBusEvents = 0x0C;
constexpr uint8_t allChannelModes[] = { ModeChannel0, ModeChannel1, ModeChannel2, ModeConfig };

bool readBack(Chip const& chip)
{
    return isReadBackChip(chip.hw->deviceId, chip.hw->revision);
}

bool early(Chip const& chip)
{
    return isEarlyRevision(chip.hw->deviceId, chip.hw->revision);
}

bool late(Chip const& chip)
{
    return isLateRevision(chip.hw->deviceId, chip.hw->revision);
}

void setBits(Chip const& chip, uint32_t reg, uint8_t bits)
{
    write8(chip, reg, read8(chip, reg) | bits);
}

void markAllForRenegotiation(HwContext& hw)
{
    hw.adapterFlags |= FlagResetAtStart;
    for (TargetSettings& t : hw.targets)
        t.flags |= TargetFlagRenegotiateAfterReset;
}

// Clears a DMA engine's stop bit and waits for it to read clear.
void clearDmaEngines(Chip const& chip)
{
    setMode(chip, ModeEnables);
    uint8_t const saved107 = read8(chip, RegHost107);
    for (DmaEngine const& e : dmaEngines) {
        setMode(chip, ModeEnables);
        if (!(read8(chip, e.status) & MasterErrorChannelBits))
            continue;
        for (uint32_t i = 0; i < e.stopCount; ++i)
            stopEngine(chip, e.stops[i].mode, e.stops[i].reg);
        setMode(chip, ModeEnables);
        write8(chip, e.status, 0xFF);
    }
    for (uint32_t reg : dmaStatusOthers)
        write8(chip, reg, 0xFF);
    write8(chip, RegHost107, saved107);
}

void clearInterfaceErrors(Chip const& chip)
{
    for (uint8_t mode : allChannelModes) {
        setMode(chip, mode);
        write8(chip, RegDmaErrors, 0xFF);
    }
    for (uint8_t mode : dataChannelModes) {
        setMode(chip, mode);
        write8(chip, RegChannelErrors, 0xFF);
    }
    setMode(chip, ModeEnables);
    struct {
        uint32_t reg;
        uint8_t bits;
    } const latched[] = { { RegHostErrors19B, HostErrors19B },
                          { RegHostErrors19A, HostErrors19A },
                          { RegHostErrors19D, HostErrors19D } };
    for (auto const& l : latched)
        if (read8(chip, l.reg) & l.bits)
            write8(chip, l.reg, l.bits);
    write8(chip, RegInterruptAck, InterruptHostError);
}

void readBackBusState(Chip const& chip)
{
    if (!readBack(chip))
        return;
    if (read8(chip, RegBusWidth) & busStateB) {
        setMode(chip, ModeEnables);
        setBits(chip, RegC1, c1BusState);
    } else if (early(chip)) {
        setMode(chip, ModeEnables);
        setBits(chip, RegC1, c1BusState);
        setBits(chip, RegEnables, enables4BBusState);
    }
}

void resetChip(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint8_t a = 0, b = 0;
    if (readBack(chip)) {
        setMode(chip, ModeEnables);
        a = read8(chip, RegHost104);
        write8(chip, RegHost104, a & ~host104Keep);
        b = read8(chip, RegHost105);
        write8(chip, RegHost105, b & ~host105Keep);
    }
    uint8_t const host = read8(chip, RegHostControl);
    write8(chip, RegHostControl, HostReset);
    hw.modePointerCache = ModeConfig;
    if (readBack(chip)) {
        delayUs(chip, sequencerWaitMicroseconds);
        setMode(chip, ModeEnables);
        write8(chip, RegHost107, host107Reset);
        write8(chip, RegHost104, a);
        write8(chip, RegHost105, b);
    }
    setMode(chip, ModeEnables);
    setBits(chip, RegHostSetup, HostSetupBits);
    hw.adapterFlags2 |= Flag2Uninitialized;
    setupScsiSide(chip);
    hw.adapterFlags2 &= ~(Flag2KeepTransferTable | Flag2Uninitialized);
    setMode(chip, ModeConfig);
    waitBusState(chip);
    writeHostControl(chip, host);
}

}

void stopEngine(Chip const& chip, uint8_t mode, uint32_t reg)
{
    setMode(chip, mode);
    uint8_t v = read8(chip, reg);
    if (!(v & ChannelEnableTransfer))
        return;
    write8(chip, reg, v & ~ChannelEnableTransfer);
    pollChip(chip, [&] { return !(read8(chip, reg) & ChannelEnableTransfer); });
}

uint8_t clearHostErrors(Chip const& chip)
{
    uint8_t const host = read8(chip, RegHostControl);
    bool const running = !(host & HostPause);
    if (running)
        pauseSequencer(chip);
    uint8_t const m0 = readModePointer(chip);
    uint8_t const s = read8(chip, RegInterruptStatus);
    if (s & InterruptDmaError)
        clearDmaEngines(chip);
    else if (s & hostErrorBits)
        clearInterfaceErrors(chip);
    if (read8(chip, RegInterruptStatus) & hostErrorBits)
        return 1;
    setMode(chip, m0);
    if (running)
        writeHostControl(chip, host);
    return 0;
}

void setupScsiSide(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    InMode in(chip, ModeConfig);
    write8(chip, RegOwnId, hw.ownId);
    if (readBack(chip))
        write8(chip, RegOwnId2, hw.ownId);
    write8(chip, RegBusWidth, read8(chip, RegBusWidth) & hostSetupKeep);
    writeRegister88(chip);
    write8(chip, RegScsiControl3, scsiControl3);
    writeRegister19Bit7(chip);

    uint32_t option = pciRead32(chip, PciOptionOffset);
    if (hw.adapterFlags2 & Flag2PciOptionForced) {
        if ((hw.deviceId & deviceOptionBit) && hw.deviceId != deviceWithoutOption)
            pciWrite32(chip, PciOptionOffset, option | pciOptionBit);
    } else {
        option &= ~pciOptionBit;
        if (hw.adapterFlags2 & Flag2PciOption)
            option |= pciOptionBit;
        pciWrite32(chip, PciOptionOffset, option);
    }

    setMode(chip, ModeEnables);
    for (uint8_t i = 0; i < tableC5Entries; ++i) {
        write8(chip, RegTableIndex, i);
        write8(chip, RegTableData, hw.tableC5);
    }
    write8(chip, RegClear51, 0xFF);
    write8(chip, RegClear55, clear55);

    setMode(chip, ModeConfig);
    write8(chip, RegSequencerControl, sequencerControlStart);
    readTermination(chip);
    setMode(chip, ModeConfig);
    if (hw.adapterFlags2 & Flag2Uninitialized)
        write8(chip, RegOptions3D, 1);
    write8(chip, RegOptions3D,
           options3DStart | ((hw.adapterFlags & FlagTermination0) ? 0x01 : 0)
               | ((hw.adapterFlags & FlagOption3DBit5) ? 0x20 : 0));

    setMode(chip, ModeEnables);
    uint8_t v = read8(chip, RegFlushStatus) & ~flushStatusOption;
    if (hw.adapterFlags & FlagOption3DBit5)
        v |= flushStatusOption;
    write8(chip, RegFlushStatus, v);

    setMode(chip, ModeConfig);
    applyOption3D(chip);
    writeTermination(chip);
    if (early(chip)) {
        setMode(chip, ModeConfig);
        write8(chip, RegAnnexIndex, earlyReg65);
        for (uint32_t i = 0; i < 4; ++i)
            write8(chip, RegAnnexData, 0);
    }
    bool const longSettle = !(hw.stateFlags & StateBiosData)
        && (!(hw.deviceId & deviceOptionBit) || hw.deviceId == deviceWithoutOption);
    waitMicroseconds(chip, longSettle ? settleLongMicroseconds : settleShortMicroseconds);
}

uint8_t waitBusState(Chip const& chip)
{
    InMode in(chip, ModeConfig);
    uint32_t budget = busStateBudget;
    uint8_t s = read8(chip, RegBusPhase) & busPhaseBit;
    uint8_t result = 0xFF;
    // Bounded as well in time: a bus whose phase never changes is given up.
    for (PollLimit limit(sequencerWaitDelays); limit.another();) {
        uint8_t const v = read8(chip, RegBusWidth);
        if ((v & busStateMask) == busStateA || (v & busStateMaskB) == busStateB) {
            result = 0;
            break;
        }
        uint8_t const b = read8(chip, RegBusPhase) & busPhaseBit;
        if (b != s) {
            s = b;
            if (--budget == 0)
                break;
        }
        delayUs(chip, sequencerWaitMicroseconds);
    }
    readBackBusState(chip);
    return result;
}

void reinitChip(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint8_t const m0 = readModePointer(chip);
    setMode(chip, ModeConfig);
    write8(chip, RegClear51, 0xFF);
    write8(chip, RegClear55, 0xFF);
    write8(chip, RegClear55, 0);
    write8(chip, RegEnables, 0xFF);
    write8(chip, RegBusEvents, 0xFF);
    write8(chip, RegInterruptAck, LoadAckAll);
    hw.hardwareState |= HardwareStateRestarted;
    write8(chip, RegOptions3D, read8(chip, RegOptions3D) & options3DKeep);
    applyOption3D(chip);

    bool const stopped = (stopDataChannel(chip, ModeChannel0) | stopDataChannel(chip, ModeChannel1)) == 0;
    if (!stopped || (readBack(chip) && (hw.adapterFlags & FlagResetAtStart)))
        resetChip(chip);
    if (hw.adapterFlags & FlagOption3DBit5) {
        setMode(chip, ModeConfig);
        setBits(chip, RegOptions3D, 0x20);
    }
    setMode(chip, ModeConfig);
    write8(chip, RegScsiControl, 0);
    write8(chip, RegScsiControl2, scsiControl2Start);
    if (readBack(chip)) {
        setMode(chip, ModeEnables);
        setBits(chip, RegC1, c1ReadBack);
    }
    if (!(hw.adapterFlags2 & Flag2KeepTransferTable))
        resetTransferTable(chip);
    for (uint8_t mode : dataChannelModes) {
        setMode(chip, mode);
        write8(chip, RegFlush5B, flush5BStart);
        write8(chip, RegFlush5C, flush5CStart);
        flushDataChannel(chip, mode);
    }
    write8(chip, RegEnables57, enables57Start);
    enableRegister4BEvent(chip);
    clearRegisterAD(chip);
    clearRegisters80To83(chip);
    hw.modeRecord->routines.clearBusyTable(chip);

    setMode(chip, ModeEnables);
    setBits(chip, Reg93, reg93Bit);
    setBits(chip, RegInitialized, InitializedBit);
    if (hw.modeIndex == ModeLate)
        write8(chip, RegD9, 0);
    if (late(chip)) {
        write8(chip, RegFlushControl, lateFlushStart);
        setBits(chip, RegAnnexData, lateAnnex66Bit);
    }
    setMode(chip, m0);
}

uint8_t checkBusStuck(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    hw.adapterFlags2 &= ~Flag2BusStuck;
    bool stuck = true;
    {
        PausedMode paused(chip, ModeConfig);
        uint8_t const v = read8(chip, RegBusSignals);
        uint32_t const passes = 2 * hw.busCheckMilliseconds;
        if (v != 0) {
            for (uint32_t k = 0; k < passes && stuck; ++k) {
                waitMicroseconds(chip, busPassMicroseconds);
                stuck = read8(chip, RegBusSignals) == v;
            }
        } else if (!(read8(chip, RegBusEvents) & BusResetSeen)) {
            stuck = false;
        } else {
            for (uint32_t k = 0; k < passes && stuck; ++k) {
                waitMicroseconds(chip, busPassMicroseconds);
                write8(chip, RegBusEvents, BusResetSeen);
                stuck = (read8(chip, RegBusEvents) & BusResetSeen) != 0;
            }
        }
    }
    if (!stuck)
        return 0;
    hw.adapterFlags2 |= Flag2BusStuck;
    return 1;
}

uint8_t resetScsiBus(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    hw.adapterFlags2 &= ~Flag2BusStuck;
    {
        InMode in(chip, ModeEnables);
        uint8_t const saved4B = read8(chip, RegEnables);
        write8(chip, RegEnables, 0);
        write8(chip, RegEnables57, 0);
        uint8_t const saved4D = read8(chip, RegEnables4D);
        write8(chip, RegEnables4D, 0);
        write8(chip, RegInterruptAck, LoadAckAll);

        setMode(chip, ModeConfig);
        write8(chip, RegScsiControl, 0);
        write8(chip, RegScsiControl2, 0);
        stopDataChannel(chip, ModeChannel0);
        stopDataChannel(chip, ModeChannel1);

        setMode(chip, ModeConfig);
        write8(chip, RegScsiControl, ScsiResetLine);
        waitMicroseconds(chip, resetPulseMicroseconds);
        write8(chip, RegScsiControl, 0);

        write8(chip, RegBusEvents, BusResetSeen);
        uint8_t const c = read8(chip, RegBusEvents);
        write8(chip, RegEnables, 0xFF);
        write8(chip, RegBusEvents, c & ~busEventsKeep);
        write8(chip, RegInterruptAck, ackBusEvents);
        waitMicroseconds(chip, resetRecoveryMicroseconds);
        write8(chip, RegScsiControl2, scsiControl2Start);

        setMode(chip, ModeEnables);
        write8(chip, RegEnables, saved4B);
        write8(chip, RegEnables57, enables57Start);
        write8(chip, RegEnables4D, saved4D);
        enableRegister4BEvent(chip);
    }
    markAllForRenegotiation(hw);
    return checkBusStuck(chip);
}

void waitBusQuiet(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint32_t const n = 2 * hw.settleMilliseconds + 1;
    // Events that never stop would start the count over without end; a chip
    // whose timer never ends makes each pass as long as its bound: the clock
    // ends that.
    uint32_t const passesMax = n + waitBusQuietExtraPasses;
    PollLimit passes(passesMax, passesMax * busPassMicroseconds / MicrosecondsPerMillisecond + ChipWaitMs);
    for (uint32_t k = 0; k < n && passes.another(); ++k) {
        if (read8(chip, RegInterruptStatus) & HostWakeBits) {
            bool stayed = false;
            if (read8(chip, RegBusEvents) & BusResetSeen) {
                PollLimit limit(sequencerWaitDelays);
                do {
                    if (!limit.another())
                        break;
                    write8(chip, RegBusEvents, BusResetSeen);
                    delayUs(chip, sequencerWaitMicroseconds);
                } while (read8(chip, RegBusEvents) & BusResetSeen);
                stayed = (read8(chip, RegBusEvents) & BusResetSeen) != 0;
            }
            if (!stayed)
                k = 0;
            else if (k == 1)
                k = n;
            reinitChip(chip);
            hw.modeRecord->routines.initSequencerQueues(chip);
        }
        waitMicroseconds(chip, busPassMicroseconds);
    }
    markAllForRenegotiation(hw);
}

void handleResetSeen(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    setMode(chip, ModeConfig);
    write8(chip, RegEnables, resetSeenByChip);
    hw.eventStatus = EventBusHung;
    adapterEvent(chip, EventHold);
    stopBothChannels(chip);
    if (resetScsiBus(chip) != 0)
        hw.adapterFlags2 |= Flag2BusStuck;
    reinitChip(chip);
    hw.modeRecord->routines.finishAllRequests(chip, ReasonAdapterEvent8);
    hw.modeRecord->routines.initSequencerQueues(chip);
    waitBusQuiet(chip);
    restartAt(chip, hw.modeRecord->programStart);
    if (readBack(chip)) {
        readBackBusState(chip);
        setMode(chip, ModeConfig);
    }
    flushRegisters(chip);
    adapterEvent(chip, EventBusHung);
    adapterEvent(chip, EventRelease);
}

void busResetFunction(Chip const& chip, IoRequest* r)
{
    HwContext& hw = *chip.hw;
    uint8_t const host = read8(chip, RegHostControl);
    if (!(host & HostPause))
        pauseSequencer(chip);
    r->senseAddress = noTargetRecorded;
    uint16_t const index = static_cast<uint16_t>(read8(chip, RegIndexHigh) << 8 | read8(chip, RegIndexLow));
    if (hasIndex(index) && index < hw.controlBlocks && hw.requestByIndex[index])
        r->senseAddress = reinterpret_cast<uint32_t>(targetOf(hw.requestByIndex[index]));
    if (resetScsiBus(chip) == 0) {
        r->state = StateDone;
    } else {
        r->state = StateAdapterDone;
        r->reason = ReasonBusResetFailed;
    }
    waitMicroseconds(chip, hw.settleMilliseconds * 1000);
    reinitChip(chip);
    hw.modeRecord->routines.finishAllRequests(chip, ReasonBusReset);
    hw.modeRecord->routines.initSequencerQueues(chip);
    restartAt(chip, hw.modeRecord->programStart);
    unpauseSequencer(chip);
}

uint8_t collectDmaErrors(Chip const& chip)
{
    InMode in(chip, ModeChannel0);
    uint8_t a = 0;
    for (uint8_t mode : allChannelModes) {
        setMode(chip, mode);
        uint8_t const v = read8(chip, RegDmaErrors);
        if (v != 0) {
            a |= v;
            write8(chip, RegDmaErrors, a);
        }
    }
    for (uint8_t mode : dataChannelModes) {
        setMode(chip, mode);
        uint8_t const v = read8(chip, RegChannelErrors);
        if (v != 0) {
            a |= v;
            write8(chip, RegChannelErrors, a);
        }
    }
    return a;
}

uint8_t startAdapter(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    writeHostControl(chip, HostPause);
    if (clearHostErrors(chip) != 0)
        return StartHostErrors;
    setMode(chip, ModeEnables);
    setBits(chip, RegHostSetup, HostSetupBits);
    if (early(chip))
        write8(chip, RegHost144, read8(chip, RegHost144) & ~Host144Late);
    else if (late(chip))
        setBits(chip, RegHost144, Host144Late);
    if (hw.modeRecord->routines.loadModeProgram(chip) != 0)
        return StartLoadFailed;
    setupScsiSide(chip);
    if ((hw.adapterFlags2 & Flag2Uninitialized) && waitBusState(chip) != 0)
        return StartBusUnsettled;
    hw.adapterFlags2 &= ~Flag2BusStuck;
    if (hw.adapterFlags & FlagResetAtStart) {
        if (resetScsiBus(chip) != 0) {
            hw.adapterFlags2 |= Flag2BusStuck;
            return StartBusStuck;
        }
        waitMicroseconds(chip, hw.settleMilliseconds * 1000);
    }
    reinitChip(chip);
    hw.modeRecord->routines.initSequencerQueues(chip);
    restartAtProgramStart(chip);
    writeHostControl(chip, HostInterruptEnable);
    flushRegisters(chip);
    return clearHostErrors(chip) != 0 ? StartHostErrors : Started;
}

}
