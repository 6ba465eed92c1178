#pragma once

// The names of the IDE channel's registers, bits and commands, of the bus
// master's registers and of the values the ATA service passes between its parts.
// The device's side as ATA-3 (revision 6) gives it (clause 6: the
// registers, clause 8: the commands), with the 48-bit Address feature set of
// ATA/ATAPI-6; the bus master's as the Programming Interface for Bus Master IDE
// Controller, Revision 1.0 gives it.

#include <cstdint>

// ATA-3, 6: the command block registers; the high-order bytes: ATA/ATAPI-6.
// Register numbers of a request's register image: entry i is written to and read
// from command-block port base + (i & 7); 9-13 are the high-order bytes of a
// 48-bit command.
namespace AtaReg {
constexpr uint32_t data = 0;
constexpr uint32_t features = 1; // error when read
constexpr uint32_t error = 1;
constexpr uint32_t count = 2;
constexpr uint32_t lbaLow = 3; // sector number
constexpr uint32_t lbaMid = 4; // cylinder low
constexpr uint32_t lbaHigh = 5; // cylinder high
constexpr uint32_t device = 6;
constexpr uint32_t command = 7; // status when read
constexpr uint32_t status = 7;
constexpr uint32_t highOrder = 8; // first of the high-order registers
constexpr uint32_t countHigh = 10;
constexpr uint32_t lbaLowHigh = 11; // LBA bits 24-31 of a 48-bit command
constexpr uint32_t lbaMidHigh = 12;
constexpr uint32_t lbaHighHigh = 13;
constexpr uint32_t last = 14;
constexpr uint32_t count16 = 16; // entries of an image
constexpr uint32_t commandBlockPorts = 8;
}

// ATA-3, 6: the Status register.
namespace AtaStatus {
constexpr uint8_t error = 0x01;
constexpr uint8_t dataRequest = 0x08;
constexpr uint8_t deviceFault = 0x20;
constexpr uint8_t ready = 0x40;
constexpr uint8_t busy = 0x80;
constexpr uint8_t failed = error | deviceFault;
constexpr uint8_t floating = 0xFF; // no device drives the bus
constexpr uint8_t presenceMask = 0xFC; // bits that tell a device is there
constexpr uint8_t readySeek = 0x50; // DRDY and DSC: an idle device
}

// ATA-3, 6: the Device Control register; HOB: ATA/ATAPI-6.
// Device control register (write) / alternate status (read).
namespace AtaControl {
constexpr uint8_t interruptsOff = 0x02; // nIEN
constexpr uint8_t softReset = 0x04;
constexpr uint8_t highOrderRead = 0x80; // HOB: reads give the high-order bytes
}

// ATA-3, 6: the Device/Head register.
namespace AtaSelect {
constexpr uint8_t master = 0xA0;
constexpr uint8_t slave = 0xB0;
constexpr uint8_t lba = 0x40;
constexpr uint8_t lowNibble = 0x0F; // LBA bits 24-27 or the head
}

// ATA-3, Annex E, Table E.2: the commands by code; the EXT commands: ATA/ATAPI-6.
namespace AtaCommand {
constexpr uint8_t readSectors = 0x20;
constexpr uint8_t readSectorsExt = 0x24;
constexpr uint8_t readDmaExt = 0x25;
constexpr uint8_t readMultipleExt = 0x29;
constexpr uint8_t writeSectors = 0x30;
constexpr uint8_t writeSectorsExt = 0x34;
constexpr uint8_t writeDmaExt = 0x35;
constexpr uint8_t writeMultipleExt = 0x39;
constexpr uint8_t verify = 0x40;
constexpr uint8_t verifyExt = 0x42;
constexpr uint8_t executeDiagnostic = 0x90;
constexpr uint8_t identifyPacket = 0xA1;
constexpr uint8_t readMultiple = 0xC4;
constexpr uint8_t writeMultiple = 0xC5;
constexpr uint8_t setMultiple = 0xC6;
constexpr uint8_t readDma = 0xC8;
constexpr uint8_t writeDma = 0xCA;
constexpr uint8_t flushCache = 0xE7;
constexpr uint8_t flushCacheExt = 0xEA;
constexpr uint8_t identify = 0xEC;
constexpr uint8_t setFeatures = 0xEF;
}

// ATA-3, 8: SET FEATURES.
// SET FEATURES subcommands.
namespace AtaFeature {
constexpr uint8_t writeCacheOn = 0x02;
constexpr uint8_t readLookAheadOff = 0x55;
constexpr uint8_t writeCacheOff = 0x82;
constexpr uint8_t readLookAheadOn = 0xAA;
}

// Bus Master IDE Controller 1.0: the bus master registers.
// Bus-master IDE registers, from a channel's base.
namespace BusMaster {
constexpr uint32_t commandOffset = 0;
constexpr uint32_t statusOffset = 2;
constexpr uint32_t tableOffset = 4;
constexpr uint32_t secondaryOffset = 8;
constexpr uint32_t ports = 16; // both channels
constexpr uint8_t start = 0x01;
constexpr uint8_t toMemory = 0x08;
constexpr uint8_t active = 0x01;
constexpr uint8_t error = 0x02;
constexpr uint8_t interrupt = 0x04;
constexpr uint8_t simplex = 0x80;
}

