#pragma once

// The contract between the SCSI driver module and a chip layer: the entry
// points a chip layer hands over, the callbacks it receives, the records both
// read, and the few sizes and offsets that differ between the three programs.
// A chip layer includes this header and nothing else of the module.
//
// Every entry and callback is a plain function with stack arguments; handles,
// addresses and sizes are 32-bit words (the system is 32-bit throughout).

#include "platform/ospci/PCIHeader.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/Ref.h"

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "the chip-layer contract passes addresses as 32-bit words");

// A handle is the address of a control block the chip layer built in memory
// the module gave it.
using ChipHandle = uint32_t;

// The u32 every control block begins with.
enum class BlockKind : uint32_t {
    Initialization = 0,
    Adapter = 1,
    Target = 2,
};

// Words of a target block the module reads itself: they name the disk.
enum TargetBlockWord : uint32_t {
    TargetIdWord = 2,
    TargetLunWord = 3,
};

// Bus type of a supported id (entry 1).
enum : uint32_t { BusTypePci = 0 };

// Memory kinds of entry 8; any kind but DmaMemory is ordinary heap memory.
enum : uint32_t { DmaMemory = 1 };

// IoBlock function codes the module issues.
enum IoFunction : uint32_t {
    FunctionScsiCommand = 0,
    FunctionAdapterCheck = 5,
    FunctionBusScan = 6,
};

// IoBlock status values the module interprets; any other is a failure.
enum IoStatus : uint32_t {
    StatusGood = 1,
    StatusGoodResidual = 0x24,
};

inline bool ioSucceeded(uint32_t status)
{
    return status == StatusGood || status == StatusGoodResidual;
}

// IoBlock option bits. The module sets the first three for every request
// after bring-up.
enum IoOption : uint32_t {
    OptionAutoSense = 0x01,
    OptionModule1 = 0x02,
    OptionModule2 = 0x04,
    OptionToChip = 0x20,
};

enum TagType : uint32_t {
    TagSimple = 0,
    TagOrdered = 1,
    TagHeadOfQueue = 2,
    TagUntagged = 3,
};

// Event types of OsmEvent. The module acts on bus reset, rescan, adapter
// recovered and the two host-side errors; it ignores the others.
enum OsmEventType : uint32_t {
    OsmEventNone = 0,
    OsmEventBusReset = 1,
    OsmEventBusRescan = 2,
    OsmEventAdapterRecovered = 3,
    OsmEventHold = 4,
    OsmEventRelease = 5, // also the end of a scan that asked for it
    OsmEventBusHung = 8,
    // A host-side error: the layer has ended its requests and keeps its
    // sequencer paused until an adapter check.
    OsmEventHostSideError = 10,
    OsmEventHostSideDmaError = 11,
    OsmEventBusStuck = 13,
};

// Sense bytes above this count are not asked for.
constexpr uint32_t senseLengthMax = 255;

// Longest command block.
constexpr uint32_t commandLengthMax = 16;

// Data list: 8-byte elements; bit 31 of the byte count marks the last one.
struct DataListElement {
    uint32_t busAddress;
    uint32_t byteCount;
};
static_assert(sizeof(DataListElement) == 8);
constexpr uint32_t dataListLast = 0x80000000u;
// A first element whose count is exactly this: the command has no data phase.
constexpr uint32_t dataListNone = dataListLast;
constexpr uint32_t dataListCountMask = 0x7FFFFFFFu;
// The module's elements cover at most this many bytes each.
constexpr uint32_t dataListElementBytes = 0x10000;

// Records whose words belong to the chip layer: the module only allocates
// them by the program's size and passes their addresses.
struct ChipConfig;
struct AdapterProfile;

// The I/O block: its layout differs per program (IoBlockLayout); reach its
// fields through IoBlockView.
struct IoBlock;

// What the module passes to entry 6; the chip layer hands its address back to
// the callbacks and never looks inside.
struct OsmAdapterContext {
    uint32_t pciId = 0;
    Ref<PCISpace> space;
    Ref<PCIHeader> header;
};

// Entry 6's location argument, by value.
struct PciLocation {
    uint32_t zero;
    uint32_t bus;
    uint32_t device;
    uint32_t function;
};
static_assert(sizeof(PciLocation) == 16);

// A mapped register range; every register callback takes it by value.
struct IoHandle {
    PCISpace* space; // MapIOHandle raised its reference count by one
    uint32_t rangeIndex;
    uint32_t base; // port number or physical address, with the offset given
    uint32_t length; // register indices at or past it are not accessed
    uint32_t virtualAddress;
    uint32_t attributes;
};
static_assert(sizeof(IoHandle) == 24);

