#pragma once

#include "platform/ohci1394/Sbp2.h"

#include <cstdint>

// The SBP-2 structures this host puts into memory for a target to fetch (login
// ORB, command ORB, page table, command blocks) and the status block a target
// writes back; every quadlet big-endian in memory.
namespace Sbp2Orb {

constexpr uint32_t orbBytes = Sbp2::OrbBytes;
constexpr uint32_t statusBlockMinimum = Sbp2::StatusBlockHeaderBytes;
constexpr uint32_t statusBlockMaximum = Sbp2::StatusBlockMaxBytes;

// The login ORB for the unit: the login response at loginResponse (256 bytes),
// status to the FIFO at statusFifo (48-bit offset of this host).
void buildLogin(uint8_t* orb, uint32_t loginResponse, uint16_t lun, uint64_t statusFifo);

// Page table entries of 4096-byte segments for length bytes from dataAddress;
// the entry count, or 0 when it would need more than maxEntries entries.
uint32_t buildPageTable(uint8_t* table, uint32_t maxEntries, uint32_t dataAddress, uint32_t length);

// A command ORB: the data at dataAddress for a length below 0x10000, otherwise
// through a page table built at pageTable (pageTableAddress its physical
// address, at most Sbp2::PageTableMaxEntries entries). False when the length is 0
// or needs a larger table; nothing is written then.
bool buildCommand(uint8_t* orb, uint8_t const* commandBlock, uint16_t hostNodeId, uint32_t speed, bool fromTarget,
                  uint32_t dataAddress, uint32_t length, uint8_t* pageTable, uint32_t pageTableAddress);

// Command blocks (12 bytes) for the logical unit.
void inquiry(uint8_t* block, uint16_t lun);
void readCapacity(uint8_t* block, uint16_t lun);
void readWrite(uint8_t* block, uint16_t lun, bool write, uint32_t lba, uint16_t count);

// The fields of a status block's first two quadlets.
struct Status {
    uint32_t source;
    uint32_t response;
    bool dead;
    uint32_t length; // quadlets following the first two
    uint32_t sbpStatus;
    uint32_t orbHigh;
    uint32_t orbLow;
};
Status decodeStatus(uint8_t const* block);

// Whether the status block (bytes of it received) reports a failed command:
// shorter than its two quadlets, a response other than complete, an sbp_status, a
// dead agent, or a SCSI status other than GOOD in the command set status.
bool commandFailed(uint8_t const* block, uint32_t bytes);

// The command block agent's address in a login response (quadlets 1 and 2): the
// upper 16 bits of its offset and the lower 32.
struct Agent {
    uint32_t high;
    uint32_t low;
};
constexpr uint32_t loginResponseBytes = 256;
Agent loginAgent(uint8_t const* response);

// The texts of an INQUIRY answer in a zeroed buffer of `bytes` bytes: the
// vendor, product and revision fields within what the additional length says
// arrived, cut at a zero byte, blanks trimmed at both ends.
struct InquiryTexts {
    char vendor[9];
    char product[17];
    char revision[5];
};
InquiryTexts inquiryTexts(uint8_t const* answer, uint32_t bytes);

// A write request to the status FIFO, as the controller's receive context hands
// it over: the status block's bytes and length when it is a block write of at
// least one status block's two quadlets for the ORB at orbAddress; the length is
// cut to one status block (32 bytes). 0 for anything else.
uint32_t statusFromRequest(uint8_t const* packet, uint32_t size, uint32_t orbAddress, uint8_t const*& data);

}
