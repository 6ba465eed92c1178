#pragma once

// Sequencer control and register utilities of the U160 layer: pausing and
// restarting the sequencer, the interrupt status, the manual REQ wait, the
// program loader, block moves of scratch and banked registers, the device
// configuration features, and the delay the sequencer itself times.

#include "drivers/common/Deadline.h"
#include "drivers/scsi/chiplayer/AdapterEntries.h"
#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// Every hardware wait polls at most this many times, 5 microseconds apart, and
// for about 2 seconds of the clock (ChipWaitMs).
constexpr uint32_t pollMax = 400000;
constexpr uint32_t pollMicroseconds = 5;
// The manual handshake gives up after this many bytes with bad parity.
constexpr uint32_t requestAttemptsMax = 0x80000;

// The module's services.
using ChipLayer::busAddress;
using ChipLayer::pciRead;
using ChipLayer::pciWrite;
void delayMicroseconds(Hw* hw, uint32_t microseconds);
void delayFiveMicroseconds(Hw* hw);
// The fourth word of the adapter's location (its PCI function).
uint32_t adapterFunction(Hw* hw);
uint32_t adapterDevice(Hw* hw);

// Polls `done` at most `polls` times, 5 microseconds apart, and for about 2
// seconds of the clock; true when it held.
template <class Done> bool pollFor(Hw* hw, uint32_t polls, Done done)
{
    for (PollLimit limit(polls); limit.another();) {
        if (done())
            return true;
        delayFiveMicroseconds(hw);
    }
    return done();
}

bool sequencerPaused(Hw* hw);
void pauseSequencer(Hw* hw);
void unpauseSequencer(Hw* hw);
// Writes register 0x87 and waits for the pause bit; true when the wait ran out.
bool setHostControl(Hw* hw, uint8_t value);
// Pauses when running; answers whether it paused (then `restoreRunState` with
// the value it saw puts the run state back).
bool pauseIfRunning(Hw* hw, uint8_t* control);
void restoreRunState(Hw* hw, bool pausedHere, uint8_t control);

uint8_t readInterruptStatus(Hw* hw);
uint8_t readInterruptStatusPaused(RegisterAccess const& access);
uint8_t interruptStatusLow(Hw* hw);
uint8_t waitForRequest(Hw* hw);
int32_t loadSequencerProgram(RegisterAccess const& access, uint8_t const* image, uint32_t count);
void restartSequencerAt(Hw* hw, uint32_t byteAddress);

void writeBusAddress(Hw* hw, uint8_t firstRegister, void const* host);
void mapRequestArea(Hw* hw);
uint32_t readRegister32(Hw* hw, uint8_t firstRegister);
uint32_t sameAddress(void const*, uint32_t a, uint32_t b);

void readBankedRegisters(Hw* hw, uint8_t* buffer, uint8_t bank, uint8_t offset, uint32_t count);
void writeBankedRegisters(Hw* hw, uint8_t const* buffer, uint8_t bank, uint8_t offset, uint32_t count);
void readScratch(Hw* hw, uint8_t index, uint32_t count, uint8_t* buffer);
void writeScratch(Hw* hw, uint8_t index, uint32_t count, uint8_t const* buffer);
uint8_t scratchRegister(uint8_t index);
void readRegisters88(Hw* hw, uint8_t* buffer);

void disableAdapterInterrupts(Hw* hw);
void enableAdapterInterrupts(Hw* hw);

bool testConfigFeature(Hw* hw);
bool setConfigFeature(Hw* hw);
bool clearConfigFeature(Hw* hw);

// The enable bit of register 0x84 and the per-variant decision on it.
bool readEnableBit(Hw* hw);
void writeEnableBitVariant0(Hw* hw);
void writeEnableBitVariant1(Hw* hw);
void writeEnableBitVariant2(Hw* hw);

void armSequencerEvent(Hw* hw);
void disarmSequencerEvent(Hw* hw);

// Runs the program's delay routine `passes` times. A pass the sequencer does
// not end within the poll bound ends the delay: false.
bool sequencerDelay(Hw* hw, uint32_t passes);

// The adapter BIOS's settings block: 64 bytes, or 0 when it is absent.
constexpr uint32_t biosSettingsBytes = 64;
constexpr uint32_t biosSettingsExtraByte = 28;
uint32_t readBiosSettings(Hw* hw, uint8_t* buffer);

}
