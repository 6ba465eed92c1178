#pragma once

// Transfer rates of the U160 chip's three variants in their three forms: SCSI
// period factors and REQ/ACK offsets (what negotiation speaks), rate codes
// packed into a TransferWord (what the chip takes), and speeds in tenths of a
// megatransfer per second (what the adapter settings show); the variant-table
// routines that convert between them, and the per-target entries of the
// adapter settings that the settings side fills and applies.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// TransferWord, variant 0 (8 bits): wide, rate code in bits 4-6, offset in bits 0-3.
constexpr uint8_t wordOlderCodeShift = 4;
constexpr uint8_t wordOlderCodeMask = 0x07;
constexpr uint8_t wordOlderOffsetMask = 0x0F;
// TransferWord, variants 1 and 2 (16 bits): low byte wide and rate code, high byte offset.
constexpr uint8_t wordCodeMask = 0x7F;
constexpr uint8_t wordOffsetShift = 8;
constexpr uint8_t wordOffsetMask = 0x7F;
// Rate codes of variants 1 and 2: single transition, and variant 2's double transition.
constexpr uint8_t rateSingleFirst = 0x13;
constexpr uint8_t rateSingleLast = 0x1C;
constexpr uint8_t rateDtFirst = 0x42;
constexpr uint8_t rateDtLast = 0x48;

// Offsets: variant 0 wide and narrow; variants 1 and 2 at most.
constexpr uint8_t offsetOlderWide = 8;
constexpr uint8_t offsetOlderNarrow = 15;
constexpr uint8_t offsetNewerMax = 0x7F;

// Period factors: below fast20Below a variant-0 target runs fast-20.
constexpr uint8_t fast20Below = 25;
constexpr uint8_t factorDefault = 25; // a configured code outside the table
constexpr uint8_t factorLimited = 12; // the fastest while the bus limits (register 0x0D or 0x1F)
constexpr uint16_t slowestFactorOlder = 68;
constexpr uint16_t slowestFactorSingle = 50;
constexpr uint16_t slowestFactorDt = 100;

// Speeds in tenths of MT/s.
constexpr uint16_t slowestSpeedOlder = 36;
constexpr uint16_t slowestSpeedNewer = 50;
constexpr uint16_t fast20SpeedMin = 133; // variant 0: from here on fast-20 is permitted

// The bus limits the fastest rates: register 0x0D bit 0x10, register 0x1F bit 0x04.
constexpr uint8_t regBusLimit = 0x0D;
constexpr uint8_t busLimitBit = 0x10;
constexpr uint8_t chipConfigLimitBit = 0x04;

// The clocking of an entry: variants 0, 1 one kind; variant 2 single or double transition.
enum Clocking : uint8_t { ClockingPlain = 1, ClockingSingle = 2, ClockingDouble = 3 };
constexpr uint8_t wideBusBits = 16;
constexpr uint8_t narrowBusBits = 8;

// A per-target entry of the adapter settings; entry t belongs to target t.
struct SettingsTargetEntry {
    uint32_t queueSetting;
    uint16_t rawTransfer; // the TransferWord in force
    uint16_t entryFlags; // EntryFlag bits
    uint16_t maxSpeed;
    uint16_t currentSpeed;
    uint16_t wantedSpeed;
    uint8_t maxEntryOffset;
    uint8_t currentOffset;
    uint8_t wantedOffset;
    uint8_t maxWidth;
    uint8_t currentWidth;
    uint8_t wantedWidth;
    uint8_t currentClocking;
    uint8_t wantedClocking;
};
enum EntryFlag : uint16_t {
    EntryFast20 = 0x0001, // fast-20 in force
    EntryApply = 0x0002, // the caller asks apply to take this entry
    EntryDtWanted = 0x0004, // variant 2
};
// The settings flags the fill sets from the bus sense (register 0x1F).
enum : uint16_t { SettingsSenseA = 0x0020, SettingsSenseB = 0x0040 };

// The target entries of the adapter settings and the two record fields the
// fill writes beside them.
struct SettingsTargets {
    SettingsTargetEntry* entries; // targetsMax of them
    uint16_t* settingsFlags;
    uint16_t* slowestSpeed;
};

// Pure conversions.
bool isDtCode(uint8_t rateCode); // bit 0x40 set, bit 0x10 clear
uint8_t fastestFactorOlder(uint8_t wanted, bool fast20Permitted);
uint8_t fastestFactorSingle(uint8_t rateCode); // variant 1's, before the bus limit
uint8_t fastestFactorDt(uint8_t rateCode); // variant 2's with the DT conditions, before the bus limit
uint8_t singleCodeOfNewer(uint8_t rateCode); // variant 2's rate code read as single transition
uint8_t rateCodeOlder(uint8_t periodFactor);
uint8_t rateCodeSingle(uint8_t periodFactor);
uint8_t rateCodeDt(uint8_t periodFactor);
TransferWord encodeTransferWord(uint8_t variant, bool dt, uint8_t periodFactor, uint8_t offset);
uint8_t speedCodeOlder(uint16_t speed);
uint8_t speedCodeSingle(uint16_t speed);
uint8_t speedCodeDt(uint16_t speed);
uint8_t wantedOfSpeed(uint16_t speed, uint8_t offset, uint8_t width); // variant 0's `wanted` byte
TransferWord wordOfSpeed(uint16_t speed, uint8_t offset, uint8_t width, bool dt); // variants 1, 2
uint16_t speedOfOlder(uint8_t rateCode, bool fast20);
uint16_t speedOfVariant1(uint8_t rateCode);
uint16_t speedOfVariant2(uint8_t rateCode);

// VariantTable slots 5, 6 and 28, per variant.
uint8_t fastestPeriodFactor0(Hw* hw, Req* r);
uint8_t fastestPeriodFactor1(Hw* hw, Req* r);
uint8_t fastestPeriodFactor2(Hw* hw, Req* r);
TransferWord encodeTransfer0(Hw* hw, uint8_t target, uint8_t periodFactor, uint8_t offset);
TransferWord encodeTransfer1(Hw* hw, uint8_t target, uint8_t periodFactor, uint8_t offset);
TransferWord encodeTransfer2(Hw* hw, uint8_t target, uint8_t periodFactor, uint8_t offset);
uint16_t slowestPeriodFactor0(Hw* hw, uint8_t target);
uint16_t slowestPeriodFactor1(Hw* hw, uint8_t target);
uint16_t slowestPeriodFactor2(Hw* hw, uint8_t target);

// The settings side (VariantTable slots 18 and 19 take the adapter settings
// record and hand its target entries here). Fill writes all 16 entries; apply
// takes the entries whose EntryApply bit is set and loads the target's
// transfer setting unless a request of the target is in the chip.
void fillTargetEntries(Hw* hw, SettingsTargets const& settings);
void applyTargetEntries(Hw* hw, SettingsTargetEntry* entries);

// Whether the chip holds a request of the target in its slot table.
bool hasActiveRequest(Hw* hw, uint8_t target);

}
