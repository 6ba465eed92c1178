#pragma once

// The two sequencer modes: each program's constant record (its addresses, the
// registers that hold its variables, a few sizes and the routines that know its
// control-block layout), the mode list, and the program images with their
// loader stubs.

#include "drivers/scsi/u320/U320Sequencer.h"
#include "platform/u320/U320Chip.h"

#include <cstdint>

namespace U320 {

// The record's routines; a slot is a u32 in the record, 0 when empty.
struct ModeRoutines {
    uint8_t (*loadModeProgram)(Chip const& chip);
    void (*initSequencerQueues)(Chip const& chip);
    void (*deliverRequest)(Chip const& chip, IoRequest* r);
    void (*setMessageControl)(Chip const& chip, IoRequest* r);
    void (*releaseBusyEntry)(Chip const& chip, IoRequest* r);
    void (*startSenseBlock)(Chip const& chip, IoRequest* r);
    void (*clearBusyTable)(Chip const& chip);
    void (*sizeControlBlocks)(Chip const& chip);
    void (*setupControlBlockArea)(Chip const& chip);
    void (*takeDescriptor)(Chip const& chip, IoRequest* r);
    void (*returnDescriptor)(Chip const& chip, IoRequest* r);
    void (*setTransferSettings)(Chip const& chip, uint8_t target, TransferSettings* s);
    void (*limitTransfer)(Chip const& chip, uint8_t target, TransferSettings* out);
    void (*finishAllRequests)(Chip const& chip, uint8_t reason);
    void (*deferAbortToWatch)(Chip const& chip, IoRequest* r, uint8_t reason);
    void (*abortActiveRequest)(Chip const& chip, IoRequest* r, uint8_t reason);
    void (*abortWithMessage)(Chip const& chip, IoRequest* r);
    void (*abortPacketized)(Chip const& chip, IoRequest* r);
    void (*cancelSelection)(Chip const& chip, IoRequest* r);
    void (*markFetched)(Chip const& chip, IoRequest* r);
    void (*setNextPointer)(Chip const& chip, IoRequest* r, uint32_t bus);
    void (*deliverResetBlock)(Chip const& chip, IoRequest* r);
    uint32_t (*residualCount)(Chip const& chip, IoRequest* r);
    void (*adjustResidue)(Chip const& chip, IoRequest* r, uint8_t count);
    uint8_t (*transferLengthEven)(Chip const& chip, IoRequest* r);
    uint8_t (*checkDataDone)(Chip const& chip);
    void (*setBreakpoint)(Chip const& chip, uint8_t which);
    void (*clearBreakpoint)(Chip const& chip);
    void (*withdrawTargetForReset)(Chip const& chip, IoRequest* r);
    void (*writeRegisters154And155)(Chip const& chip, uint8_t value);
    void (*writeRegisters156And157)(Chip const& chip, uint8_t value);
    uint8_t (*markQueuedForNegotiation)(Chip const& chip, uint8_t target);
    void (*markHostChainForNegotiation)(Chip const& chip, uint8_t target);
    void (*requeueAtFront)(Chip const& chip, IoRequest* r);
    void const* empty34;
    uint8_t (*targetLinkOffset)();
    uint8_t (*queueLinkOffset)();
    void const* initQueuesHook; // empty: an optional hook of the queue set-up
    uint16_t (*allocateIndex)(Chip const& chip, IoRequest* r);
    void (*releaseIndex)(Chip const& chip, IoRequest* r);
    void (*extraInitialization)(Chip const& chip);
    void const* empty41;
} __attribute__((packed));
constexpr uint32_t routineSlots = 42;
static_assert(sizeof(void*) == 4, "a record's slots are u32 addresses");
static_assert(sizeof(ModeRoutines) == routineSlots * 4);

struct ModeRecord {
    uint8_t identifyByte; // copied into the context at identification
    uint8_t unread01[3];
    uint32_t controlBlockBytes;
    uint32_t resumeAfterMessage; // program addresses, in bytes
    uint32_t resumeWithoutAttention;
    uint32_t unused10;
    uint32_t programStart;
    uint32_t restartDataChannel;
    uint32_t watchAddress1;
    uint32_t unused20;
    uint16_t watchAddress2;
    uint16_t unread26;
    uint32_t queueSetupAddress; // written to registers 0xF4/0xF5
    uint16_t busyByteRegister;
    uint16_t busyPages;
    uint16_t stubBytes;
    uint8_t const* stub;
    uint16_t chunkAddressRegister;
    uint16_t chunkLengthRegister;
    uint16_t statusRegister; // the target's status byte; message count and first byte
    uint16_t controlBlockIndexRegister; // pair (low, high)
    uint16_t exceptionRegister; // pair; the high one is set to 0xFF
    uint16_t nextControlBlockRegister; // four bytes
    uint16_t unread42;
    uint16_t unread44;
    uint16_t unread46;
    uint16_t unread48;
    uint16_t unread4A;
    uint8_t queueSetupRegister30;
    uint8_t unread4D;
    uint8_t untaggedLimit;
    uint8_t unread4F;
    uint16_t unread50;
    uint16_t haltRegister; // 0xFF: none
    uint8_t haltMask;
    uint8_t unread55;
    ModeRoutines routines;
    uint8_t end[2];
} __attribute__((packed));
constexpr uint32_t modeRecordHeaderBytes = 0x56;
constexpr uint32_t modeRecordBytes = 0x100;
static_assert(__builtin_offsetof(ModeRecord, routines) == modeRecordHeaderBytes);
static_assert(sizeof(ModeRecord) == modeRecordBytes);

constexpr uint32_t modeSlots = 5; // indices 1, 3 and 4 are empty
extern ModeRecord const* const modeList[modeSlots];
extern ModeRecord const modeRecordEarly; // index 0
extern ModeRecord const modeRecordLate; // index 2

// The program images (made by the build) and the loader stubs of both modes.
extern uint8_t const programImageEarly[programBytesEarly];
extern uint8_t const programImageLate[programBytesLate];
struct LoaderStub {
    uint8_t bytes[loaderStubBytes];
};
extern LoaderStub const loaderStubEarly;
extern LoaderStub const loaderStubLate;

// The record of the context's mode index (empty for an index without one).
void bindModeRecord(HwContext* hw);
// Loads the program of the record in force through its slot: 0, or
// LoadFailed.
uint8_t loadModeProgram(Chip const& chip);
// Program counter at the program's start.
void restartAtProgramStart(Chip const& chip);

constexpr uint16_t flag2RestartCleared = 0x4001;

}
