#pragma once

// The two sequencer modes of the 78xx layer (mode 0: 64-byte command blocks
// in the chip's slot memory; mode 3: 32-byte blocks in host memory), the
// program load with read-back, pause discipline, timed waits, and the chip's
// attach and bring-up.

#include "drivers/common/Deadline.h"
#include "drivers/scsi/78xx/Chip78xxBlocks.h"
#include "drivers/scsi/chiplayer/AdapterEntries.h"
#include "drivers/scsi/chiplayer/SequencerProgram.h"

namespace Chip78xx {

using Hw = HardwareState;
using Req = RequestBlock;

struct ModeTable {
    uint32_t commandBlockSize;
    uint8_t busyTargetRegister;
    uint8_t timerRegister;
    uint32_t resumeAddress;
    uint32_t delayAddress;
    uint8_t busyClearCount;
    uint32_t idleAddress;
    uint32_t rejectAddress;
    uint32_t modifyPointerAddress;
    uint8_t statusRegister;
    uint8_t currentSlotRegister;
    uint8_t selectingSlotRegister;
    uint8_t transferRegisterBase;
    uint8_t noTaggingRegister;
    uint8_t queueInAddressRegister;
    uint8_t queueInRegister;
    uint8_t queueInFetchRegister;
    uint8_t queueOutAddressRegister;
    uint8_t waitListRegister;
    uint8_t queueOutRegisters[2];
    uint8_t postFirstRegister;
    uint8_t slotCountRegister;
    uint8_t fastRegisters[2];
    uint8_t burstRegister;
    // Routine slots 0 to 33; an empty slot is skipped.
    int (*loadProgram)(Hw*);
    void (*resetFifos)(Hw*);
    void (*post)(Hw*, Req*);
    void (*postFirst)(Hw*, Req*);
    uint8_t (*nextFinished)(Hw*);
    uint8_t (*countFinished)(Hw*);
    void (*releaseTarget)(Hw*, Req*);
    void (*startSense)(Hw*, Req*);
    void (*clearBusyTable)(Hw*);
    void (*probeSlots)(Hw*);
    uint32_t (*openWindow)(Hw*);
    void (*errorHook)(Hw*, Req*);
    void (*areaAddress)(Hw*);
    void (*blockAddress)(Hw*, Req*);
    void (*setSetting)(Hw*, uint8_t target, uint8_t value);
    void (*setSettingAll)(Hw*, uint8_t target, uint8_t value);
    uint8_t (*getSetting)(Hw*, uint8_t target);
    bool (*fastGet)(Hw*, uint8_t target);
    void (*fastClear)(Hw*, uint8_t target);
    void (*fastByPeriod)(Hw*, uint8_t target, uint8_t period);
    void (*modifyPointer)(Hw*, Req*);
    void (*abortMessage)(Hw*, Req*);
    void (*terminate)(Hw*, Req*, uint8_t code);
    bool (*unlinkWaitList)(Hw*, Req*, uint8_t code);
    bool (*takeFinished)(Hw*, Req*);
    bool (*takeBackPosted)(Hw*, Req*, uint8_t code);
    bool (*unlinkPostFirst)(Hw*, Req*, uint8_t code);
    bool (*unlinkBusy)(Hw*, Req*, uint8_t code);
    void (*deviceReset)(Hw*, Req*);
    uint32_t (*residual)(Hw*, Req*);
    void (*initSlots)(Hw*);
    uint8_t (*takeSlot)(Hw*, Req*);
    void (*returnSlot)(Hw*, uint8_t slot);
    Req* (*dequeueWaiting)(Hw*, uint8_t slot);
};
constexpr uint32_t modeRoutineSlots = 34;
static_assert(sizeof(ModeTable) == offsetof(ModeTable, loadProgram) + modeRoutineSlots * sizeof(void*));

extern ModeTable const mode0Table;
extern ModeTable const mode3Table;
// Indexed by the mode; indices 1 and 2 are empty.
extern ModeTable const* const modeTables[ModeCount];

extern uint8_t const programImageMode0[programBytesMode0];
extern uint8_t const programImageMode3[programBytesMode3];

// Mode 3's free-slot store: slots below this serve untagged requests.
constexpr uint8_t lowSlotsEnd = 30;
// Mode 0 never hands out this slot.
constexpr uint8_t reservedSlot = 2;

// Bounds of the waits on the chip: each wait also ends after about 2 seconds
// of the clock (PollLimit).
constexpr uint32_t pollMax = 0x800000;
constexpr uint32_t drainPollMax = 0x80000000u;
constexpr uint32_t resetSettleUnits = 4000;
constexpr uint32_t resetPulseUnits = 2000;
constexpr uint32_t busStuckUnits = 0x8000;

// The program memory's registers for the shared loader.
constexpr ChipLayer::SequencerPorts programPorts = { RegSequencerControl,    RegSequencerProgram,
                                                     RegSequencerAddressLow, RegSequencerAddressHigh,
                                                     SequencerLoad,          SequencerLoadReset };

bool paused(Hw* hw);
void pause(Hw* hw);
void unpause(Hw* hw);
// Pauses when running; true when it did.
bool pauseIfRunning(Hw* hw);
void writeControl(Hw* hw, uint8_t value);
uint8_t readStatus(Hw* hw);
void restartAt(Hw* hw, uint32_t entry);
// Runs the program's timed wait `units` times; a unit the sequencer does not
// end within the poll bound ends the wait: false.
bool timedWait(Hw* hw, uint32_t units);
void setUpRegisters(Hw* hw);

// Mode choice from the PCI id alone (createAdapterBlock) and with the device
// configuration dword (verifyAdapter).
constexpr uint32_t family789xMask = 0xFFF0FFFF;
constexpr uint32_t family789xId = 0x78909004;
constexpr uint8_t modeForId(uint32_t pciId)
{
    return (pciId & family789xMask) == family789xId ? Mode0 : Mode3;
}
constexpr uint8_t modeForDevice(uint32_t pciId, uint32_t deviceConfig)
{
    return (pciId & family789xMask) == family789xId && (deviceConfig & DeviceConfigExternalMemory) ? Mode0 : Mode3;
}

// The memory table of a mode for n command blocks.
void buildRequirements(MemoryRequirement* table, uint8_t mode, uint32_t n);

// The external command-block memory window (mode 0).
void closeWindow(Hw* hw);

void attachChip(Hw* hw);
int bringUpChip(Hw* hw);
void applyFamilyRules(Hw* hw);

// PCI configuration and bus addresses through the module.
using ChipLayer::busAddress;
using ChipLayer::pciRead;
using ChipLayer::pciWrite;

}
