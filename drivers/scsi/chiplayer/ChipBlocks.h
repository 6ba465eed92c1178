#pragma once

// What the chip layers of the 78xx and U160 programs share: the records every
// layer keeps in the module's memory (memory requirements, register access,
// the present and reported unit maps, the supported-id table), the request
// kinds, completion classes and codes, the IoBlock function codes and status
// values, and the translation from a finished request to its IoBlock status.

#include "drivers/scsi/osm/ChipInterface.h"

#include <cstddef>
#include <cstdint>

namespace ChipLayer {

constexpr uint32_t targetsMax = 16;
constexpr uint32_t unitsMax = 64;

// The end of a request list, and an empty list head.
template <class T> inline T* listEnd()
{
    return reinterpret_cast<T*>(~uintptr_t(0));
}

// One memory category the layer asks the module for (memoryNeeded, setMemory).
enum MemoryKind : uint8_t { MemoryHeap = 0, MemoryDma = 1 };
struct MemoryRequirement {
    uint8_t kind;
    uint8_t alignMask;
    uint8_t isCommandBlocks;
    uint8_t elementSize;
    uint16_t size;
    uint16_t minimumSize;
    uint32_t hostAddress;
};
static_assert(sizeof(MemoryRequirement) == 12);
static_assert(offsetof(MemoryRequirement, size) == 4 && offsetof(MemoryRequirement, hostAddress) == 8);

// What a category of size 0 answers, so that the module's loop goes on.
constexpr uint32_t emptyCategoryBytes = 4;

// Raises each size and minimum size of `into` to the larger of both tables.
void mergeRequirements(MemoryRequirement* into, MemoryRequirement const* other, uint32_t count);

// memoryNeeded's answer for one table category.
uint32_t answerRequirement(MemoryRequirement const& r, uint32_t* kind, uint32_t* second, uint32_t* third,
                           uint32_t* fourth);
// memoryNeeded's answer for a fixed category of `bytes`.
uint32_t answerFixed(uint8_t kind, uint32_t bytes, uint32_t* outKind, uint32_t* second, uint32_t* third,
                     uint32_t* fourth);
constexpr uint32_t fixedAlignMask = 7;

// The chip's registers as the layer reaches them: the handle MapIOHandle filled
// and the module's byte accessors and flush hook.
using Read8Fn = uint8_t (*)(IoHandle handle, uint32_t reg);
using Write8Fn = void (*)(IoHandle handle, uint32_t reg, uint8_t value);
using FlushFn = void (*)(IoHandle handle, uint32_t start, uint32_t length);
constexpr uint32_t flushLength = 0x100;

struct RegisterAccess {
    IoHandle handle;
    Read8Fn read8;
    Write8Fn write8;
    FlushFn flush;

    uint8_t read(uint32_t reg) const { return read8(handle, reg); }
    void write(uint32_t reg, uint8_t value) const { write8(handle, reg, value); }
    void flushWrites() const
    {
        if (flush)
            flush(handle, 0, flushLength);
    }
};
static_assert(sizeof(RegisterAccess) == 36);

// One bit per (target, unit): bit target * 64 + unit.
struct UnitMap {
    uint32_t word[targetsMax * unitsMax / 32];

    bool test(uint32_t target, uint32_t unit) const { return word[target * 2 + unit / 32] >> (unit % 32) & 1; }
    void set(uint32_t target, uint32_t unit) { word[target * 2 + unit / 32] |= 1u << (unit % 32); }
    void clear(uint32_t target, uint32_t unit) { word[target * 2 + unit / 32] &= ~(1u << (unit % 32)); }
    void clearAll()
    {
        for (uint32_t& w : word)
            w = 0;
    }
};
static_assert(sizeof(UnitMap) == 128);

// Supported-id table of slot 1: an entry with id 0 ends it.
struct SupportedId {
    uint32_t id; // device << 16 | vendor
    uint32_t mask;
};
uint32_t answerSupportedId(SupportedId const* table, uint32_t count, uint32_t index, uint32_t* busType, uint32_t* mask);
// Masks of a supported id: one id, or the family of ids that differ in bits
// 24 to 26.
constexpr uint32_t idExact = 0xFFFFFFFF;
constexpr uint32_t idFamily = 0xF8FFFFFF;

// A few boards serve only with one of the allowed subsystem ids: false for
// such a board with another subsystem.
bool subsystemAccepted(uint32_t id, uint8_t revision, uint32_t subsystem);

// MapIOHandle's attribute word for the chip's register range.
constexpr uint32_t mapAttributes = 2;

// Copies the first `bytes` of a layer's constant table (at most tableBytes).
void copyEntryTable(ChipEntryTable* buffer, uint32_t bytes, ChipEntryTable const& table, uint32_t tableBytes);

// Little-endian stores into a command block.
inline void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i, v >>= 8)
        p[i] = uint8_t(v);
}
inline void put24(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 3; ++i, v >>= 8)
        p[i] = uint8_t(v);
}

