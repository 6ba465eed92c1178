#pragma once

// A block device for tests that puts faults in front of another one: blocks that
// fail to read and blocks that fail to write (for ever, or k times and then
// succeed), an added latency per failing request, a target that is full after N
// blocks, a device that goes away for good, and counters of the requests. A
// failing request transfers the blocks before the first failing one and answers
// their number; a failing read fills the rest of the buffer with 0xE5, as a
// device may leave garbage there.

#include "hardware/machine/RescueMap.h"
#include "platform/blockdev/ForwardingBlockDev.h"
#include "runtime/PMem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class FaultyBlockDev final : public ForwardingBlockDev<FaultyBlockDev> {
public:
    static constexpr uint32_t always = 0xFFFFFFFFu;
    static constexpr uint8_t garbage = 0xE5;

    struct Counters {
        uint32_t reads = 0; // requests, shared ones included
        uint32_t writes = 0;
        uint32_t sharedReads = 0;
        uint32_t sharedWrites = 0;
        uint32_t failedReads = 0;
        uint32_t failedWrites = 0;
        uint64_t blocksRead = 0;
        uint64_t blocksWritten = 0;
    };

    struct Request {
        bool write;
        uint32_t start;
        uint32_t count;
        uint32_t done;
    };

    static Ref<FaultyBlockDev> create(Ref<BlockDev> inner);

    // [first, first + count) fail `times` times each, then succeed.
    void failReads(uint32_t first, uint32_t count, uint32_t times = always);
    void failWrites(uint32_t first, uint32_t count, uint32_t times = always);
    // Every unfinished area of a rescue map file fails to read for ever.
    bool loadRescueMap(std::string const& path);
    void failReads(std::vector<BlockRun> const& runs);
    void setFailureLatency(uint32_t milliseconds);
    // Writes at or beyond this block fail, as on a target that is full.
    void setFullAfter(uint32_t blocks);
    // From the first request that reaches this block on, the device is gone: every
    // transfer fails whole and flags() has BlockDevFlags::gone. A read of the
    // identify record (BlockDev::identifyBlock) reaches no block.
    void goAwayAt(uint32_t block);
    uint32_t flags() override;

    Counters counters();
    // Keeps every request from now on (off at first).
    void recordRequests(bool on);
    std::vector<Request> requests();
    // Whether a block still fails to read (for tests that count what is bad).
    bool readFails(uint32_t block);

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override;

    bool isAttached();

    // Called before each write request, on the writing thread (set it before use).
    std::function<void()> beforeWrite;

private:
    struct Fault {
        uint32_t last;
        uint32_t remaining; // always = for ever
    };
    using FaultSet = std::map<uint32_t, Fault>; // by first block

    friend class ForwardingBlockDev<FaultyBlockDev>;

    explicit FaultyBlockDev(Ref<BlockDev> const& inner);
    BlockDev* innerDevice() { return m_inner.get(); }
    static void addFaults(FaultSet& set, uint32_t first, uint32_t count, uint32_t times);
    // The first failing block of [start, start + count), or start + count; uses up
    // one failure of that block.
    uint32_t firstFailure(FaultSet& set, uint32_t start, uint32_t count, uint32_t limit);
    uint32_t transfer(bool write, bool shared, uint32_t start, uint32_t count, uint32_t byteOffset, uint8_t* buffer);

    std::mutex m_mutex;
    Ref<BlockDev> m_inner;
    Ref<PMem> m_memory;
    FaultSet m_readFaults;
    FaultSet m_writeFaults;
    uint32_t m_latencyMs = 0;
    uint32_t m_fullAfter = always;
    uint32_t m_goneAt = always;
    bool m_gone = false;
    Counters m_counters;
    bool m_recording = false;
    std::vector<Request> m_requests;
};
