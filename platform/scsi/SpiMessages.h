#pragma once

// The parallel SCSI bus's messages as initiator and target exchange them, and
// its transfer period factors: what a factor means in time, and what each
// kind of transfer allows.

#include <cstdint>

namespace Spi {

// SPI-5: the link control messages and the extended messages (SDTR, WDTR, PPR).
enum : uint8_t {
    MessageExtended = 0x01,
    MessageInitiatorError = 0x05,
    MessageAbortTaskSet = 0x06,
    MessageReject = 0x07,
    MessageNoOperation = 0x08,
    MessageParityError = 0x09,
    MessageIgnoreWideResidue = 0x23,
    // Extended messages: 0x01, length, code, parameters.
    ExtendedModifyDataPointer = 0x00,
    ExtendedSdtr = 0x01,
    ExtendedWdtr = 0x03,
    ExtendedPpr = 0x04,
    SdtrLength = 3, // code, period factor, offset
    WdtrLength = 2, // code, width exponent
    PprLength = 6, // code, period factor, reserved, offset, width exponent, options
    ExtendedHeaderBytes = 2,
    ExtendedLengthMax = PprLength,
    // Width exponents: 2^n bytes.
    WidthNarrow = 0,
    WidthWide = 1,
    // Protocol options of a PPR message.
    OptionInformationUnits = 0x01,
    OptionDoubleTransition = 0x02,
    OptionQuickArbitration = 0x04,
    OptionHoldMcs = 0x08,
    OptionWriteFlow = 0x10,
    OptionReadStreaming = 0x20,
    OptionRetainTraining = 0x40,
    OptionPrecompensation = 0x80,
};

// SPI-5: the transfer period factor codes.
// Period factors with a period of their own; from FactorTableEnd on a
// factor means factor x 4 ns.
enum PeriodFactor : uint8_t {
    Factor320 = 0x07, // 3.125 ns
    Factor160 = 0x08, // 6.25 ns, double transition with information units
    Factor80 = 0x09, // 12.5 ns, double transition
    Factor40 = 0x0A, // 25 ns, the fastest single-transition factor
    Factor33 = 0x0B, // 30.3 ns
    Factor20 = 0x0C, // 50 ns, the fastest on a single-ended bus
    FactorTableEnd = 0x0D,
    Factor10 = 0x19, // 100 ns
    Factor5 = 0x32, // 200 ns
};
constexpr uint8_t FactorFastest = Factor320;
constexpr uint32_t FactorUnitPicoseconds = 4000;
constexpr uint32_t FactorPicoseconds[FactorTableEnd - FactorFastest] = { 3125, 6250, 12500, 25000, 30300, 50000 };

// The transfer period of a factor; 0 for a reserved factor.
constexpr uint32_t periodPicoseconds(uint8_t factor)
{
    if (factor < FactorFastest)
        return 0;
    if (factor < FactorTableEnd)
        return FactorPicoseconds[factor - FactorFastest];
    return factor * FactorUnitPicoseconds;
}

// Million transfers a second at a factor (rounded down).
constexpr uint32_t megaTransfers(uint8_t factor)
{
    uint32_t const ps = periodPicoseconds(factor);
    return ps ? 1000000 / ps : 0;
}

// The fastest factor a transfer may use: single transition stops at 25 ns,
// double transition at 12.5 ns unless information units go with it.
constexpr uint8_t fastestFactorFor(uint8_t options)
{
    if (!(options & OptionDoubleTransition))
        return uint8_t(Factor40);
    return (options & OptionInformationUnits) ? FactorFastest : uint8_t(Factor80);
}

}
