#pragma once

// SBP-2 (Serial Bus Protocol 2) as initiator and target see it on the bus: the
// unit directory's values, the management and command block agents' registers,
// management and command ORBs, the login response, page table entries and the
// status block with its SCSI status and sense. Every structure is a row of
// quadlets in the bus's order (most significant byte first); the numbers below
// are quadlet indexes, bit shifts and masks of the values as read.

#include <cstdint>

namespace Sbp2 {

// SBP-2: the unit directory entries.
// The unit directory of an SBP-2 unit speaking the SCSI command set.
constexpr uint32_t UnitSpecId = 0x00609E;
constexpr uint32_t UnitSwVersion = 0x010483;
constexpr uint32_t CommandSetSpecId = 0x00609E;
constexpr uint32_t CommandSetScsi = 0x0104D8;
// Key 0x54 (CSR offset, dependent info): the management agent, in quadlets from 0xFFFFF0000000.
constexpr uint32_t KeyManagementAgent = 0x54;
// Key 0x14 (immediate, dependent info): a logical unit, device type in bits 20-16, LUN in 15-0.
constexpr uint32_t KeyLogicalUnitNumber = 0x14;
enum : uint32_t {
    LunDeviceTypeShift = 16,
    LunDeviceTypeMask = 0x1F,
    LunMask = 0xFFFF,
};
// Key 0x3A: unit characteristics: management ORB time-out in 500 ms units in
// bits 15-8, ORB size in quadlets in bits 7-0.
enum : uint32_t {
    CharacteristicsTimeoutShift = 8,
    CharacteristicsTimeoutMask = 0xFF,
    CharacteristicsOrbSizeMask = 0xFF,
};
constexpr uint32_t CsrBaseLow = 0xF0000000; // a CSR offset's base (upper 16 bits 0xFFFF)

// SBP-2: addresses in ORBs and registers.
// A 64-bit address in an ORB or register: node id in bits 31-16 of the upper
// quadlet, offset bits 47-32 in its bits 15-0, offset bits 31-0 in the lower.
// A null next-ORB pointer has bit 31 of its upper quadlet set.
enum : uint32_t {
    AddressNodeShift = 16,
    AddressOffsetHighMask = 0xFFFF,
    NullOrb = 1u << 31,
    OrbAlignMask = 3, // ORB addresses are quadlet aligned
};
constexpr uint32_t OrbPointerBytes = 8;

// SBP-2: the command block agent's registers.
// The command block agent's registers, from the agent's base.
enum AgentRegister : uint32_t {
    AgentState = 0x00, // quadlet read
    AgentReset = 0x04, // quadlet write
    OrbPointer = 0x08, // 8 bytes, block read and write
    Doorbell = 0x10, // quadlet write
    UnsolicitedStatusEnable = 0x14, // quadlet write
};
constexpr uint32_t AgentRegisterBytes = 0x20;
enum AgentStateValue : uint32_t {
    AgentStateReset = 0,
    AgentStateActive = 1,
    AgentStateSuspended = 2,
    AgentStateDead = 3,
};

// SBP-2: operation request blocks.
// ORBs: eight quadlets (32 bytes) with a 12-byte command block.
constexpr uint32_t OrbBytes = 32;
constexpr uint32_t OrbQuadlets = 8;
constexpr uint32_t CommandBlockBytes = 12;

// SBP-2: the management ORBs (login, query logins, reconnect, logout, task management).
// Management ORBs. Quadlet 4: notify, request format, exclusive, reconnect,
// function and the LUN or login id.
enum : uint32_t {
    OrbNotify = 1u << 31,
    OrbRequestFormatShift = 29,
    OrbRequestFormatMask = 3,
    LoginExclusive = 1u << 28,
    LoginReconnectShift = 20, // the reconnect hold wanted: 2^value seconds
    LoginReconnectMask = 0xF,
    ManagementFunctionShift = 16,
    ManagementFunctionMask = 0xF,
    ManagementIdMask = 0xFFFF, // the LUN (login, query logins) or the login id
};
enum ManagementQuadlet : uint32_t {
    MgmtPasswordHigh = 0,
    MgmtPasswordLow = 1,
    MgmtResponseHigh = 2, // login and query-logins response address
    MgmtResponseLow = 3,
    MgmtFunction = 4,
    MgmtLengths = 5, // password length in bits 31-16, response length in 15-0
    MgmtStatusFifoHigh = 6,
    MgmtStatusFifoLow = 7,
};
enum : uint32_t {
    PasswordLengthShift = 16,
    ResponseLengthMask = 0xFFFF,
};
enum ManagementFunction : uint32_t {
    FunctionLogin = 0x0,
    FunctionQueryLogins = 0x1,
    FunctionCreateStream = 0x2,
    FunctionReconnect = 0x3,
    FunctionSetPassword = 0x4,
    FunctionLogout = 0x7,
    FunctionAbortTask = 0xB,
    FunctionAbortTaskSet = 0xC,
    FunctionLogicalUnitReset = 0xE,
    FunctionTargetReset = 0xF,
};

// SBP-2: the login response.
// The login response: length in bits 31-16 and login id in 15-0 of quadlet 0,
// the command block agent's address in quadlets 1-2, the reconnect hold (seconds
// less one) in bits 15-0 of quadlet 3.
constexpr uint32_t LoginResponseBytes = 16;
constexpr uint32_t LoginResponseMinimumBytes = 12;
enum : uint32_t {
    LoginResponseLengthShift = 16,
    LoginIdMask = 0xFFFF,
    ReconnectHoldMask = 0xFFFF,
};
// SBP-2: the query logins response.
// The query-logins response: length in bits 31-16 and the most logins in 15-0
// of quadlet 0, then per login: node id in bits 31-16 and login id in 15-0, and
// the initiator's EUI-64 in two quadlets.
constexpr uint32_t QueryLoginsHeaderBytes = 4;
constexpr uint32_t QueryLoginsEntryBytes = 12;

// SBP-2: the normal command block ORB.
// Command ORBs: quadlets 0-1 the next ORB, 2-3 the data descriptor, 4 the flags,
// 5-7 the command block.
enum CommandQuadlet : uint32_t {
    CmdNextHigh = 0,
    CmdNextLow = 1,
    CmdDataHigh = 2,
    CmdDataLow = 3,
    CmdFlags = 4,
    CmdCommandBlock = 5,
};
enum : uint32_t {
    CmdDirectionFromTarget = 1u << 27, // the target writes the data into the initiator's memory
    CmdSpeedShift = 24,
    CmdSpeedMask = 7,
    CmdMaxPayloadShift = 20, // 2^(value + 2) bytes
    CmdMaxPayloadMask = 0xF,
    CmdPageTablePresent = 1u << 19,
    CmdPageSizeShift = 16, // 0: an unrestricted page table
    CmdPageSizeMask = 7,
    CmdDataSizeMask = 0xFFFF, // bytes, or page table entries
};
enum RequestFormat : uint32_t {
    FormatNormal = 0,
    FormatDummy = 3,
};
// SBP-2: page tables.
// An unrestricted page table entry: segment length in bits 31-16 and base bits
// 47-32 in 15-0 of its first quadlet, base bits 31-0 in the second.
constexpr uint32_t PageTableEntryBytes = 8;
constexpr uint32_t PageTableMaxEntries = 512; // as initiators here build them, one 4096-byte page
constexpr uint32_t PageBytes = 4096;
enum : uint32_t {
    SegmentLengthShift = 16,
    SegmentLengthMask = 0xFFFF,
    SegmentBaseHighMask = 0xFFFF,
};
// max_payload codes by speed (S100, S200, S400): 512, 1024 and 2048 bytes.
constexpr uint32_t MaxPayloadBySpeed[3] = { 7, 8, 9 };

// SBP-2: the status block.
// The status block: quadlet 0: source bits 31-30, response bits 29-28, dead
// bit 27, length (quadlets less one) bits 26-24, sbp_status bits 23-16, the
// ORB's offset bits 47-32 in 15-0; quadlet 1: the ORB's offset bits 31-0; up to
// six quadlets of command set status follow.
constexpr uint32_t StatusBlockMaxBytes = 32;
constexpr uint32_t StatusBlockHeaderBytes = 8;
enum : uint32_t {
    StatusSourceShift = 30,
    StatusSourceMask = 3,
    StatusResponseShift = 28,
    StatusResponseMask = 3,
    StatusDead = 1u << 27,
    StatusLengthShift = 24,
    StatusLengthMask = 7,
    StatusSbpShift = 16,
    StatusSbpMask = 0xFF,
    StatusOrbHighMask = 0xFFFF,
};
enum StatusSource : uint32_t {
    SourceOrbListGoesOn = 0, // the ORB's next pointer was not null
    SourceOrbListEnds = 1,
    SourceUnsolicited = 2,
};
enum StatusResponse : uint32_t {
    RespRequestComplete = 0,
    RespTransportFailure = 1,
    RespIllegalRequest = 2,
    RespVendorDependent = 3,
};
// sbp_status with RespRequestComplete.
enum SbpStatus : uint32_t {
    SbpNoInfo = 0x00,
    SbpRequestTypeNotSupported = 0x01,
    SbpSpeedNotSupported = 0x02,
    SbpPageSizeNotSupported = 0x03,
    SbpAccessDenied = 0x04,
    SbpLunNotSupported = 0x05,
    SbpMaxPayloadTooSmall = 0x06,
    SbpResourcesUnavailable = 0x08,
    SbpFunctionRejected = 0x09,
    SbpLoginIdNotRecognized = 0x0A,
    SbpDummyOrbCompleted = 0x0B,
    SbpRequestAborted = 0x0C,
    SbpUnspecifiedError = 0xFF,
};
// sbp_status with RespTransportFailure: the object in bits 7-6, the bus error in 3-0.
enum : uint32_t {
    FailureObjectShift = 6,
    FailureObjectOrb = 0,
    FailureObjectDataBuffer = 1,
    FailureObjectPageTable = 2,
    FailureObjectUnknown = 3,
    FailureErrorMissingAck = 0x0,
    FailureErrorTimeout = 0x2,
    FailureErrorBusyX = 0x4,
    FailureErrorConflict = 0xC,
    FailureErrorData = 0xD,
    FailureErrorType = 0xE,
    FailureErrorAddress = 0xF,
};
// SCSI Transport via SBP-2: SCSI status and sense data in the status block.
// SCSI command set status from byte 8 of the status block: sfmt bits 7-6 and the
// SCSI status bits 5-0; byte 9: valid 7, filemark 6, end of medium 5, incorrect
// length 4, sense key 3-0; bytes 10-11 the additional sense code and its
// qualifier; 12-15 information; 16-19 command specific information; byte 20 the
// field replaceable unit code; 21-23 sense key specific.
enum : uint32_t {
    ScsiStatusByte = 8,
    ScsiSenseKeyByte = 9,
    ScsiSenseCodeByte = 10,
    ScsiSenseQualifierByte = 11,
    ScsiInformationByte = 12,
    ScsiCommandInformationByte = 16,
    ScsiFruByte = 20,
    ScsiSenseSpecificByte = 21,
    ScsiStatusBytes = 24, // the block's length with sense
    SfmtShift = 6,
    SfmtCurrent = 0,
    SfmtDeferred = 1,
    ScsiStatusMask = 0x3F,
    SenseValid = 0x80,
    SenseFilemark = 0x40,
    SenseEndOfMedium = 0x20,
    SenseIncorrectLength = 0x10,
    SenseKeyMask = 0x0F,
};

}
