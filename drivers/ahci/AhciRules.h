#pragma once

#include "drivers/ahci/AhciDefs.h"

#include <cstdint>

// The decisions of the AHCI service that need no hardware: command FIS, PRD table
// and command header, port slots and port list, how a command has ended, and the
// options a disk starts with.
namespace AhciRules {

// The host-to-device register FIS (20 bytes) of an ATA register image (16 bytes,
// indexed as the ATA task file: features 1, count 2, LBA 3-5, device 6, command 7,
// then the expanded count 10 and LBA bits 24-47 at 11-13).
void commandFis(uint8_t const* regs, uint8_t* fis);

// The task file image from a device-to-host register FIS; false when the area holds
// no such FIS.
bool taskFileFromFis(uint8_t const* fis, uint8_t* regs);

// Descriptors (4 dwords each) for bytes at address; answers how many were written,
// 0 for no bytes or when maxEntries do not suffice. The last asks for an interrupt.
uint32_t fillPrdTable(uint32_t address, uint32_t bytes, uint32_t* table, uint32_t maxEntries);

// Dword 0 of command header 0.
uint32_t headerWord0(uint32_t prdCount, bool write);

// Port register blocks a window of barBytes holds, at most 32.
uint32_t portSlots(uint32_t barBytes);

// The port numbers that enter the port list: implemented (pi), inside the window
// (slots) and no more than the adapter reports (portCount); ascending, no gaps.
uint32_t portList(uint32_t pi, uint32_t slots, uint32_t portCount, uint8_t* numbers);

// Whether an adapter needs its configuration set and a reset.
bool needsReset(uint16_t vendor, uint16_t device);

// A command in slot 0 is done when PxCI has dropped it and no error is flagged;
// QEMU leaves the slot set on a task-file error.
enum class Completion { pending, done, failed };
Completion completion(uint32_t commandIssue, uint32_t interruptStatus);

// The device behind a port: none without link, else by the ATAPI bit.
uint32_t deviceType(uint32_t sataStatus, uint32_t portCommand);

// The options a disk starts with (mask: what a client may change).
uint32_t initialOptions(bool cfa);
constexpr uint32_t initialMask = 0x100;

}
