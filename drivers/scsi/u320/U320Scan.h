#pragma once

// Target discovery: the layer's own INQUIRY probes of every target id and LUN
// (the bus scan the module asks for, and the scan of one target and LUN), the
// present bitmap they fill, the adapter's stored settings and the data the
// adapter's BIOS leaves behind.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// Category 7 (DMA): the layer's request's data element, INQUIRY data, sense
// buffer and chip area.
enum OwnRequestLayout : uint32_t {
    OwnDataElement = 0,
    OwnInquiryData = 8,
    OwnSense = 72,
    OwnChipArea = 104,
};
constexpr uint32_t inquiryBytes = 64;
constexpr uint32_t ownSenseBytes = 32;
static_assert(OwnChipArea + chipAreaBytes <= ownRequestBytes);
// Category 8 (heap): the scan's I/O block, the special function's and the
// command bytes.
enum OwnIoBlockLayout : uint32_t {
    OwnScanBlock = 0,
    OwnSpecialBlock = 108,
    OwnCommand = 216,
};
constexpr uint32_t inquiryCommandBytes = 6;
static_assert(OwnCommand + inquiryCommandBytes <= ownIoBlockBytes);

// Target-option record bytes of a single scan.
enum ScanOptionByte : uint32_t {
    ScanOptionTarget = 33,
    ScanOptionBusy = 34,
    ScanOptionLun = 35,
    ScanOptionCleared = 8, // bytes after the target byte
    ScanOptionState = 42, // u32
};
constexpr uint32_t scanOptionBytes = ScanOptionState + 4;

// INQUIRY data the scan reads.
enum : uint8_t {
    InquiryNoDevice = 0x7F, // peripheral byte: no unit at this LUN
    InquiryNotConnected = 0x20, // peripheral byte: a unit not connected now
    InquiryTypeMask = 0x1F,
    InquiryRemovable = 0x80, // byte 1
    InquiryVersionMask = 0x07, // byte 2
    InquiryWide = 0x20, // byte 7
    InquirySync = 0x10,
    InquiryTagged = 0x02,
    InquiryClockingShift = 2, // byte 56
    InquiryClockingMask = 0x03,
    InquiryQuickArbitration = 0x02,
    InquiryUnits = 0x01,
};
enum InquiryOffset : uint32_t {
    InquiryPeripheral = 0,
    InquiryFlags1 = 1,
    InquiryVersion = 2,
    InquiryFlags7 = 7,
    InquiryFlags56 = 56,
};
constexpr uint8_t versionCurrent = 3; // older versions take the LUN in the command
constexpr uint32_t olderLunsMax = 8;
constexpr uint32_t busyRetriesMax = 30000;

// Scan outcomes of a single scan besides the I/O block statuses.
enum : uint32_t { ScanNoChange = 0x20, ScanNothingThere = 0x10 };

// Where the scan's own requests go: the request entry (a test puts its own).
extern uint32_t (*scanQueue)(IoBlock* block);

bool bitTest(uint8_t const* bitmap, uint32_t target, uint32_t lun);
void bitSet(uint8_t* bitmap, uint32_t target, uint32_t lun);
void bitClear(uint8_t* bitmap, uint32_t target, uint32_t lun);

// The bus scan of the module's request: 1 when a probe was sent, 0 when there
// is nothing to scan (the caller completes the request).
uint32_t startScan(AdapterControlBlock* a, IoBlock* request);
// The end of a scan that found its last target: the request completes good.
void scanEnded(AdapterControlBlock* a, IoBlock* request);
// The scan of one target and LUN: false when the request's option record
// does not allow it (the caller answers it).
bool startSingleScan(AdapterControlBlock* a, IoBlock* request);

// The stored settings image: 32 little-endian words.
constexpr uint32_t settingsWords = 32;
enum SettingsWord : uint32_t {
    SettingsAdapter = 16,
    SettingsAdapter2 = 17,
    SettingsOwnId = 18,
    SettingsCount = 19,
};
// Reads and applies the stored settings (from the module, else from the
// adapter's serial memory): 0 applied, 1 none, damaged or not fitting (the
// defaults stay).
uint32_t loadSettings(AdapterControlBlock* a);
// Where the adapter's image lies in its serial memory: word 0 or the second
// image.
uint8_t settingsImageWord(AdapterControlBlock const& a);
// Reads the BIOS's data from page 0xFF when an earlier owner left it there.
void loadBiosData(AdapterControlBlock* a);
// Applies an image whose target count must match the adapter: 0, or 1.
uint32_t applySettings(HwContext& hw, uint16_t const* words, bool ownIdKnown);
// Takes the BIOS's device words and signature from the first 64 bytes of
// page 0xFF (read when the BIOS data is recognised there).
void takeBiosData(HwContext& hw, uint8_t const* page);

}
