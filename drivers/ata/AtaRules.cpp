#include "drivers/ata/AtaRules.h"

#include "drivers/ata/AtaDefs.h"

namespace AtaRules {

namespace {

constexpr uint32_t maxCount28 = 256;
constexpr uint32_t maxCount48 = 0x10000;
constexpr uint32_t standardClass = 0x010100;
constexpr uint32_t classMask = 0xFFFF00;
constexpr uint8_t busMasterInterface = 0x80;
constexpr uint8_t lastStandardLine = 13;
constexpr uint8_t lastLine = 15;

struct LegacyValues {
    uint16_t base;
    uint16_t controlBase;
    uint32_t irq;
};
constexpr LegacyValues legacy[2] = {
    { AtaLegacy::primaryBase, AtaLegacy::primaryControlBase, AtaLegacy::primaryLine },
    { AtaLegacy::secondaryBase, AtaLegacy::secondaryControlBase, AtaLegacy::secondaryLine },
};

uint32_t word32(uint16_t const* words, uint32_t first, bool msbFirst)
{
    return msbFirst ? uint32_t(words[first]) << 16 | words[first + 1]
                    : uint32_t(words[first]) | uint32_t(words[first + 1]) << 16;
}

}

uint32_t buildPrdTable(uint32_t address, uint32_t bytes, uint32_t* table, uint32_t maxEntries)
{
    if (bytes == 0)
        return 0;
    uint32_t entries = 0;
    uint32_t rest = bytes;
    uint32_t at = address;
    while (rest > 0) {
        if (entries == maxEntries)
            return 0;
        uint32_t const room = Prd::pieceBytes - (at & (Prd::pieceBytes - 1));
        uint32_t const piece = rest < room ? rest : room;
        table[2 * entries] = at & ~1u;
        table[2 * entries + 1] = piece & Prd::countMask;
        ++entries;
        at += piece;
        rest -= piece;
    }
    table[2 * entries - 1] |= Prd::last;
    return entries;
}

void fillRegisters28(uint8_t* regs, uint32_t address, uint32_t count)
{
    regs[AtaReg::count] = count < maxCount28 ? uint8_t(count) : 0;
    regs[AtaReg::lbaLow] = uint8_t(address);
    regs[AtaReg::lbaMid] = uint8_t(address >> 8);
    regs[AtaReg::lbaHigh] = uint8_t(address >> 16);
    regs[AtaReg::device] = uint8_t(address >> 24);
}

void fillRegisters48(uint8_t* regs, uint32_t lba, uint32_t count)
{
    bool const fits = count < maxCount48;
    regs[AtaReg::count] = fits ? uint8_t(count) : 0;
    regs[AtaReg::countHigh] = fits ? uint8_t(count >> 8) : 0;
    regs[AtaReg::lbaLow] = uint8_t(lba);
    regs[AtaReg::lbaMid] = uint8_t(lba >> 8);
    regs[AtaReg::lbaHigh] = uint8_t(lba >> 16);
    regs[AtaReg::device] = 0;
    regs[AtaReg::lbaLowHigh] = uint8_t(lba >> 24);
    regs[AtaReg::lbaMidHigh] = 0;
    regs[AtaReg::lbaHighHigh] = 0;
    regs[AtaReg::last] = 0;
}

uint32_t dmaBytes28(uint32_t count)
{
    return (count < maxCount28 ? count : maxCount28) * ataSectorBytes;
}

uint32_t dmaBytes48(uint32_t count)
{
    return (count < maxCount48 ? count : maxCount48) * ataSectorBytes;
}

uint32_t lbaToChs(uint32_t lba, uint32_t heads, uint32_t sectorsPerTrack)
{
    if (heads == 0 || sectorsPerTrack == 0)
        return 0;
    uint32_t const sector = lba % sectorsPerTrack + 1;
    uint32_t const cylinder = lba / (heads * sectorsPerTrack);
    uint32_t const head = (lba / sectorsPerTrack) % heads;
    return (sector & 0xFF) | (cylinder & 0xFFFF) << 8 | (head & 0xFF) << 24;
}

uint32_t classifySignature(uint32_t signature)
{
    switch (signature) {
    case 0:
        return SignatureClass::zero;
    case SignatureClass::ataPlain:
    case SignatureClass::ataPattern:
        return SignatureClass::ata;
    case SignatureClass::patternOnly:
        return SignatureClass::pattern;
    case SignatureClass::packetDevice:
        return SignatureClass::packet;
    case SignatureClass::allOnes:
        return SignatureClass::floating;
    default:
        return SignatureClass::other;
    }
}

uint32_t detectType(uint32_t diagnosis, uint32_t probeStatus, bool slave, uint32_t masterClass)
{
    uint32_t const kind = diagnosis >> 16;
    uint32_t const status = probeStatus & AtaStatus::presenceMask;
    bool const passed = (diagnosis & SignatureClass::passedMask) == 1;
    if (kind == SignatureClass::packet)
        return DeviceType::packet;
    if (status == 0) {
        if (kind < SignatureClass::pattern || !passed || (slave && kind == masterClass))
            return DeviceType::none;
        return kind == SignatureClass::ata ? DeviceType::ata : DeviceType::present;
    }
    if (kind == SignatureClass::ata)
        return DeviceType::ata;
    return passed || status == AtaStatus::readySeek ? DeviceType::present : DeviceType::none;
}

uint32_t identifiedType(uint16_t const* words, bool packet)
{
    uint16_t const w0 = words[IdentifyWord::config];
    if (packet)
        return (w0 & IdentifyWord::packetCheck) == IdentifyWord::packetValid ? DeviceType::packet : DeviceType::none;
    uint16_t const w80 = words[IdentifyWord::majorVersion];
    if ((w80 & IdentifyWord::majorVersionBits) == 0 || w80 == 0xFFFF || (w0 & IdentifyWord::notAta) == 0
        || w0 == IdentifyWord::cfaSignature)
        return DeviceType::ata;
    return DeviceType::none;
}

bool variedWords(uint16_t const* words)
{
    for (uint32_t i = 1; i < IdentifyWord::count; ++i) {
        if (words[i] != words[0])
            return true;
    }
    return false;
}

uint8_t multipleInForce(uint16_t const* words)
{
    uint16_t const w59 = words[IdentifyWord::multipleSetting];
    return (w59 & IdentifyWord::multipleValid) ? uint8_t(w59 & 0xFF) : 0;
}

IdentifyFacts parseIdentify(uint16_t const* words)
{
    IdentifyFacts facts = {};
    uint16_t const w0 = words[IdentifyWord::config];
    uint16_t const w80 = words[IdentifyWord::majorVersion];
    facts.isCfa = w0 == IdentifyWord::cfaSignature;
    facts.isAta = facts.isCfa || !(w0 & IdentifyWord::notAta) || (w80 & IdentifyWord::majorVersionBits) == 0
        || w80 == 0xFFFF;
    if (facts.isAta) {
        uint16_t const w49 = words[IdentifyWord::capabilities];
        facts.lbaSupported = (w49 & IdentifyWord::capabilityLba) != 0;
        facts.dmaSupported = (w49 & IdentifyWord::capabilityDma) != 0;
        facts.cylinders = words[IdentifyWord::currentCylinders];
        facts.heads = words[IdentifyWord::currentHeads];
        facts.sectorsPerTrack = words[IdentifyWord::currentSectors];
        uint64_t chs = uint64_t(facts.cylinders) * facts.heads * facts.sectorsPerTrack;
        if (chs == 0) {
            facts.cylinders = words[IdentifyWord::cylinders];
            facts.heads = words[IdentifyWord::heads];
            facts.sectorsPerTrack = words[IdentifyWord::sectors];
            chs = uint64_t(facts.cylinders) * facts.heads * facts.sectorsPerTrack;
        }
        bool const msbFirst = chs != 0 && word32(words, IdentifyWord::currentCapacity, true) == chs;
        uint64_t big = 0;
        uint16_t const w83 = words[IdentifyWord::commandSet2];
        uint16_t const w86 = words[IdentifyWord::commandSetEnabled];
        uint16_t const w87 = words[IdentifyWord::commandSetDefault];
        if ((w83 & IdentifyWord::lba48Check) == IdentifyWord::lba48Valid
            || ((w87 & IdentifyWord::defaultCheck) == IdentifyWord::defaultValid
                && (w86 & IdentifyWord::lba48Enabled))) {
            facts.lba48 = true;
            uint32_t const first = IdentifyWord::lba48Sectors;
            // Four words: the count may pass 32 bits, which the block numbers cannot reach.
            uint64_t const low = word32(words, msbFirst ? first + 2 : first, msbFirst);
            uint64_t const high = word32(words, msbFirst ? first : first + 2, msbFirst);
            big = high << 32 | low;
        }
        uint64_t const small = facts.lbaSupported ? word32(words, IdentifyWord::lbaSectors, msbFirst) : 0;
        uint64_t count = big > small ? big : small;
        if (count == 0)
            count = chs;
        facts.tooLarge = count > 0xFFFFFFFFull;
        facts.sectorCount = facts.tooLarge ? 0 : uint32_t(count);
    }
    facts.cacheBytes = words[IdentifyWord::bufferType] ? uint32_t(words[IdentifyWord::bufferSize]) * ataSectorBytes : 0;
    uint16_t const w47 = words[IdentifyWord::maxMultiple];
    facts.maxMultiple = (w47 & IdentifyWord::maxMultipleValid) ? uint8_t(w47 & 0xFF) : 0;
    facts.multipleCount = multipleInForce(words);
    uint16_t const w82 = words[IdentifyWord::commandSet1];
    facts.readLookAhead = (w82 & IdentifyWord::lookAheadSupported) != 0;
    facts.writeCache = (w82 & IdentifyWord::writeCacheSupported) != 0;
    return facts;
}

bool identifyText(uint16_t const* words, uint32_t first, uint32_t count, char* out)
{
    uint32_t const length = 2 * count;
    for (uint32_t i = 0; i < count; ++i) {
        out[2 * i] = char(words[first + i] >> 8);
        out[2 * i + 1] = char(words[first + i] & 0xFF);
    }
    // The field's last byte never counts; its first only when a later one does.
    uint32_t end = 0;
    for (uint32_t p = length - 2; p >= 1; --p) {
        if (out[p] != ' ') {
            end = p + 1;
            break;
        }
    }
    if (end == 0) {
        out[0] = 0;
        return false;
    }
    uint32_t lead = 0;
    while (lead < end && out[lead] == ' ')
        ++lead;
    uint32_t n = 0;
    for (uint32_t i = lead; i < end; ++i)
        out[n++] = out[i];
    out[n] = 0;
    return true;
}

uint32_t applyOptions(uint32_t current, uint32_t mask, uint32_t wanted)
{
    return (current & ~mask) | (wanted & mask);
}

Transfer transferFor(uint32_t count, bool dmaUsable, bool singleBlockPio, bool multipleUsable)
{
    if (dmaUsable && (count > 1 || !singleBlockPio))
        return Transfer::dma;
    return multipleUsable ? Transfer::multiple : Transfer::single;
}

ChannelPlan legacyChannel(uint32_t channel)
{
    LegacyValues const& values = legacy[channel & 1];
    return { values.base, values.controlBase, values.irq, false, true };
}

ControllerPlan planController(IdeFunction const& function, PlanLog& log)
{
    ControllerPlan plan = {};
    plan.standard = (function.classCode & classMask) == standardClass;
    uint8_t pi = function.programmingInterface;
    plan.busMaster = plan.standard
        ? (pi & busMasterInterface) != 0
        : function.barIo[AtaLegacy::busMasterBar] && function.barBase[AtaLegacy::busMasterBar] != 0;
    plan.busMasterBase = uint16_t(function.barBase[AtaLegacy::busMasterBar]);
    for (uint32_t c = 0; c < 2; ++c) {
        ChannelPlan& channel = plan.channel[c];
        channel = legacyChannel(c);
        log.line(c == 0 ? "CHANNEL 0" : "CHANNEL 1");
        uint8_t const nativeBit = uint8_t(1u << (2 * c));
        uint8_t const programmableBit = uint8_t(2u << (2 * c));
        if (plan.standard && !(pi & nativeBit)) {
            log.line("- native mode: FAILED");
            continue;
        }
        log.line("- native mode: OK");
        uint32_t const data = function.barBase[2 * c];
        uint32_t const control = function.barBase[2 * c + 1];
        LegacyValues const& other = legacy[1 - c];
        bool const addressOk = function.barIo[2 * c] && function.barIo[2 * c + 1] && data != 0 && control != 0
            && data != other.base && control != other.controlBase;
        if (addressOk) {
            log.line("- address range: OK");
            uint8_t const line = function.interruptLine;
            bool const irqOk = line >= 1 && line <= (plan.standard ? lastStandardLine : lastLine);
            if (irqOk) {
                log.line("- IRQ: OK");
                channel = { uint16_t(data), uint16_t(control), line, true, true };
            } else if (plan.standard && (pi & programmableBit)) {
                log.line("- IRQ: FAILED");
                log.line("- try legacy mode");
                channel.native = false;
            } else {
                log.line("- IRQ: FAILED");
                log.line("- work with polling");
                channel = { uint16_t(data), uint16_t(control), 0, true, true };
            }
        } else {
            log.line("- address range: FAILED");
            channel.native = false;
            if (!plan.standard) {
                log.line("- deactivate controller");
                channel.enabled = false;
            } else {
                log.line("- try legacy mode");
            }
        }
        if (!channel.native) {
            if (pi & programmableBit)
                pi = uint8_t(pi & ~nativeBit);
            else
                channel.enabled = false;
        }
    }
    plan.programmingInterface = pi;
    return plan;
}

}
