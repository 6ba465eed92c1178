#pragma once

// The U320 layer's requests and the resources they pass through: the request
// record in an I/O block's chip area, the per-target queues, the two rings of
// free control-block indices, the descriptors that pair a control block with
// its bus address, and the operations on them.

#include "platform/u320/U320Chip.h"

#include <cstdint>

struct IoBlock;

namespace U320 {

struct HwContext;
struct TargetHwRecord;
struct Chip;
struct IoRequest;

// Pairs a control block with its bus address; a request borrows one while it
// is delivered.
struct Descriptor {
    uint16_t index; // control-block index of the holder, descriptorFree when none
    uint32_t busAddress;
    uint32_t size;
    uint8_t* block;
    Descriptor* next;
};
constexpr uint16_t descriptorBytes = 20;
static_assert(sizeof(Descriptor) == descriptorBytes);
constexpr uint16_t descriptorFree = 0xFF00;

// What a request is.
enum RequestFunction : uint8_t {
    FunctionCommand = 0,
    FunctionAbort = 1,
    FunctionBusReset = 2,
    FunctionTargetReset = 3,
    FunctionAdapterCheck = 4,
    FunctionBusScan = 6,
    FunctionTargetClear = 7,
    FunctionRelease = 9,
    FunctionLunReset = 16,
};

// Where a request stands.
enum RequestState : uint8_t {
    StateNotStarted = 0,
    StateDone = 1, // without error
    StateTerminated = 2, // by the layer, with a reason
    StateAdapterDone = 3, // by the adapter, with a transport code and a SCSI status
    StateRequeue = 5, // to be queued again
};

enum RequestFlag : uint16_t {
    RequestTagged = 0x0002,
    RequestPlainByOption = 0x0004, // untagged and without the 0x40 control bit
    RequestAutoSense = 0x0008,
    RequestCopiedOption = 0x0010,
    RequestOutcomeStatus = 0x0020, // the status comes from the outcome byte
};

// Reasons the layer terminates a request with.
enum TerminateReason : uint8_t {
    ReasonAborted = 0x04,
    ReasonBusReset = 0x06,
    ReasonAdapterEvent1 = 0x07,
    ReasonTargetReset = 0x08,
    ReasonAdapterEvent8 = 0x09,
    ReasonLunReset = 0x0A,
    ReasonAdapterEvent3 = 0x14,
    ReasonAdapterEvent10 = 0x15,
    ReasonAdapterEvent11 = 0x16,
    ReasonKeptByFinishAll = 0x18,
};

// SCSI status bytes the queues look at.
enum ScsiStatusByte : uint8_t {
    ScsiGood = 0x00,
    ScsiCheckCondition = 0x02,
    ScsiConditionMet = 0x04,
    ScsiBusy = 0x08,
    ScsiIntermediate = 0x10,
    ScsiIntermediateMet = 0x14,
    ScsiTaskSetFull = 0x28,
};

constexpr uint16_t indexNone = 0xFF00; // control-block index of a request without one
constexpr bool hasIndex(uint16_t index)
{
    return (index & 0xFF00) != 0xFF00;
}
constexpr uint32_t priorityAboveFreeze = 127; // a higher value passes a frozen target
constexpr uint32_t messageBufferBytes = 9;

// The request record in an I/O block's chip area, after the buffer of a long
// command. Byte-packed: the chip area is 89 bytes.
struct IoRequest {
    void* subject; // TargetHwRecord, HwContext (adapter functions) or the victim IoRequest (abort)
    uint8_t function; // RequestFunction
    uint8_t state; // RequestState
    uint8_t reason; // or transport code
    uint8_t scsiStatus;
    uint16_t index; // control-block index, indexNone when none
    uint16_t flags; // RequestFlag
    uint32_t senseAddress; // virtual
    uint8_t senseLength;
    uint8_t senseReceived;
    uint32_t residual;
    Descriptor* descriptor;
    IoRequest* next; // in whichever list holds the request
    uint8_t recoveryState;
    uint8_t messageState;
    uint8_t answerFlag;
    uint8_t message[messageBufferBytes];
    uint8_t singleMessage;
    uint32_t priority;
    uint8_t outcome; // written by the interrupt handling
    IoBlock* ioBlock;
} __attribute__((packed));
constexpr uint32_t ioRequestBytes = 52;
static_assert(sizeof(IoRequest) == ioRequestBytes);

constexpr uint32_t chipAreaBytes = 89;
struct ChipArea {
    uint8_t longCommand[longCommandBytes];
    IoRequest request;
    uint8_t spare[chipAreaBytes - longCommandBytes - ioRequestBytes];
} __attribute__((packed));
static_assert(sizeof(ChipArea) == chipAreaBytes);
static_assert(__builtin_offsetof(ChipArea, request) == longCommandBytes);

// A list of requests linked through their next pointers; empty: null head.
struct RequestList {
    IoRequest* head;
    IoRequest* tail;

