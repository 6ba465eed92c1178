#pragma once

// IEEE 1394 as an OHCI controller hands it over: asynchronous packet headers in
// the controller's transmit and receive formats, transaction, response, ack and
// event codes, speeds, self-ID packets, PHY registers and PHY packets, the
// configuration ROM's keys and addresses, and the CRC-16 of its blocks.

#include <cstdint>

namespace Ieee1394 {

// IEEE 1394-1995: the transaction codes (tcode).
// Transaction codes: bits 7-4 of a packet's first quadlet.
enum Tcode : uint32_t {
    TcodeWriteQuadletRequest = 0x0,
    TcodeWriteBlockRequest = 0x1,
    TcodeWriteResponse = 0x2,
    TcodeReadQuadletRequest = 0x4,
    TcodeReadBlockRequest = 0x5,
    TcodeReadQuadletResponse = 0x6,
    TcodeReadBlockResponse = 0x7,
    TcodeCycleStart = 0x8,
    TcodeLockRequest = 0x9,
    TcodeStreamData = 0xA,
    TcodeLockResponse = 0xB,
    TcodePhyPacket = 0xE, // also the controller's bus-reset marker in a receive buffer
};

// IEEE 1394-1995: the response codes (rcode).
// Response codes: bits 15-12 of a response's second quadlet.
enum Rcode : uint32_t {
    RcodeComplete = 0x0,
    RcodeConflictError = 0x4,
    RcodeDataError = 0x5,
    RcodeTypeError = 0x6,
    RcodeAddressError = 0x7,
};

// 1394 OHCI 1.1: the packet event codes (ack_ and evt_).
// Completion codes of a sent packet (ack_ from the receiver, evt_ from the
// controller), as the event code of a descriptor's status or a packet's trailer.
enum EventCode : uint32_t {
    EvtNoStatus = 0x00,
    EvtLongPacket = 0x02,
    EvtMissingAck = 0x03,
    EvtUnderrun = 0x04,
    EvtOverrun = 0x05,
    EvtDescriptorRead = 0x06,
    EvtDataRead = 0x07,
    EvtDataWrite = 0x08,
    EvtBusReset = 0x09,
    EvtTimeout = 0x0A,
    EvtTcodeError = 0x0B,
    EvtUnknown = 0x0E,
    EvtFlushed = 0x0F,
    AckComplete = 0x11,
    AckPending = 0x12,
    AckBusyX = 0x14,
    AckBusyA = 0x15,
    AckBusyB = 0x16,
    AckTardy = 0x1B,
    AckDataError = 0x1D,
    AckTypeError = 0x1E,
};

// IEEE 1394-1995 and 1394a: the speed codes.
enum Speed : uint32_t {
    SpeedS100 = 0,
    SpeedS200 = 1,
    SpeedS400 = 2,
    SpeedBeta = 3, // a self-ID's fastest code; the driver treats it as S400
};

// Retry code retry_X in bits 9-8 of the first quadlet.
constexpr uint32_t RetryX = 1;

// 1394 OHCI 1.1, 7.8: AT data formats; the AR data formats alike.
// Quadlet 0 of a packet, transmit form (what the driver hands an AT context):
// speed in bits 18-16, tLabel 15-10, retry code 9-8, tcode 7-4, priority 3-0.
// Receive form (what an AR context stores): destination id in bits 31-16 in
// place of the speed.
enum : uint32_t {
    HeaderPriorityMask = 0xF,
    HeaderTcodeShift = 4,
    HeaderTcodeMask = 0xF,
    HeaderRetryShift = 8,
    HeaderRetryMask = 3,
    HeaderLabelShift = 10,
    HeaderLabelMask = 0x3F,
    HeaderSpeedShift = 16,
    HeaderSpeedMask = 7,
    HeaderDestinationShift = 16,
};
// Quadlet 1: the destination id (transmit) or source id (receive) in bits 31-16,
// the offset's upper 16 bits in bits 15-0, or a response's rcode in bits 15-12.
enum : uint32_t {
    HeaderNodeIdShift = 16,
    HeaderOffsetHighMask = 0xFFFF,
    HeaderRcodeShift = 12,
    HeaderRcodeMask = 0xF,
};
// Quadlet 2: the offset's lower 32 bits. Quadlet 3: a quadlet's data, or the
// data length in bits 31-16 and the extended tcode in bits 15-0.
enum : uint32_t {
    HeaderDataLengthShift = 16,
    HeaderDataLengthMask = 0xFFFF,
    HeaderExtendedTcodeMask = 0xFFFF,
};
constexpr uint32_t LabelCount = 64;
constexpr uint32_t QuadletBytes = 4;
// Header bytes of the packet forms in an AT program and in an AR buffer: a
// packet in an AR buffer is its header, its data up to a whole quadlet and one
// trailer quadlet.
constexpr uint32_t HeaderBytesShort = 12;
constexpr uint32_t HeaderBytesLong = 16;
constexpr uint32_t TrailerBytes = 4;
// The trailer quadlet: the context's xferStatus in bits 31-16 (the ack or event
// code in bits 20-16), the timeStamp in bits 15-0.
constexpr uint32_t TrailerEventShift = 16;
constexpr uint32_t TrailerEventMask = 0x1F;

// IEEE 1394-1995: node ids.
// Node ids: bus id in bits 15-6, PHY id in bits 5-0.
constexpr uint32_t LocalBusId = 0x3FF;
constexpr uint32_t NodeIdBusShift = 6;
constexpr uint32_t PhyIdMask = 0x3F;
constexpr uint32_t LocalBusNodeBase = LocalBusId << NodeIdBusShift; // 0xFFC0
constexpr uint32_t BroadcastPhyId = 63;
constexpr uint32_t MaxNodes = 63;

// IEEE 1394a: the self-ID packet; 1394 OHCI 1.1: the self-ID buffer.
// Self-ID packets (IEEE 1394a), as the controller stores them after a bus reset:
// a header quadlet (generation in bits 23-16), then each packet quadlet followed
// by its inverse.
enum : uint32_t {
    SelfIdTagShift = 30,
    SelfIdTag = 2,
    SelfIdPhyShift = 24,
    SelfIdPhyMask = 0x3F,
    SelfIdExtended = 1u << 23,
    SelfIdLinkActive = 1u << 22,
    SelfIdGapShift = 16,
    SelfIdGapMask = 0x3F,
    SelfIdSpeedShift = 14,
    SelfIdSpeedMask = 3,
    SelfIdContender = 1u << 11,
    SelfIdPowerShift = 8,
    SelfIdPowerMask = 7,
    SelfIdPortsShift = 2, // packet 0: ports 0-2 in bits 7-2, port 0 highest
    SelfIdPortsMask0 = 0x3F,
    SelfIdInitiatedReset = 1u << 1,
    SelfIdMore = 1u << 0,
    SelfIdSequenceShift = 20, // extended packets: n in bits 22-20
    SelfIdSequenceMask = 7,
    SelfIdPortsMask1 = 0xFFFF, // extended n = 0: ports 3-10 in bits 17-2
    SelfIdPortsMask2 = 0x3FF, // extended n = 1: ports 11-15 in bits 11-2
    SelfIdBufferGenerationShift = 16,
    SelfIdBufferGenerationMask = 0xFF,
};
constexpr uint32_t PortsPerNode = 16;
constexpr uint32_t PortBits = 2;
enum PortState : uint32_t {
    PortAbsent = 0,
    PortNotConnected = 1,
    PortParent = 2,
    PortChild = 3,
};

// IEEE 1394a: the PHY register map.
// PHY registers (IEEE 1394a).
enum PhyRegister : uint32_t {
    PhyRegPhysicalId = 0, // Physical_ID in bits 7-2, R bit 1, PS bit 0
    PhyRegGapCount = 1, // RHB bit 7, IBR bit 6, Gap_count bits 5-0
    PhyRegPorts = 2, // Extended bits 7-5, Total_ports bits 4-0
    PhyRegSpeedDelay = 3,
    PhyRegLinkControl = 4,
    PhyRegInterrupts = 5,
};
constexpr uint32_t PhyRegisterCount = 16;
enum : uint32_t {
    PhyIdShift = 2,
    PhyRoot = 1u << 1,
    PhyCablePower = 1u << 0,
    PhyGapCountMask = 0x3F,
    PhyInitiateReset = 1u << 6,
    PhyRootHoldOff = 1u << 7,
};

// IEEE 1394-1995: the PHY configuration packet.
// PHY configuration packet: root id in bits 29-24, R bit 23, T bit 22, gap count 21-16.
enum : uint32_t {
    PhyConfigRootShift = 24,
    PhyConfigForceRoot = 1u << 23,
    PhyConfigSetGap = 1u << 22,
    PhyConfigGapShift = 16,
};

// IEEE 1212 (ISO/IEC 13213): the configuration ROM; IEEE 1394-1995: its bus info block.
// Configuration ROM (IEEE 1212): in the initial register space of every node.
constexpr uint32_t CsrRegisterSpaceHigh = 0xFFFF;
constexpr uint32_t CsrRegisterSpaceLow = 0xF0000000;
constexpr uint32_t ConfigRomLow = 0xF0000400;
constexpr uint32_t ConfigRomBytes = 0x400;
constexpr uint32_t BusName1394 = 0x31333934; // "1394"

// Quadlet 0 of the bus info block: info length 31-24, CRC length 23-16, CRC 15-0.
// A directory's or leaf's first quadlet: length in quadlets 31-16, CRC 15-0.
enum : uint32_t {
    RomInfoLengthShift = 24,
    RomCrcLengthShift = 16,
    RomLengthMask = 0xFF,
    BlockLengthShift = 16,
    BlockLengthMask = 0xFFFF,
    BlockCrcMask = 0xFFFF,
};
// Bus options: irmc 31, cmc 30, isc 29, bmc 28, pmc 27, cyc_clk_acc 23-16,
// max_rec 15-12, max_rom 9-8, generation 7-4, link_spd 2-0.
enum : uint32_t {
    BusOptionIrmc = 1u << 31,
    BusOptionCmc = 1u << 30,
    BusOptionIsc = 1u << 29,
    BusOptionBmc = 1u << 28,
    BusOptionPmc = 1u << 27,
    BusOptionCycClkAccShift = 16,
    BusOptionCycClkAccMask = 0xFF,
    BusOptionMaxRecShift = 12,
    BusOptionMaxRecMask = 0xF,
};

// A directory entry: key in bits 31-24 (type in bits 7-6 of it, id in bits 5-0),
// value in bits 23-0: an immediate value, a CSR offset in quadlets, or the
// distance in quadlets from the entry to a leaf or directory.
enum : uint32_t {
    EntryKeyShift = 24,
    EntryKeyTypeShift = 30,
    EntryKeyIdShift = 24,
    EntryKeyIdMask = 0x3F,
    EntryValueMask = 0xFFFFFF,
};
enum KeyType : uint32_t {
    KeyTypeImmediate = 0,
    KeyTypeCsrOffset = 1,
    KeyTypeLeaf = 2,
    KeyTypeDirectory = 3,
};
enum KeyId : uint32_t {
    KeyTextualDescriptor = 0x01,
    KeyModuleVendorId = 0x03,
    KeyNodeCapabilities = 0x0C,
    KeyNodeUniqueId = 0x0D,
    KeyUnitDirectory = 0x11,
    KeyUnitSpecId = 0x12,
    KeyUnitSwVersion = 0x13,
    KeyDependentInfo = 0x14, // SBP-2: Logical_Unit_Number (immediate), Management_Agent (CSR offset)
    KeyModelId = 0x17,
    KeyCommandSetSpecId = 0x38,
    KeyCommandSet = 0x39,
    KeyUnitCharacteristics = 0x3A,
};
// The unit directory of an IIDC camera: a unit of another kind than a disk.
constexpr uint32_t CameraUnitSpecId = 0x00A02D;
constexpr uint32_t CameraUnitSwVersion = 0x000100;

constexpr uint32_t romKey(KeyType type, KeyId id)
{
    return (uint32_t(type) << 6) | uint32_t(id);
}
constexpr uint32_t romEntry(KeyType type, KeyId id, uint32_t value)
{
    return (romKey(type, id) << EntryKeyShift) | (value & EntryValueMask);
}

// A quadlet between the host's byte order and the bus's (most significant
// byte first); its own inverse.
constexpr uint32_t swapQuadlet(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// The CRC-16 of IEEE 1212 over quadlet values: polynomial x^16 + x^12 + x^5 + 1,
// starting at 0, each quadlet taken most significant nibble first.
constexpr uint16_t crc16(uint32_t const* quadlets, uint32_t count)
{
    uint32_t crc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            uint32_t sum = ((crc >> 12) ^ (quadlets[i] >> shift)) & 0xF;
            crc = ((crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum) & 0xFFFF;
        }
    }
    return uint16_t(crc);
}

} // namespace Ieee1394