// PCI IDE controllers: compatibility mode, and the bus master's base address register.
// The legacy channels' ports and interrupt lines, and the PCI function's bus-master
// range.
namespace AtaLegacy {
constexpr uint16_t primaryBase = 0x1F0;
constexpr uint16_t primaryControlBase = 0x3F4;
constexpr uint32_t primaryLine = 14;
constexpr uint16_t secondaryBase = 0x170;
constexpr uint16_t secondaryControlBase = 0x374;
constexpr uint32_t secondaryLine = 15;
constexpr uint32_t controlRegister = 2; // device control, from a channel's control base
constexpr uint32_t busMasterBar = 4;
}

// Bus Master IDE Controller 1.0: the Physical Region Descriptor table.
// Physical region descriptors: 8 bytes, at most 32 KiB each here, none crossing a
// 32 KiB boundary.
namespace Prd {
constexpr uint32_t entryBytes = 8;
constexpr uint32_t pieceBytes = 0x8000;
constexpr uint32_t last = 0x80000000;
constexpr uint32_t countMask = 0xFFFF;
}

// Bits of a request's errorFlags.
namespace TaskfileError {
constexpr uint32_t timeout = 0x01;
constexpr uint32_t busy = 0x02;
constexpr uint32_t deviceError = 0x04;
constexpr uint32_t noDataRequest = 0x08;
constexpr uint32_t dataLeft = 0x12;
constexpr uint32_t notReady = 0x20;
constexpr uint32_t busMasterError = 0x40;
constexpr uint32_t tableTooSmall = 0x80;
constexpr uint32_t busMasterActive = 0x100;
// The controller is gone (AdapterPresence): nothing was sent, nothing is recovered.
constexpr uint32_t adapterGone = 0x200;
}

// What detection found on a channel position.
namespace DeviceType {
constexpr uint32_t none = 0;
constexpr uint32_t present = 1;
constexpr uint32_t ata = 2;
constexpr uint32_t packet = 3;
}

// ATA-3, 8: EXECUTE DEVICE DIAGNOSTIC.
// Classes of the signature registers after EXECUTE DEVICE DIAGNOSTIC.
namespace SignatureClass {
constexpr uint32_t floating = 0;
constexpr uint32_t zero = 1;
constexpr uint32_t pattern = 2;
constexpr uint32_t other = 3;
constexpr uint32_t ata = 4;
constexpr uint32_t packet = 5;
constexpr uint32_t ataPlain = 0x00000101;
constexpr uint32_t ataPattern = 0x55AA0101;
constexpr uint32_t patternOnly = 0x55AA55AA;
constexpr uint32_t packetDevice = 0xEB140101;
constexpr uint32_t allOnes = 0xFFFFFFFF;
constexpr uint32_t passedMask = 0x7F; // diagnostic code: 1 = passed
}

// ATA-3, 8: IDENTIFY DEVICE; words 83, 86, 87 and 100-103: ATA/ATAPI-6.
// Words of the IDENTIFY DEVICE data.
namespace IdentifyWord {
constexpr uint32_t count = 256;
constexpr uint32_t bytes = 512;
constexpr uint32_t config = 0;
constexpr uint32_t cylinders = 1;
constexpr uint32_t heads = 3;
constexpr uint32_t sectors = 6;
constexpr uint32_t serial = 10; // 10 words
constexpr uint32_t bufferType = 20;
constexpr uint32_t bufferSize = 21;
constexpr uint32_t firmware = 23; // 4 words
constexpr uint32_t model = 27; // 20 words
constexpr uint32_t maxMultiple = 47;
constexpr uint32_t capabilities = 49;
constexpr uint32_t currentCylinders = 54;
constexpr uint32_t currentHeads = 55;
constexpr uint32_t currentSectors = 56;
constexpr uint32_t currentCapacity = 57; // 2 words
constexpr uint32_t multipleSetting = 59;
constexpr uint32_t lbaSectors = 60; // 2 words
constexpr uint32_t majorVersion = 80;
constexpr uint32_t commandSet1 = 82;
constexpr uint32_t commandSet2 = 83;
constexpr uint32_t commandSetEnabled = 86;
constexpr uint32_t commandSetDefault = 87;
constexpr uint32_t lba48Sectors = 100; // 4 words
constexpr uint16_t cfaSignature = 0x848A;
constexpr uint16_t notAta = 0x8000; // word 0 bit 15
constexpr uint16_t majorVersionBits = 0x7FF8;
constexpr uint16_t capabilityDma = 0x0100;
constexpr uint16_t capabilityLba = 0x0200;
constexpr uint16_t multipleValid = 0x0100;
constexpr uint16_t maxMultipleValid = 0x8000;
constexpr uint16_t lookAheadSupported = 0x0040;
constexpr uint16_t writeCacheSupported = 0x0020;
constexpr uint16_t lba48Check = 0xC400;
constexpr uint16_t lba48Valid = 0x4400;
constexpr uint16_t defaultCheck = 0xC000;
constexpr uint16_t defaultValid = 0x4000;
constexpr uint16_t lba48Enabled = 0x0400;
constexpr uint16_t packetCheck = 0xC000;
constexpr uint16_t packetValid = 0x8000;
}

// Bytes of a disk block.
constexpr uint32_t ataSectorBytes = 512;

// Boot flag: IDE channels run without interrupts.
constexpr uint32_t sysOptionNoIdeInterrupts = 0x100000;