// Routine the chip layer calls with the IoBlock's address when it is done.
using IoCompletion = uint32_t (*)(IoBlock* block);

// The callbacks the module gives the chip layer (entry 7).
struct OsmCallbacks {
    uint32_t unused;
    uint32_t (*MapIOHandle)(OsmAdapterContext* context, uint32_t rangeIndex, uint32_t offset, uint32_t length,
                            uint32_t ignored, uint32_t attributes, IoHandle* out);
    uint32_t (*UnmapIOHandle)(OsmAdapterContext* context, IoHandle handle);
    void (*OsmEvent)(OsmAdapterContext* context, uint32_t eventType, uint32_t ignored);
    uint32_t (*GetBusAddress)(OsmAdapterContext* context, uint32_t ignored, void* virtualAddress);
    void (*AddBusOffset)(uint32_t* busAddress, uint32_t offset);
    uint32_t (*SettingsSizeHook)(OsmAdapterContext* context);
    uint32_t (*WriteSettingsHook)(OsmAdapterContext* context, ...);
    uint32_t (*ReadSettingsHook)(OsmAdapterContext* context, ...);
    uint8_t (*Read8)(IoHandle handle, uint32_t reg);
    uint16_t (*Read16)(IoHandle handle, uint32_t reg);
    uint32_t (*Read32)(IoHandle handle, uint32_t reg);
    void (*Readsting8)(IoHandle handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride);
    void (*Readsting16)(IoHandle handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride);
    void (*Readsting32)(IoHandle handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride);
    void (*Write8)(IoHandle handle, uint32_t reg, uint8_t value);
    void (*Write16)(IoHandle handle, uint32_t reg, uint16_t value);
    void (*Write32)(IoHandle handle, uint32_t reg, uint32_t value);
    void (*Writesting8)(IoHandle handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride);
    void (*Writesting16)(IoHandle handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride);
    void (*Writesting32)(IoHandle handle, uint32_t reg, void* buffer, uint32_t count, uint32_t stride);
    void (*RegisterWindowHook)(IoHandle handle, uint32_t start, uint32_t length);
    uint32_t (*RegisterWatchdog)();
    uint32_t (*SaveInterruptState)();
    void (*SetInterruptState)(uint32_t state);
    uint32_t (*PciRead32)(OsmAdapterContext* context, uint32_t offset);
    uint16_t (*PciRead16)(OsmAdapterContext* context, uint32_t offset);
    uint8_t (*PciRead8)(OsmAdapterContext* context, uint32_t offset);
    void (*PciWrite32)(OsmAdapterContext* context, uint32_t offset, uint32_t value);
    void (*PciWrite16)(OsmAdapterContext* context, uint32_t offset, uint16_t value);
    void (*PciWrite8)(OsmAdapterContext* context, uint32_t offset, uint8_t value);
    // Missing from the shorter table (OsmCallbacks bytes of the program).
    void (*DelayMicroseconds)(OsmAdapterContext* context, uint32_t microseconds);
};
static_assert(sizeof(OsmCallbacks) == 128);
static_assert(offsetof(OsmCallbacks, Read8) == 36);
static_assert(offsetof(OsmCallbacks, RegisterWindowHook) == 84);
static_assert(offsetof(OsmCallbacks, PciRead32) == 100);
static_assert(offsetof(OsmCallbacks, DelayMicroseconds) == 124);

// Entry numbers: entry k lies at byte 4k of the table.
enum class ChipEntry : uint32_t {
    NextSupportedId = 1,
    CreateInitBlock = 2,
    GetConfig = 3,
    SetConfig = 4,
    AdapterBlockSize = 5,
    CreateAdapterBlock = 6,
    SetOsmCallbacks = 7,
    MemoryNeeded = 8,
    SetMemory = 9,
    VerifyAdapter = 10,
    InitAdapter = 11,
    TargetBlockSize = 12,
    CheckTarget = 13,
    CreateTargetBlock = 14,
    CloseAdapter = 15,
    EnableIrq = 16,
    PollInterrupt = 17,
    IrqPending = 18,
    HandleIrq = 19,
    QueueIob = 20,
    AdapterIdle = 21,
    ValidateTarget = 22,
    RemoveTarget = 23,
    SaveRegisters = 24,
    RestoreRegisters = 25,
    GetAdapterProfile = 26,
    GetAdapterProfileMask = 27,
    SetAdapterProfile = 28,
    GetTargetProfile = 29,
    GetTargetProfileMask = 30,
    SetTargetProfile = 31,
    SettingsSize = 32,
    ReadSettingsRaw = 33,
    WriteSettings = 34,
    ReadSettings = 35,
    UnsupportedFirst = 36,
    UnsupportedLast = 41,
};

