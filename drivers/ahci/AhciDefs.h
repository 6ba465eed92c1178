#pragma once

// Registers, bits and memory layout of an AHCI host bus adapter, as AHCI 1.3.1 gives
// them (section 3: the registers, section 4: the memory the adapter reads and writes).

#include <cstdint>

namespace AhciReg {
// AHCI 1.3.1, 3.1: the generic host control registers, from the start of the window.
constexpr uint32_t capabilities = 0x00;
constexpr uint32_t globalControl = 0x04;
constexpr uint32_t interruptStatus = 0x08;
constexpr uint32_t portsImplemented = 0x0C;
constexpr uint32_t firstPort = 0x100;
constexpr uint32_t portStride = 0x80;
// AHCI 1.3.1, 3.3: the port registers, from the port's block (3.3.1 PxCLB to 3.3.14 PxCI).
constexpr uint32_t commandList = 0x00;
constexpr uint32_t commandListHigh = 0x04;
constexpr uint32_t fisBase = 0x08;
constexpr uint32_t fisBaseHigh = 0x0C;
constexpr uint32_t portInterruptStatus = 0x10;
constexpr uint32_t portInterruptEnable = 0x14;
constexpr uint32_t portCommand = 0x18;
constexpr uint32_t taskFile = 0x20;
constexpr uint32_t signature = 0x24;
constexpr uint32_t sataStatus = 0x28;
constexpr uint32_t sataControl = 0x2C;
constexpr uint32_t sataError = 0x30;
constexpr uint32_t commandIssue = 0x38;
}

// AHCI 1.3.1, 3.1.2: GHC.
namespace AhciGhc {
constexpr uint32_t reset = 0x1;
constexpr uint32_t interruptEnable = 0x2;
constexpr uint32_t ahciEnable = 0x80000000;
}

// AHCI 1.3.1, 3.1.1: CAP.
namespace AhciCap {
constexpr uint32_t portsMask = 0x1F; // number of ports - 1
}

// AHCI 1.3.1, 3.3.7: PxCMD.
namespace AhciCmd {
constexpr uint32_t start = 0x1;
constexpr uint32_t fisReceive = 0x10;
constexpr uint32_t fisRunning = 0x4000;
constexpr uint32_t listRunning = 0x8000;
constexpr uint32_t atapi = 0x1000000;
constexpr uint32_t engines = start | listRunning;
constexpr uint32_t fisEngines = fisReceive | fisRunning;
}

// AHCI 1.3.1, 3.3.5: PxIS.
namespace AhciPxIs {
constexpr uint32_t d2hRegister = 0x1;
constexpr uint32_t pioSetup = 0x2;
constexpr uint32_t descriptorProcessed = 0x20;
constexpr uint32_t interfaceFatal = 0x08000000;
constexpr uint32_t taskFileError = 0x40000000;
constexpr uint32_t errors = interfaceFatal | taskFileError;
constexpr uint32_t commandCauses = 0x3F; // the causes a command raises
constexpr uint32_t all = 0xFFFFFFFF;
}

// AHCI 1.3.1, 3.3.8: PxTFD.
namespace AhciTfd {
constexpr uint32_t busy = 0x80;
constexpr uint32_t dataRequest = 0x08;
}

// AHCI 1.3.1, 3.3.10 to 3.3.12: PxSSTS, PxSCTL and PxSERR.
namespace AhciSata {
constexpr uint32_t detectMask = 0xF;
constexpr uint32_t detectPresent = 1; // device seen, no link yet
constexpr uint32_t detectLink = 3; // device and link
constexpr uint32_t resetControl = 0x1; // SCTL.DET: COMRESET
constexpr uint32_t resetKeep = 0xE;
constexpr uint32_t noSignature = 0xFFFFFFFF;
constexpr uint32_t errorsClear = 0xFFFFFFFF;
constexpr uint32_t exchanged = 0x04000000; // SERR.DIAG.X
}

// AHCI 1.3.1, 4.2: the port's memory, here one 4 KiB control block.
namespace AhciLayout {
constexpr uint32_t controlBytes = 4096;
constexpr uint32_t controlAlignment = 4096;
constexpr uint32_t receivedFis = 0x400;
constexpr uint32_t d2hFis = 0x440;
constexpr uint32_t commandTable = 0x500;
constexpr uint32_t prdTable = 0x580;
constexpr uint32_t prdEntryBytes = 16; // AHCI 1.3.1, 4.2.3.3: a PRD entry
constexpr uint32_t prdEntries = (controlBytes - prdTable) / prdEntryBytes;
constexpr uint32_t bounceBytes = 0x20000;
constexpr uint32_t maxPrdBytes = 0x400000; // 4 MiB a descriptor
constexpr uint32_t prdInterrupt = 0x80000000;
constexpr uint32_t fisDwords = 5;
constexpr uint32_t fisBytes = 20;
constexpr uint32_t headerWrite = 0x40; // AHCI 1.3.1, 4.2.2: the command header's W bit
constexpr uint32_t headerPrdShift = 16;
}

// Serial ATA: the FIS types (Register Host to Device, Register Device to Host).
namespace AhciFis {
constexpr uint8_t hostToDevice = 0x27;
constexpr uint8_t commandUpdate = 0x80;
constexpr uint8_t deviceToHost = 0x34;
}

// Adapters of vendor 0x197B that need their configuration set and a reset.
namespace AhciQuirk {
constexpr uint16_t vendor = 0x197B;
constexpr uint16_t devices[] = { 0x2360, 0x2361, 0x2363, 0x2365, 0x2366 };
constexpr uint32_t configA = 0x40;
constexpr uint32_t valueA = 0x80C0A131;
constexpr uint32_t configB = 0x80;
constexpr uint32_t valueB = 0x01200000;
}

// What a port found.
namespace AhciDeviceType {
constexpr uint32_t none = 0;
constexpr uint32_t ata = 2;
constexpr uint32_t atapi = 3;
}

// The service process.
namespace AhciService {
constexpr uint8_t massStorageClass = 0x01;
constexpr uint8_t sataSubclass = 0x06;
constexpr uint32_t nextInstancePriority = 20;
constexpr uint32_t logBytes = 0x20000;
}

constexpr uint32_t ahciRegistersBar = 5;
constexpr uint32_t ahciMaxPorts = 32;