// What every command-block builder takes from an IoBlock: the CDB, written
// into `cdbField` when it fits `cdbInline` bytes, else copied to the start of
// the request area with that copy's bus address in `cdbField`; and the first
// data element.
struct CommandParts {
    uint8_t cdbLength;
    bool data; // a data phase
    bool more; // elements follow the first
    uint32_t listBus; // the data list's bus address
    uint32_t firstAddress;
    uint32_t firstLength;
};
using AddBusOffsetFn = void (*)(uint32_t* busAddress, uint32_t offset);
CommandParts commandParts(IoBlockView const& io, uint8_t* requestArea, uint8_t* cdbField, uint32_t cdbInline,
                          AddBusOffsetFn addBusOffset);

// IoBlock function codes the layers accept.
enum Function : uint32_t {
    FnCommand = 0,
    FnAbort = 1,
    FnAbortTarget = 2,
    FnUnsupported = 3,
    FnReset = 4,
    FnAdapterCheck = 5,
    FnRescan = 6,
    FnNothing = 7,
    FnIdleQuery = 8,
    FnIdleQuery2 = 9,
    FnAbort2 = 10,
    FnReleaseQueue = 11,
    FnScanOne = 19,
};

// queryIdle's answers (entry 21).
enum IdleAnswer : uint32_t { AnswerIdle = 1, AnswerBusy = 2 };

// IoBlock status values the layers write.
enum Status : uint32_t {
    StGood = 0x01,
    StCheckSense = 0x02,
    StCheck = 0x03,
    StSenseFailed = 0x05,
    StNotDefined = 0x10,
    StNotSupported = 0x11,
    StBadHandle = 0x12,
    StBusy = 0x14,
    StSelectionTimeout = 0x20,
    StBusFree = 0x22,
    StError72 = 0x23,
    StResidual = 0x24,
    StBusyStatus = 0x30,
    StQueueFull = 0x31,
    StConflict = 0x32,
    StTargetAbort = 0x40,
    StBusReset = 0x41,
    StTerminated42 = 0x42,
    StBusResetSeen = 0x43,
    StDeviceReset = 0x45,
    StAbortNotFound = 0x48,
    StAbortCaught = 0x49,
    StAbortFinished = 0x4A,
    StRecovery = 0x50,
    StOtherStatus = 0x60,
};

// Request kinds (RequestBlock kind).
enum Kind : uint8_t {
    KindCommand = 0,
    KindAbort = 1,
    KindBusReset = 2,
    KindDeviceReset = 3,
    KindNoOp = 4,
    KindRescan = 6,
    KindAbortTarget = 7,
    KindReleaseQueue = 9,
};

// Completion classes and codes.
enum Class : uint8_t { ClassNone = 0, ClassGood = 1, ClassTerminated = 2, ClassCondition = 3 };
enum Code : uint8_t {
    CodeNone = 0,
    CodeAbort = 4,
    Code5 = 5,
    CodeBusReset = 6,
    CodeResetSeen = 7,
    CodeDeviceReset = 8,
    CodeErrorEvent = 9, // ended by the chip's error event (U160)
    CodeSelectionTimeout = 17,
    CodeResidual = 18,
    CodeBusFree = 19,
    CodeRecovery = 20,
    CodeSenseFailed = 27,
    CodeRecovery32 = 32,
    CodeAbortNotFound = 36,
    CodeAbortCaught = 37,
    CodeAbortFinished = 38,
    CodeError72 = 72,
};