constexpr uint32_t entryOffset(ChipEntry entry)
{
    return static_cast<uint32_t>(entry) * 4;
}

// An entry the module never calls.
using UnusedEntry = uint32_t (*)();

// The chip layer's entry points, as it copies them into the module's buffer.
// The shorter table of a program ends after its last entry.
struct ChipEntryTable {
    uint32_t version;
    uint32_t (*nextSupportedId)(uint32_t index, uint32_t* busType, uint32_t* idMask);
    ChipHandle (*createInitBlock)(void* memory);
    uint32_t (*getConfig)(ChipHandle init, ChipConfig* out, uint32_t pciId);
    uint32_t (*setConfig)(ChipHandle init, ChipConfig* in, uint32_t pciId);
    uint32_t (*adapterBlockSize)(ChipHandle init, uint32_t pciId);
    ChipHandle (*createAdapterBlock)(ChipHandle init, void* memory, OsmAdapterContext* context, PciLocation location,
                                     uint32_t pciId);
    uint32_t (*setOsmCallbacks)(ChipHandle adapter, OsmCallbacks* table, uint32_t bytes);
    uint32_t (*memoryNeeded)(ChipHandle init, ChipHandle adapter, uint32_t pciId, uint32_t category, uint32_t* kind,
                             uint32_t* secondSize, uint32_t* recordSize, uint32_t* alignmentMask);
    uint32_t (*setMemory)(ChipHandle adapter, uint32_t category, uint32_t kind, void* address, uint32_t bytes);
    uint32_t (*verifyAdapter)(ChipHandle adapter);
    uint32_t (*initAdapter)(ChipHandle adapter);
    uint32_t (*targetBlockSize)(ChipHandle adapter);
    uint32_t (*checkTarget)(ChipHandle adapter, uint32_t targetsSoFar);
    ChipHandle (*createTargetBlock)(ChipHandle adapter, uint32_t targetsSoFar, void* memory);
    uint32_t (*closeAdapter)(ChipHandle adapter);
    uint32_t (*enableIrq)(ChipHandle adapter);
    uint32_t (*pollInterrupt)(ChipHandle adapter);
    uint32_t (*irqPending)(ChipHandle adapter);
    uint32_t (*handleIrq)(ChipHandle adapter);
    uint32_t (*queueIob)(IoBlock* block);
    UnusedEntry adapterIdle;
    uint32_t (*validateTarget)(ChipHandle target);
    UnusedEntry removeTarget;
    UnusedEntry saveRegisters;
    UnusedEntry restoreRegisters;
    uint32_t (*getAdapterProfile)(ChipHandle adapter, AdapterProfile* out);
    UnusedEntry getAdapterProfileMask;
    UnusedEntry setAdapterProfile;
    UnusedEntry getTargetProfile;
    UnusedEntry getTargetProfileMask;
    UnusedEntry setTargetProfile;
    UnusedEntry settingsSize;
    UnusedEntry readSettingsRaw;
    UnusedEntry writeSettings;
    UnusedEntry readSettings;
    UnusedEntry unsupportedEntry[6];
};
static_assert(sizeof(ChipEntryTable) == 168);
static_assert(offsetof(ChipEntryTable, nextSupportedId) == entryOffset(ChipEntry::NextSupportedId));
static_assert(offsetof(ChipEntryTable, queueIob) == entryOffset(ChipEntry::QueueIob));
static_assert(offsetof(ChipEntryTable, validateTarget) == entryOffset(ChipEntry::ValidateTarget));
static_assert(offsetof(ChipEntryTable, getAdapterProfile) == entryOffset(ChipEntry::GetAdapterProfile));
static_assert(offsetof(ChipEntryTable, readSettings) == entryOffset(ChipEntry::ReadSettings));
static_assert(offsetof(ChipEntryTable, unsupportedEntry) == entryOffset(ChipEntry::UnsupportedFirst));

// The chip layer's one exported function: copies its table into the module's
// zero-filled buffer of the given size.
using FillEntryTable = void (*)(ChipEntryTable* buffer, uint32_t bytes);