    bool empty() const { return head == nullptr; }
    void clear() { head = tail = nullptr; }
    void append(IoRequest* r);
    void prepend(IoRequest* r);
    IoRequest* takeHead();
    // Unlinks r when it is on the list: false when it is not.
    bool unlink(IoRequest* r);
    // Appends the whole of other and empties it.
    void appendList(RequestList& other);
};

// Freeze bits of a target queue.
enum FreezeBit : uint32_t {
    FreezeTaskSetFull = 0x01,
    FreezeReset = 0x02, // target or LUN reset running
    FreezeRecovery = 0x04, // recovery of a failed request
    FreezeHold = 0x08, // adapter-wide hold
    FreezeClear = 0x10, // target clear running
    FreezePriority = 0x20, // priority requests running
    FreezeSettings = 0x40, // settings or transfer-mode change pending
    FreezeAll = 0x7F,
};
constexpr uint32_t taggedLimitStart = 4;

// The requests of one target that wait for room, and its limits.
struct TargetQueue {
    RequestList waiting;
    uint32_t untaggedLimit; // 0 while frozen
    uint32_t taggedLimit;
    uint32_t outstanding; // waiting here or running
    uint32_t savedUntaggedLimit; // while frozen
    uint32_t savedTaggedLimit;
    uint32_t savedOutstanding;
    uint32_t targetResets; // in progress
    uint32_t targetClears;
    uint32_t freeze; // FreezeBit
    IoRequest* mark; // set aside by a recovery; null: none
    RequestList withdrawn; // taken from the waiting-for-index queue by a recovery
    uint32_t priorityRunning;
    uint32_t waitingCount;
};

// The control-block index rings: ring A holds 256..n-1, ring B the indices
// below 256; ringEmpty marks a slot without an index.
constexpr uint16_t ringEmpty = 0xFF00;
constexpr uint32_t ringBIndices = 256;

// Adapter hold bits.
enum HoldBit : uint8_t { HoldAdapterEvent = 0x08 };

// Adapter events raised by the interrupt handling.
enum AdapterEvent : uint8_t {
    EventBusReset = 1,
    EventAdapterReset = 3,
    EventHold = 6,
    EventRelease = 7,
    EventBusHung = 8,
    EventAdapterError10 = 10,
    EventAdapterError11 = 11,
};

// Steps of a target-level recovery.
enum RecoveryStep : uint8_t {
    RecoveryWithdraw = 1,
    RecoveryRestore = 2,
    RecoveryWithdrawAgain = 3,
    RecoveryRestoreAndThaw = 4,
    RecoverySettingsDone = 5,
};

// Recovery-state values the look-ups set.
enum RecoveryState : uint8_t {
    RecoveryNone = 0,
    RecoveryCompleted = 1, // already done by the chip
    RecoveryWithdrawn = 2,
    RecoverySense = 7,
    RecoveryWatched = 9,
    RecoveryReset = 10,
};

// stateFlags bit: an abort waits for the program's watch address.
constexpr uint16_t stateAbortWatched = 0x0010;

// The request's target queue, target record and adapter.
TargetHwRecord* targetOf(IoRequest const* r);
TargetQueue* queueOf(HwContext& hw, IoRequest const* r);

// Control-block resources and request queues.
void resetResources(Chip const& chip);
uint16_t allocateIndex(Chip const& chip, IoRequest* r); // indexNone when none is free
void releaseIndex(Chip const& chip, IoRequest* r);
void dispatch(Chip const& chip, IoRequest* r);
void afterRelease(Chip const& chip, IoRequest* r);
void commandDone(Chip const& chip, IoRequest* r);
void queueFinished(Chip const& chip, IoRequest* r);
void reportFinished(Chip const& chip);
void freezeTarget(TargetQueue& q, uint32_t bits);
void thawTarget(TargetQueue& q, uint32_t bits);
void restartTarget(Chip const& chip, IoRequest* r);
void restartQueue(Chip const& chip, uint32_t target);
void terminate(Chip const& chip, IoRequest* r, uint8_t reason);
void drainWaiting(Chip const& chip, uint8_t reason);
void drainTarget(Chip const& chip, uint32_t target, uint8_t reason);
void drainAllTargets(Chip const& chip, uint8_t reason);
void holdAll(HwContext& hw);
void thawAll(Chip const& chip, uint32_t bits);
void setHold(HwContext& hw, uint8_t bits);
void clearHold(HwContext& hw, uint8_t bits);
uint8_t queuesIdle(HwContext const& hw);
uint8_t targetIdle(HwContext const& hw, uint8_t target);
void startSpecialFunction(Chip const& chip, IoRequest* r);
void finishSpecial(Chip const& chip, IoRequest* r);
void adapterEvent(Chip const& chip, uint8_t event);
void targetRecovery(Chip const& chip, IoRequest* r, uint8_t step);
// The two gates of a command to a target whose settings are changing: the
// limit to use (0 when a gate holds the request back). On the command path a
// held request freezes its queue and the settings change sets its selector.
uint32_t applyCommandGates(Chip const& chip, IoRequest* r, uint32_t limit, bool commandPath);

// Control-block memory and the blocks the layer posts (record routines).
// The delivered count to register 6: the sequencer's signal that the chain grew.
void writeDeliveredCount(Chip const& chip);
void deliverRequest(Chip const& chip, IoRequest* r);
void setMessageControl(Chip const& chip, IoRequest* r);
void startSenseBlock(Chip const& chip, IoRequest* r);
void markFetched(Chip const& chip, IoRequest* r);
void setNextPointer(Chip const& chip, IoRequest* r, uint32_t bus);
void deliverResetBlock(Chip const& chip, IoRequest* r);
uint32_t residualCount(Chip const& chip, IoRequest* r);
uint8_t checkDataDone(Chip const& chip);

// Sequencer queue set-up, the completion queue and the look-ups.
void initSequencerQueues(Chip const& chip);
void refreshTransferSettings(Chip const& chip);
void readChipTransferSettings(Chip const& chip, uint8_t target, uint8_t out[4]);
// Takes the next new completion entry: its control-block index as the chip
// wrote it (requestAt checks it), false when no entry is new.
bool takeCompletion(HwContext& hw, uint16_t* index);
// The number of new entries from the current position.
uint32_t countCompletions(HwContext const& hw);
// The request a completion or the done list names: null for an index out of
// range or without a request (logged).
IoRequest* requestAt(HwContext const& hw, uint16_t index);
uint8_t findInCompletionQueue(Chip const& chip, IoRequest* r);
uint8_t findInChipDoneList(Chip const& chip, IoRequest* r);
uint8_t removeFromHostChain(Chip const& chip, IoRequest* r, uint8_t reason);
void finishAllRequests(Chip const& chip, uint8_t reason);
void deferAbortToWatch(Chip const& chip, IoRequest* r, uint8_t reason);
void settleState(Chip const& chip, IoRequest* r);
void takeStatusIu(Chip const& chip, IoRequest* r);
uint8_t drainStatusPhase(Chip const& chip);

// Built by the request start and completion (declared here for the queues):
// the delivery of a command holding an index, of a special function, and the
// completion of a request towards the module.
void startRequest(Chip const& chip, IoRequest* r);
void specialFunction(Chip const& chip, IoRequest* r);
void completeRequest(Chip const& chip, IoRequest* r);
void completeSpecial(Chip const& chip, IoRequest* r);
void retireRequest(Chip const& chip, IoRequest* r);
void notifyModule(Chip const& chip, uint8_t event);
// Record routines of the request start.
void setupControlBlockArea(Chip const& chip);
void takeDescriptor(Chip const& chip, IoRequest* r);
void returnDescriptor(Chip const& chip, IoRequest* r);
void adjustResidue(Chip const& chip, IoRequest* r, uint8_t count);
uint8_t transferLengthEven(Chip const& chip, IoRequest* r);
void writeRegisters154And155(Chip const& chip, uint8_t value);
void writeRegisters156And157(Chip const& chip, uint8_t value);

}