// SCSI status bytes.
enum ScsiStatus : uint8_t {
    ScsiGood = 0x00,
    ScsiCheckCondition = 0x02,
    ScsiConditionMet = 0x04,
    ScsiBusy = 0x08,
    ScsiIntermediate = 0x10,
    ScsiIntermediateMet = 0x14,
    ScsiConflict = 0x18,
    ScsiQueueFull = 0x28,
};
constexpr bool goodScsiStatus(uint8_t s)
{
    return s == ScsiGood || s == ScsiConditionMet || s == ScsiIntermediate || s == ScsiIntermediateMet;
}

// RequestBlock flags.
enum RequestFlag : uint16_t {
    ReqCleared = 0x01,
    ReqTagged = 0x02,
    ReqNoDisconnect = 0x04,
    ReqSense = 0x08,
    ReqHoldOnError = 0x10,
};

// Hold bits of a target queue.
enum Hold : uint32_t {
    HoldQueueFull = 0x01,
    HoldDeviceReset = 0x02,
    HoldCheck = 0x04,
    HoldAdapter = 0x08,
    HoldTargetAbort = 0x10,
    HoldPriority = 0x20,
    HoldRecall = 0x40, // the target's queued requests were taken back from the chip
};

constexpr uint8_t noSlot = 0xFF;

// SCSI messages and extended-message codes.
enum ScsiMessage : uint8_t {
    MessageExtended = 0x01,
    MessageRestorePointers = 0x03,
    MessageInitiatorError = 0x05,
    MessageAbort = 0x06,
    MessageReject = 0x07,
    MessageNoOperation = 0x08,
    MessageParityError = 0x09,
    MessageDeviceReset = 0x0C,
    MessageAbortTag = 0x0D,
    MessageIgnoreWideResidue = 0x23,
};
enum ExtendedMessage : uint8_t { ExtModifyPointer = 0x00, ExtSdtr = 0x01, ExtWdtr = 0x03 };
constexpr uint8_t wdtrLength = 2;
constexpr uint8_t sdtrLength = 3;

// The queue-tag message of each IoBlock tag type below untagged.
constexpr uint8_t tagMessageByType[3] = { 0x60, 0x62, 0x61 };

// What a finished request tells its IoBlock.
struct Outcome {
    uint8_t completionClass;
    uint8_t completionCode;
    uint8_t scsiStatus;
    bool senseAsked; // IoBlock flags bit 0
    uint32_t senseLength; // as the IoBlock gave it
    uint8_t senseReceived;
    uint32_t residual;
};
struct StatusWords {
    bool setStatus;
    uint32_t status;
    bool setResidual;
    uint32_t residual;
    bool setSenseCount;
    uint32_t senseCount;
};
// The status table; a combination it does not list leaves every word alone.
StatusWords translateOutcome(Outcome const& o);

// The drives the adapter's BIOS offers: its settings flags, the first drive
// number and, per drive, the target it reaches.
struct BiosDrive {
    uint32_t target;
    uint32_t value;
};
constexpr uint32_t biosDrivesMax = 8;
constexpr uint32_t biosDriveMap = 0x01; // the settings flags: a drive map is present
constexpr uint32_t biosByte12Bit6 = 0x02;
constexpr uint32_t biosByte13Bit0 = 0x04;
constexpr uint32_t noBiosDrive = 0xFFFF;

// The BIOS drive number of a target, or noBiosDrive.
template <class Adapter> uint32_t biosDriveOf(Adapter const& a, uint32_t target)
{
    if (!(a.biosFlags & biosDriveMap))
        return noBiosDrive;
    for (uint32_t i = 0; i < a.driveCount && i < biosDrivesMax; ++i)
        if (a.driveMap[i].target == target)
            return a.firstBiosDrive + i;
    return noBiosDrive;
}

// Profile values both layers show: four codes as percentages (13, 50, 75,
// 100), a queue depth as a two-bit code (256 >> code), and the rate shown
// while a negotiation is due.
constexpr uint32_t profilePercents[4] = { 13, 50, 75, 100 };
constexpr uint32_t profileQueueDepthMax = 256;
constexpr uint32_t profileRateUndefined = 0xFFFF;
constexpr uint8_t percentCode(uint32_t percent)
{
    return percent < 32 ? 0 : percent < 63 ? 1 : percent < 88 ? 2 : 3;
}
constexpr uint8_t queueDepthCode(uint32_t depth)
{
    return depth > 192 ? 0 : depth > 96 ? 1 : depth > 48 ? 2 : 3;
}

}
