#include "drivers/scsi/osm/OsmRules.h"

namespace OsmRules {

namespace {

constexpr uint32_t wildcardStepBits = 0x11111111;
constexpr uint32_t smallestStep = 0x10000;
constexpr uint8_t qualifierBits = 0xE0;
constexpr uint8_t deviceTypeBits = 0x1F;
constexpr uint32_t vendorAt = 8;
constexpr uint32_t productAt = 16;
constexpr uint32_t revisionAt = 32;
constexpr uint32_t identifyCylindersWord = 1;
constexpr uint32_t identifyHeadsWord = 3;
constexpr uint32_t identifySectorsWord = 6;
constexpr uint32_t identifyHeads = 16;
constexpr uint32_t identifySectors = 63;
constexpr uint32_t identifyCylindersMax = 0xFFFF;
constexpr uint32_t lastAddressMax = 0xFFFFFFFF;
constexpr uint32_t pendingBusScan = 0x1;
constexpr uint32_t pendingAdapterCheck = 0x2;

void clear(uint8_t* cdb, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        cdb[i] = 0;
}

void putBig32(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

uint32_t big32(uint8_t const* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void blockCommand(uint8_t* cdb, uint8_t opcode, uint32_t start, uint32_t count)
{
    clear(cdb, cdb10Bytes);
    cdb[0] = opcode;
    putBig32(cdb + 2, start);
    cdb[7] = uint8_t(count >> 8);
    cdb[8] = uint8_t(count);
}

// Copies a text field of the answer, cut at what arrived, without its
// trailing blanks.
void text(uint8_t const* answer, uint32_t received, uint32_t at, uint32_t bytes, char* out)
{
    uint32_t length = 0;
    for (uint32_t i = 0; i < bytes && at + i < received; ++i) {
        out[i] = char(answer[at + i]);
        length = i + 1;
    }
    while (length > 0 && out[length - 1] == ' ')
        --length;
    for (uint32_t i = length; i <= bytes; ++i)
        out[i] = 0;
}

}

bool serveInterrupt(ChipEntryTable const& entries, ChipHandle adapter, bool pollsInterrupt)
{
    if (pollsInterrupt && entries.pollInterrupt(adapter) == 0)
        return false;
    if (entries.irqPending(adapter) == 0)
        return false;
    entries.handleIrq(adapter);
    return true;
}

bool nextCandidateId(uint32_t* candidate, uint32_t id, uint32_t mask)
{
    uint32_t const first = id & mask;
    if (*candidate == 0) {
        *candidate = first;
        return true;
    }
    if (*candidate < first)
        return false;
    uint32_t step = ~mask & wildcardStepBits;
    if (step <= smallestStep)
        step = smallestStep;
    uint32_t const previous = *candidate;
    *candidate += step;
    // A sum that wrapped around would start the candidates again.
    return *candidate > previous && (~mask | id) >= *candidate;
}

uint32_t configPart(uint32_t dword, uint32_t offset, uint32_t bytes)
{
    uint32_t const shift = (offset & 3) * 8;
    uint32_t const mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1;
    return (dword >> shift) & mask;
}

uint32_t mergeConfigPart(uint32_t dword, uint32_t offset, uint32_t bytes, uint32_t value)
{
    uint32_t const shift = (offset & 3) * 8;
    uint32_t const mask = (bytes >= 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1) << shift;
    return (dword & ~mask) | ((value << shift) & mask);
}

uint32_t delayMilliseconds(uint32_t microseconds)
{
    return (microseconds + 1999) / 1000;
}

void DmaMemoryMap::add(uint32_t bus, uint32_t address, uint32_t bytes)
{
    if (m_count >= capacity)
        return;
    m_entries[m_count++] = { bus, address, bytes };
}

uint32_t DmaMemoryMap::translate(uint32_t address) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        Entry const& e = m_entries[i];
        if (address >= e.address && address - e.address < e.bytes)
            return e.bus + (address - e.address);
    }
    return 0;
}

uint32_t buildDataList(DataListElement* list, uint32_t capacity, uint32_t bus, uint32_t bytes)
{
    if (bytes == 0 && capacity > 0)
        list[0] = { 0, dataListNone };
    if (bytes == 0 || (bytes - 1) / dataListElementBytes >= capacity)
        return 0;
    uint32_t n = 0;
    for (uint32_t left = bytes; left > 0; ++n) {
        uint32_t const piece = left < dataListElementBytes ? left : dataListElementBytes;
        left -= piece;
        list[n] = { bus + n * dataListElementBytes, piece | (left == 0 ? dataListLast : 0) };
    }
    return n;
}

void testUnitReady(uint8_t* cdb)
{
    clear(cdb, cdb6Bytes);
    cdb[0] = OpTestUnitReady;
}

void inquiry(uint8_t* cdb)
{
    clear(cdb, cdb6Bytes);
    cdb[0] = OpInquiry;
    cdb[4] = uint8_t(inquiryAllocation);
}

void readCapacity10(uint8_t* cdb)
{
    clear(cdb, cdb10Bytes);
    cdb[0] = OpReadCapacity10;
}

void read10(uint8_t* cdb, uint32_t start, uint32_t count)
{
    blockCommand(cdb, OpRead10, start, count);
}

void write10(uint8_t* cdb, uint32_t start, uint32_t count)
{
    blockCommand(cdb, OpWrite10, start, count);
}

uint32_t delivered(uint32_t asked, uint32_t residual)
{
    return residual >= asked ? 0 : asked - residual;
}

bool parseInquiry(uint8_t const* answer, uint32_t received, InquiryTexts* out)
{
    if (received == 0 || (answer[0] & qualifierBits) != 0)
        return false;
    out->deviceType = answer[0] & deviceTypeBits;
    text(answer, received, vendorAt, sizeof(out->vendor) - 1, out->vendor);
    text(answer, received, productAt, sizeof(out->product) - 1, out->product);
    text(answer, received, revisionAt, sizeof(out->revision) - 1, out->revision);
    return true;
}

Capacity parseCapacity(uint8_t const* answer, uint32_t received, uint32_t maxBlockSize, uint32_t* blocks,
                       uint32_t* blockSize)
{
    *blocks = 0;
    *blockSize = defaultBlockSize;
    if (received < readCapacityBytes)
        return Capacity::unusable;
    uint32_t const last = big32(answer);
    uint32_t const size = big32(answer + 4);
    if (last == lastAddressMax)
        return Capacity::tooLarge;
    if (size == 0 || size > maxBlockSize)
        return Capacity::unusable;
    *blocks = last + 1;
    *blockSize = size;
    return Capacity::usable;
}

uint32_t chunkBlocks(uint32_t blockSize, uint32_t maxBytes)
{
    if (blockSize == 0)
        return 0;
    uint32_t const fit = maxBytes / blockSize;
    return fit < chunkBlocksMax ? fit : chunkBlocksMax;
}

bool IoBlockOwner::takeForRequest()
{
    if (m_holder != Holder::free)
        return false;
    m_holder = Holder::request;
    return true;
}

IoBlockOwner::Completion IoBlockOwner::completed()
{
    switch (m_holder) {
    case Holder::request:
        m_holder = Holder::done;
        return Completion::wakeRequest;
    case Holder::late:
        m_holder = Holder::free;
        return Completion::lateReturned;
    case Holder::event:
        m_holder = Holder::free;
        return Completion::none;
    case Holder::free:
    case Holder::done:
        break;
    }
    return Completion::none;
}

bool IoBlockOwner::timedOut()
{
    if (m_holder == Holder::done)
        return true;
    if (m_holder == Holder::request)
        m_holder = Holder::late;
    return false;
}

void IoBlockOwner::copiedBack()
{
    if (m_holder == Holder::done)
        m_holder = Holder::free;
}

void IoBlockOwner::eventAsked(uint32_t type)
{
    if (type == OsmEventBusReset)
        m_busReset = true;
    if (type == OsmEventBusReset || type == OsmEventBusRescan)
        m_pending |= pendingBusScan;
    else if (type == OsmEventAdapterRecovered)
        m_pending |= pendingAdapterCheck | pendingBusScan;
    else if (type == OsmEventHostSideError || type == OsmEventHostSideDmaError)
        m_pending |= pendingAdapterCheck;
}

bool IoBlockOwner::takeBusReset()
{
    if (!m_busReset)
        return false;
    m_busReset = false;
    m_pending &= ~pendingBusScan;
    return true;
}

bool IoBlockOwner::nextEvent(uint32_t* function)
{
    if (m_holder != Holder::free || m_pending == 0)
        return false;
    bool const check = (m_pending & pendingAdapterCheck) != 0;
    *function = check ? FunctionAdapterCheck : FunctionBusScan;
    m_pending &= ~(check ? pendingAdapterCheck : pendingBusScan);
    m_holder = Holder::event;
    return true;
}

uint32_t transferBytes(uint32_t count, uint32_t blockSize, uint32_t maxBytes)
{
    if (count == 0 || blockSize == 0 || count > maxBytes / blockSize)
        return 0;
    return count * blockSize;
}

void synthesizeIdentify(uint16_t* words, uint32_t blockCount)
{
    for (uint32_t i = 0; i < identifyWords; ++i)
        words[i] = 0;
    uint32_t const cylinders = blockCount / (identifyHeads * identifySectors);
    words[identifyCylindersWord] = uint16_t(cylinders < identifyCylindersMax ? cylinders : identifyCylindersMax);
    words[identifyHeadsWord] = identifyHeads;
    words[identifySectorsWord] = identifySectors;
}

}
