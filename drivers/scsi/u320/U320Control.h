#pragma once

// The chip control routines: the module's callbacks reached through the
// adapter, the sequencer's pause, the chip timer, the data channels, the
// program-address match and the adapter's interrupt.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

uint32_t busAddress(Chip const& chip, void* address);
void addBusOffset(Chip const& chip, uint32_t* bus, uint32_t n);
// 0 when the module filled the buffer with the stored settings.
uint32_t readSettingsFromModule(Chip const& chip, void* buffer, uint32_t length);
void delayUs(Chip const& chip, uint32_t microseconds);
// Polls `done` at most sequencerWaitDelays times, 5 microseconds apart, and for
// about 2 seconds of the clock; true when it held.
template <typename Done> bool pollChip(Chip const& chip, Done done)
{
    for (PollLimit limit(sequencerWaitDelays); limit.another();) {
        if (done())
            return true;
        delayUs(chip, sequencerWaitMicroseconds);
    }
    return done();
}
// PCI configuration dwords the layer reads.
enum PciOffset : uint8_t {
    PciIdOffset = 0x00,
    PciCommandOffset = 0x04,
    PciRevisionOffset = 0x08,
    PciHeaderTypeOffset = 0x0C,
    PciFirstRangeOffset = 0x10,
    PciSubsystemOffset = 0x2C,
    PciOptionOffset = 0x40,
};
uint32_t pciRead32(Chip const& chip, uint8_t offset);
void pciWrite32(Chip const& chip, uint8_t offset, uint32_t value);
// Runs the register-window hook over the whole window, when there is one.
void flushRegisters(Chip const& chip);

uint8_t unpauseSequencer(Chip const& chip);

// Holds the sequencer and a register mode for the work of a routine: pauses a
// running sequencer and sets the mode; restore() (or the end of the scope) puts
// the mode pointer and host control back as found.
class PausedMode {
public:
    PausedMode(Chip const& chip, uint8_t mode);
    ~PausedMode() { restore(); }
    PausedMode(PausedMode const&) = delete;
    PausedMode& operator=(PausedMode const&) = delete;
    void restore();

private:
    Chip const& chip_;
    uint8_t host_;
    uint8_t mode_;
    bool restored_ = false;
};

// Sets a register mode and puts the one found back at the end of the scope.
class InMode {
public:
    InMode(Chip const& chip, uint8_t mode);
    ~InMode();
    InMode(InMode const&) = delete;
    InMode& operator=(InMode const&) = delete;

private:
    Chip const& chip_;
    uint8_t mode_;
};

void setMode(Chip const& chip, uint8_t mode); // only when the cache differs

constexpr uint32_t timerTickMicroseconds = 25;
constexpr uint32_t timerChunkMax = 0xFFFF;
uint32_t timerTicks(uint32_t microseconds);
void chipTimerWait(Chip const& chip, uint32_t ticks);
void waitMicroseconds(Chip const& chip, uint32_t microseconds); // on the chip timer

uint32_t readRegister32(Chip const& chip, uint32_t reg);
uint8_t busAddressDiffers(uint32_t a, uint32_t b);

constexpr uint32_t channelFirstStops = 5;
uint8_t stopDataChannel(Chip const& chip, uint8_t mode);
uint8_t stopBothChannels(Chip const& chip);
void selectCurrentChannelMode(Chip const& chip);
void flushDataChannel(Chip const& chip, uint8_t mode);
// Drains a data channel after a short transfer: 1 drained, 0 when it did not
// (r then ends without a residual and the adapter is recovered).
uint8_t drainDataChannel(Chip const& chip, IoRequest* r, uint8_t mode);
constexpr uint8_t recoverDrainTimeout = 0x21;
void enableRegister4BEvent(Chip const& chip);
void applyOption3D(Chip const& chip);
void clearRegisterAD(Chip const& chip);
void clearRegisters80To83(Chip const& chip);
uint16_t rewriteRegister10(Chip const& chip);

// Program-address match: `which` bit 0 names watch address 1, bit 1 watch
// address 2 of the mode record.
enum : uint8_t { WatchAddress1 = 0x01, WatchAddress2 = 0x02 };
void setBreakpoint(Chip const& chip, uint8_t which);
void clearBreakpoint(Chip const& chip);
void armBreakpoint(Chip const& chip);
void disarmBreakpoint(Chip const& chip);
constexpr uint16_t stateMatchArmed = 0x0008;

void disableInterrupts(Chip const& chip);
void enableInterrupts(Chip const& chip);
constexpr uint8_t interruptPollMask = 0xDF;
uint8_t pollInterruptStatus(Chip const& chip);

}
