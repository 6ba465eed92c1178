#pragma once

// The 1394 OHCI controller as the driver and the host's model of it both see it:
// register offsets of the 0x800-byte window, their bits, the context registers
// and the layout of a context program's descriptors, as the 1394 Open Host
// Controller Interface, Release 1.1 gives them (section 5: the
// control registers, 6: interrupts, 7: asynchronous transmit DMA).

#include <cstdint>

namespace Ohci {

constexpr uint32_t RegisterWindowBytes = 0x800;

// 1394 OHCI 1.1: the register map of the window.
enum Register : uint32_t {
    RegVersion = 0x000,
    RegGuidRom = 0x004,
    RegAtRetries = 0x008,
    RegCsrData = 0x00C,
    RegCsrCompareData = 0x010,
    RegCsrControl = 0x014,
    RegConfigRomHeader = 0x018,
    RegBusId = 0x01C,
    RegBusOptions = 0x020,
    RegGuidHi = 0x024,
    RegGuidLo = 0x028,
    RegConfigRomMap = 0x034,
    RegPostedWriteAddressLo = 0x038,
    RegPostedWriteAddressHi = 0x03C,
    RegVendorId = 0x040,
    RegHcControlSet = 0x050,
    RegHcControlClear = 0x054,
    RegSelfIdBuffer = 0x064,
    RegSelfIdCount = 0x068,
    RegIntEventSet = 0x080, // reads IntEvent
    RegIntEventClear = 0x084, // reads IntEvent AND IntMask
    RegIntMaskSet = 0x088, // reads IntMask
    RegIntMaskClear = 0x08C,
    RegLinkControlSet = 0x0E0, // reads LinkControl
    RegLinkControlClear = 0x0E4,
    RegNodeId = 0x0E8,
    RegPhyControl = 0x0EC,
    RegCycleTimer = 0x0F0,
    RegAsyncRequestFilterHiSet = 0x100,
    RegAsyncRequestFilterHiClear = 0x104,
    RegAsyncRequestFilterLoSet = 0x108,
    RegAsyncRequestFilterLoClear = 0x10C,
    RegPhysicalRequestFilterHiSet = 0x110,
    RegPhysicalRequestFilterHiClear = 0x114,
    RegPhysicalRequestFilterLoSet = 0x118,
    RegPhysicalRequestFilterLoClear = 0x11C,
    RegPhysicalUpperBound = 0x120,
};

// 1394 OHCI 1.1, 7.2: the AT DMA context registers; the AR contexts' alike.
// The four asynchronous contexts: each a block of registers at its base.
enum ContextBase : uint32_t {
    ContextAtRequest = 0x180,
    ContextAtResponse = 0x1A0,
    ContextArRequest = 0x1C0,
    ContextArResponse = 0x1E0,
};
enum ContextRegister : uint32_t {
    ContextControlSet = 0x0, // reads ContextControl
    ContextControlClear = 0x4,
    ContextCommandPtr = 0xC,
};

// 1394 OHCI 1.1: the Version register.
// Version: 1.10, with a GUID ROM flag in bit 24.
constexpr uint32_t VersionOhci11 = 0x00010010;
constexpr uint32_t VersionGuidRom = 1u << 24;

// ATRetries written at bring-up: most retries and the widest limits.
constexpr uint32_t AtRetriesMost = 0xFFFFFFFF;

// 1394 OHCI 1.1, 5.7: HCControl (set and clear).
enum : uint32_t {
    HcSoftReset = 1u << 16,
    HcLinkEnable = 1u << 17,
    HcPostedWriteEnable = 1u << 18,
    HcLinkPowerStatus = 1u << 19,
    HcProgramPhyEnable = 1u << 23,
    HcNoByteSwapData = 1u << 30,
    HcBibImageValid = 1u << 31,
};

// 1394 OHCI 1.1, 5.10: LinkControl (set and clear).
enum : uint32_t {
    LinkRcvSelfId = 1u << 9,
    LinkRcvPhyPacket = 1u << 10,
    LinkCycleTimerEnable = 1u << 20,
    LinkCycleMaster = 1u << 21,
};

// 1394 OHCI 1.1, 5.11: node identification and status.
// NodeID: node number in bits 5-0, bus number in bits 15-6.
enum : uint32_t {
    NodeNumberMask = 0x3F,
    NodeBusShift = 6,
    NodeBusMask = 0x3FF,
    NodeIdMask = 0xFFFF,
    NodeCablePowerStatus = 1u << 27,
    NodeRoot = 1u << 30,
    NodeIdValid = 1u << 31,
};

// 1394 OHCI 1.1, 5.12: PhyControl.
enum : uint32_t {
    PhyWrDataMask = 0xFF,
    PhyRegAddrShift = 8,
    PhyRegAddrMask = 0xF,
    PhyWrReg = 1u << 14,
    PhyRdReg = 1u << 15,
    PhyRdDataShift = 16,
    PhyRdDataMask = 0xFF,
    PhyRdAddrShift = 24,
    PhyRdDone = 1u << 31,
};

// 1394 OHCI 1.1: the self-ID receive registers.
// SelfIDCount: size in quadlets in bits 10-2, generation in bits 23-16.
enum : uint32_t {
    SelfIdSizeShift = 2,
    SelfIdSizeMask = 0x1FF,
    SelfIdGenerationShift = 16,
    SelfIdGenerationMask = 0xFF,
    SelfIdError = 1u << 31,
};
constexpr uint32_t SelfIdBufferBytes = 0x800;

// 1394 OHCI 1.1, 6.1 and 6.2: IntEvent and IntMask (set and clear).
enum : uint32_t {
    IntReqTxComplete = 1u << 0,
    IntRespTxComplete = 1u << 1,
    IntArrq = 1u << 2,
    IntArrs = 1u << 3,
    IntRqPkt = 1u << 4,
    IntRsPkt = 1u << 5,
    IntPostedWriteErr = 1u << 8,
    IntLockRespErr = 1u << 9,
    IntSelfIdComplete = 1u << 16,
    IntBusReset = 1u << 17,
    IntRegAccessFail = 1u << 18,
    IntPhy = 1u << 19,
    IntUnrecoverableError = 1u << 24,
    IntMasterEnable = 1u << 31,
};

// 1394 OHCI 1.1, 5.15: the Physical Upper Bound register.
// Physical requests are served below PhysicalUpperBound << 16 (48-bit offsets).
constexpr uint32_t PhysicalUpperBoundShift = 16;
constexpr uint32_t PhysicalUpperBoundDefault = 0x00010000;

// 1394 OHCI 1.1, 7.2.2: ContextControl (set and clear).
// ContextControl: run, wake, dead, active, the speed and event of the last packet.
enum : uint32_t {
    ContextEventMask = 0x1F,
    ContextSpeedShift = 5,
    ContextSpeedMask = 7,
    ContextActive = 1u << 10,
    ContextDead = 1u << 11,
    ContextWake = 1u << 12,
    ContextRun = 1u << 15,
};

// 1394 OHCI 1.1, 7.1: AT DMA context programs (7.1.1 to 7.1.4: the descriptors).
// A context program: 16-byte descriptors, 16-aligned. CommandPtr and a branch
// address carry the block's descriptor count Z in bits 3-0.
struct Descriptor {
    uint32_t control; // command, key, interrupt, branch, wait, reqCount
    uint32_t dataAddress;
    uint32_t branchAddress; // address OR Z
    uint32_t status; // xferStatus in bits 31-16, resCount or timeStamp in bits 15-0
};
static_assert(sizeof(Descriptor) == 16, "a descriptor is four quadlets");
constexpr uint32_t DescriptorBytes = 16;
constexpr uint32_t BranchZMask = 0xF;
constexpr uint32_t BranchAddressMask = ~BranchZMask;

enum : uint32_t {
    DescReqCountMask = 0xFFFF,
    DescWaitShift = 16,
    DescBranchShift = 18,
    DescInterruptShift = 20,
    DescKeyShift = 24,
    DescKeyMask = 7,
    DescStatusUpdate = 1u << 27,
    DescCommandShift = 28,
    DescCommandMask = 0xF,
};
enum DescriptorCommand : uint32_t {
    CommandOutputMore = 0,
    CommandOutputLast = 1,
    CommandInputMore = 2,
    CommandInputLast = 3,
};
enum DescriptorKey : uint32_t {
    KeyStandard = 0,
    KeyImmediate = 2,
};
constexpr uint32_t DescBranchAlways = 3u << DescBranchShift;
constexpr uint32_t DescInterruptAlways = 3u << DescInterruptShift;

// 1394 OHCI 1.1, 7.1.5: AT DMA descriptor usage (Command.xferStatus, Command.timeStamp).
// The status quadlet: the context's ContextControl bits 15-0 in bits 31-16 (the
// event code in bits 20-16), resCount or the timeStamp in bits 15-0.
enum : uint32_t {
    StatusXferShift = 16,
    StatusEventShift = 16,
    StatusEventMask = 0x1F,
    StatusCountMask = 0xFFFF,
    TimeStampSecondsShift = 13,
    TimeStampSecondsMask = 7,
};
// 1394 OHCI 1.1, 5.13: the Isochronous Cycle Timer register.
// IsochronousCycleTimer: seconds count in bits 31-25.
constexpr uint32_t CycleTimerSecondsShift = 25;

// The descriptors the driver's programs use.
constexpr uint32_t InputMoreBranch = (CommandInputMore << DescCommandShift) | DescStatusUpdate | DescBranchAlways;
constexpr uint32_t OutputLastImmediate = (CommandOutputLast << DescCommandShift) | (KeyImmediate << DescKeyShift)
    | DescInterruptAlways | DescBranchAlways;
constexpr uint32_t OutputMoreImmediate = (CommandOutputMore << DescCommandShift) | (KeyImmediate << DescKeyShift);
constexpr uint32_t OutputLast = (CommandOutputLast << DescCommandShift) | DescInterruptAlways | DescBranchAlways;
static_assert(InputMoreBranch == 0x280C0000, "INPUT_MORE with status update and branch");
static_assert(OutputLastImmediate == 0x123C0000, "OUTPUT_LAST_Immediate");
static_assert(OutputMoreImmediate == 0x02000000, "OUTPUT_MORE_Immediate");
static_assert(OutputLast == 0x103C0000, "OUTPUT_LAST");

// An immediate descriptor takes the size of two descriptors: its header bytes
// follow in the next 16 bytes.
constexpr uint32_t ImmediateBlockDescriptors = 2;
constexpr uint32_t ImmediateHeaderMaxBytes = 16;

} // namespace Ohci
