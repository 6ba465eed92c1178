#pragma once

// The SCSI driver module's rules that need no hardware: the candidate ids of a
// supported id, sub-dword configuration access, the DMA address map, delays,
// data lists, the command blocks and the checks of what a target answers.

#include "drivers/scsi/osm/ChipInterface.h"

#include <cstdint>

namespace OsmRules {

// The next PCI id to probe for a supported id whose cleared mask bits are
// wildcards; *candidate 0 starts the search. False once the candidates are done.
bool nextCandidateId(uint32_t* candidate, uint32_t id, uint32_t mask);

// Configuration space through dword access: the dword holding a byte offset,
// the 1- or 2-byte part of it at that offset, and the dword with that part
// replaced.
constexpr uint32_t configDword(uint32_t offset)
{
    return offset & 0xFC;
}
uint32_t configPart(uint32_t dword, uint32_t offset, uint32_t bytes);
uint32_t mergeConfigPart(uint32_t dword, uint32_t offset, uint32_t bytes, uint32_t value);

// The interrupt thread's work once the adapter's line has fired, the one rule
// for every chip family: where the family has the poll entry (17), any non-zero
// answer shows a cause (the U320 layer answers 0 or 1, the U160 layer the low
// nibble of its interrupt status); the interrupt entry (18) then claims it and
// the handler (19) works it off. True when the handler ran.
bool serveInterrupt(ChipEntryTable const& entries, ChipHandle adapter, bool pollsInterrupt);

// Milliseconds slept for a delay in microseconds (always at least one).
uint32_t delayMilliseconds(uint32_t microseconds);

// Virtual to bus addresses of the memory the module gave the chip layer.
class DmaMemoryMap {
public:
    static constexpr uint32_t capacity = 100;

    // Dropped without notice when the map is full.
    void add(uint32_t bus, uint32_t address, uint32_t bytes);
    // 0 for an address in no entry.
    uint32_t translate(uint32_t address) const;
    uint32_t count() const { return m_count; }

private:
    struct Entry {
        uint32_t bus;
        uint32_t address;
        uint32_t bytes;
    };
    Entry m_entries[capacity] = {};
    uint32_t m_count = 0;
};

// Fills a data list over bytes at bus, in elements of dataListElementBytes, the
// last one marked. Answers the elements written; 0 for no bytes (the first
// element then says there is no data phase) or when they do not fit in
// capacity elements.
uint32_t buildDataList(DataListElement* list, uint32_t capacity, uint32_t bus, uint32_t bytes);

// Command blocks. SPC-3: INQUIRY and TEST UNIT READY; SBC-4: READ CAPACITY (10), READ (10), WRITE (10).
enum Opcode : uint8_t {
    OpTestUnitReady = 0x00,
    OpInquiry = 0x12,
    OpReadCapacity10 = 0x25,
    OpRead10 = 0x28,
    OpWrite10 = 0x2A,
};
constexpr uint32_t cdb6Bytes = 6;
constexpr uint32_t cdb10Bytes = 10;
constexpr uint32_t inquiryAllocation = 255;
constexpr uint32_t readCapacityBytes = 8;

void testUnitReady(uint8_t* cdb);
void inquiry(uint8_t* cdb);
void readCapacity10(uint8_t* cdb);
// Only the low 16 bits of count reach the command.
void read10(uint8_t* cdb, uint32_t start, uint32_t count);
void write10(uint8_t* cdb, uint32_t start, uint32_t count);

// Bytes a command delivered: asked less the residual, the residual bounded.
uint32_t delivered(uint32_t asked, uint32_t residual);

// An INQUIRY answer of `received` bytes. False when byte 0 did not arrive or
// names no connected unit (qualifier bits set). Texts end at the first of the
// trailing blanks; bytes that did not arrive count as absent.
struct InquiryTexts {
    uint8_t deviceType;
    char vendor[9];
    char product[17];
    char revision[5];
};
bool parseInquiry(uint8_t const* answer, uint32_t received, InquiryTexts* out);

// What a READ CAPACITY(10) answer of `received` bytes tells. Anything but usable
// leaves 0 blocks of 512: an answer that is short or names a block size of 0 or
// larger than one command can carry is unusable; a last block address of
// 0xFFFFFFFF stands for 2^32 blocks or more, which 32-bit block numbers reach only
// in part (tooLarge: the disk is refused, never offered cut).
constexpr uint32_t defaultBlockSize = 512;
enum class Capacity : uint8_t { usable, unusable, tooLarge };
Capacity parseCapacity(uint8_t const* answer, uint32_t received, uint32_t maxBlockSize, uint32_t* blocks,
                       uint32_t* blockSize);

// Blocks one READ(10) or WRITE(10) carries: at most 128, and no more bytes than
// maxBytes.
constexpr uint32_t chunkBlocksMax = 128;
uint32_t chunkBlocks(uint32_t blockSize, uint32_t maxBytes);
// Bytes a READ(10) or WRITE(10) of count blocks moves: count x the disk's
// block size; 0 (refused) for no blocks or more than maxBytes.
uint32_t transferBytes(uint32_t count, uint32_t blockSize, uint32_t maxBytes);

// Who holds the adapter's one I/O block, and the event work that waits for
// it. A request that timed out keeps the block with the chip layer until its
// late completion; events run only while no request holds the block.
class IoBlockOwner {
public:
    enum class Holder {
        free,
        request, // a request waits for its completion
        done, // completed; its request has not copied the fields back yet
        late, // its request timed out; the chip layer still holds the block
        event,
    };
    enum class Completion {
        none,
        wakeRequest,
        lateReturned,
    };

    Holder holder() const { return m_holder; }
    // false (nothing may be queued) unless the block is free.
    bool takeForRequest();
    Completion completed();
    // The request's wait ran out: true when the completion came meanwhile (the
    // request copies back as usual), else the block stays late.
    bool timedOut();
    void copiedBack();
    // An event of the chip layer; types other than the three are ignored.
    void eventAsked(uint32_t type);
    // True when a bus reset was reported since the last call; its bus scan is
    // then no longer asked for (the caller scans itself).
    bool takeBusReset();
    // The next event function to queue, the block then the event's; false
    // while the block is not free or no event waits.
    bool nextEvent(uint32_t* function);

private:
    Holder m_holder = Holder::free;
    uint32_t m_pending = 0;
    bool m_busReset = false;
};

// The identify record of a disk without one: 16 heads, 63 sectors a track.
constexpr uint32_t identifyWords = 256;
void synthesizeIdentify(uint16_t* words, uint32_t blockCount);

}