// The module's own request record: 13 words, copied into the IoBlock before
// queuing and back after completion.
struct ScsiRequest {
    uint32_t function;
    uint32_t handle;
    uint32_t status;
    uint32_t commandAddress;
    uint32_t commandLength;
    uint32_t dataListBus;
    uint32_t dataListLength;
    uint32_t dataListVirtual;
    uint32_t senseBuffer;
    uint32_t senseLength;
    uint32_t residual;
    uint32_t senseReceived;
    uint32_t tagType;
};
static_assert(sizeof(ScsiRequest) == 52);
constexpr uint32_t scsiRequestWords = 13;

// IoBlock fields, in the order of the block.
enum class IoField : uint8_t {
    ChipAreaBus,
    ChipAreaLength,
    ChipArea,
    Function,
    Priority,
    Options,
    TargetOptions,
    OtherBlock,
    Handle,
    Status,
    Completion,
    CommandAddress,
    CommandLength,
    DataListBus,
    DataListLength,
    DataListVirtual,
    SenseBuffer,
    SenseLength,
    Residual,
    SenseReceived,
    TagType,
};
constexpr uint32_t ioFieldCount = 21;

// The IoBlock field of each ScsiRequest word, word 0 first.
constexpr IoField requestWordField[scsiRequestWords] = {
    IoField::Function,      IoField::Handle,      IoField::Status,         IoField::CommandAddress,
    IoField::CommandLength, IoField::DataListBus, IoField::DataListLength, IoField::DataListVirtual,
    IoField::SenseBuffer,   IoField::SenseLength, IoField::Residual,       IoField::SenseReceived,
    IoField::TagType,
};

// Where each field lies in a program's byte-packed IoBlock; every field is a
// u32 except the options, which are optionsWidth bytes wide.
struct IoBlockLayout {
    uint32_t size;
    uint8_t optionsWidth;
    uint8_t offset[ioFieldCount];
};

// Every size and offset of this contract that differs between the programs.
struct ChipProgramLayout {
    uint32_t entryTableVersion;
    uint32_t entryCount;
    uint32_t entryTableBytes;
    uint32_t initBlockBytes;
    uint32_t configBytes;
    uint32_t callbackBytes;
    uint32_t profileBytes;
    uint32_t profileChipAreaOffset; // the u32 the module reads of the profile
    bool pollsInterrupt; // entry 17 tested by the interrupt thread
    IoBlockLayout ioBlock;
};

// The wide layout (U320 and U160 programs).
constexpr IoBlockLayout ioBlockWide = {
    106,
    2,
    { 0, 4, 8, 12, 16, 20, 26, 34, 38, 42, 50, 54, 58, 66, 70, 74, 86, 90, 94, 98, 102 },
};
// The narrow layout (78xx program).
constexpr IoBlockLayout ioBlockNarrow = {
    96,
    4,
    { 0, 4, 8, 12, 16, 20, 28, 36, 40, 44, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92 },
};

constexpr ChipProgramLayout u320Layout = { 4, 41, 168, 512, 72, 128, 652, 152, true, ioBlockWide };
constexpr ChipProgramLayout u160Layout = { 4, 41, 168, 1000, 72, 128, 550, 136, true, ioBlockWide };
constexpr ChipProgramLayout chip78xxLayout = { 3, 35, 144, 384, 48, 124, 324, 132, false, ioBlockNarrow };

// Reads and writes the fields of one IoBlock in its program's layout
// (little-endian, unaligned).
class IoBlockView {
public:
    IoBlockView(IoBlock* block, IoBlockLayout const& layout)
        : m_bytes(reinterpret_cast<uint8_t*>(block))
        , m_layout(&layout)
    {
    }

    IoBlock* block() const { return reinterpret_cast<IoBlock*>(m_bytes); }
    IoBlockLayout const& layout() const { return *m_layout; }

    uint32_t width(IoField field) const { return field == IoField::Options ? m_layout->optionsWidth : 4; }

    uint32_t get(IoField field) const
    {
        uint8_t const* p = m_bytes + m_layout->offset[static_cast<uint32_t>(field)];
        uint32_t value = 0;
        for (uint32_t i = width(field); i > 0; --i)
            value = value << 8 | p[i - 1];
        return value;
    }

    void set(IoField field, uint32_t value)
    {
        uint8_t* p = m_bytes + m_layout->offset[static_cast<uint32_t>(field)];
        for (uint32_t i = 0; i < width(field); ++i, value >>= 8)
            p[i] = static_cast<uint8_t>(value);
    }

private:
    uint8_t* m_bytes;
    IoBlockLayout const* m_layout;
};
