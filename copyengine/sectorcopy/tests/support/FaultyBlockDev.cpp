#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

FaultyBlockDev::FaultyBlockDev(Ref<BlockDev> const& inner)
    : m_inner(inner)
{
}

Ref<FaultyBlockDev> FaultyBlockDev::create(Ref<BlockDev> inner)
{
    if (!inner)
        return {};
    return Ref<FaultyBlockDev>(new FaultyBlockDev(inner));
}

void FaultyBlockDev::addFaults(FaultSet& set, uint32_t first, uint32_t count, uint32_t times)
{
    if (count == 0)
        return;
    uint32_t last = first + (count - 1);
    // Blocks listed again take the new count: drop what overlaps first.
    for (auto it = set.begin(); it != set.end();) {
        if (it->first > last || it->second.last < first) {
            ++it;
            continue;
        }
        Fault old = it->second;
        uint32_t oldFirst = it->first;
        it = set.erase(it);
        if (oldFirst < first)
            set[oldFirst] = { first - 1, old.remaining };
        if (old.last > last)
            set[last + 1] = { old.last, old.remaining };
    }
    set[first] = { last, times };
}

void FaultyBlockDev::failReads(uint32_t first, uint32_t count, uint32_t times)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    addFaults(m_readFaults, first, count, times);
}

void FaultyBlockDev::failWrites(uint32_t first, uint32_t count, uint32_t times)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    addFaults(m_writeFaults, first, count, times);
}

void FaultyBlockDev::failReads(std::vector<BlockRun> const& runs)
{
    for (BlockRun const& run : runs)
        failReads(run.first, run.count);
}

bool FaultyBlockDev::loadRescueMap(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto areas = parseRescueMap(text);
    if (!areas)
        return false;
    failReads(unfinishedBlocks(*areas));
    return true;
}

void FaultyBlockDev::setFailureLatency(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_latencyMs = milliseconds;
}

void FaultyBlockDev::setFullAfter(uint32_t blocks)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_fullAfter = blocks;
}

void FaultyBlockDev::goAwayAt(uint32_t block)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_goneAt = block;
}

uint32_t FaultyBlockDev::flags()
{
    bool gone;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        gone = m_gone;
    }
    return m_inner->flags() | (gone ? BlockDevFlags::gone : 0);
}

FaultyBlockDev::Counters FaultyBlockDev::counters()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_counters;
}

void FaultyBlockDev::recordRequests(bool on)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_recording = on;
    m_requests.clear();
}

std::vector<FaultyBlockDev::Request> FaultyBlockDev::requests()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

bool FaultyBlockDev::readFails(uint32_t block)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_readFaults.upper_bound(block);
    if (it == m_readFaults.begin())
        return false;
    --it;
    return block <= it->second.last && it->second.remaining != 0;
}

void FaultyBlockDev::attach(Ref<PMem> const& memory)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_memory = memory;
    }
    m_inner->attach(memory);
}

bool FaultyBlockDev::isAttached()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return bool(m_memory);
}

uint32_t FaultyBlockDev::firstFailure(FaultSet& set, uint32_t start, uint32_t count, uint32_t limit)
{
    uint64_t const end = uint64_t(start) + count;
    uint64_t failure = end;
    if (limit < end)
        failure = limit > start ? limit : start;
    // The fault that starts at or before `start`, then those that start inside.
    auto it = set.upper_bound(start);
    if (it != set.begin())
        --it;
    for (; it != set.end() && it->first < failure; ++it) {
        Fault& fault = it->second;
        if (fault.last < start || fault.remaining == 0)
            continue;
        uint32_t block = it->first > start ? it->first : start;
        if (block >= failure)
            break;
        failure = block;
        if (fault.remaining != always) {
            // Split the failing block off so that only it uses up a failure.
            uint32_t first = it->first;
            Fault whole = fault;
            set.erase(it);
            if (first < block)
                set[first] = { block - 1, whole.remaining };
            if (whole.last > block)
                set[block + 1] = { whole.last, whole.remaining };
            set[block] = { block, whole.remaining - 1 };
        }
        break;
    }
    return uint32_t(failure);
}

uint32_t FaultyBlockDev::transfer(bool write, bool shared, uint32_t start, uint32_t count, uint32_t byteOffset,
                                  uint8_t* buffer)
{
    uint32_t good;
    uint32_t latency;
    if (write && beforeWrite)
        beforeWrite();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (write) {
            ++m_counters.writes;
            m_counters.sharedWrites += shared;
        } else {
            ++m_counters.reads;
            m_counters.sharedReads += shared;
        }
        uint32_t failure = write ? firstFailure(m_writeFaults, start, count, m_fullAfter)
                                 : firstFailure(m_readFaults, start, count, always);
        // Only a request for the disk's blocks reaches m_goneAt (never when it is
        // `always`): not the identify record that a read of the block past the
        // last possible one asks for.
        bool const reaches = m_goneAt != always && start != BlockDev::identifyBlock
            && uint64_t(start) + count > m_goneAt;
        m_gone = m_gone || reaches;
        if (m_gone)
            failure = start;
        good = failure - start;
        latency = good < count ? m_latencyMs : 0;
        if (good < count)
            ++(write ? m_counters.failedWrites : m_counters.failedReads);
    }
    uint32_t done = 0;
    if (good > 0) {
        if (shared)
            done = write ? m_inner->writeShared(start, good, byteOffset) : m_inner->readShared(start, good, byteOffset);
        else
            done = write ? m_inner->write(start, good, buffer) : m_inner->read(start, good, buffer);
    }
    if (!write && done < count) {
        uint8_t* rest = nullptr;
        if (shared) {
            std::lock_guard<std::mutex> guard(m_mutex);
            uint64_t const end = byteOffset + uint64_t(count) * 512;
            if (m_memory && end <= m_memory->size())
                rest = m_memory->address(byteOffset);
        } else {
            rest = buffer;
        }
        if (rest)
            std::memset(rest + uint64_t(done) * 512, garbage, size_t(count - done) * 512);
    }
    if (latency)
        std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    std::lock_guard<std::mutex> guard(m_mutex);
    (write ? m_counters.blocksWritten : m_counters.blocksRead) += done;
    if (m_recording)
        m_requests.push_back({ write, start, count, done });
    return done;
}

uint32_t FaultyBlockDev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return transfer(false, true, start, count, byteOffset, nullptr);
}

uint32_t FaultyBlockDev::read(uint32_t start, uint32_t count, void* buffer)
{
    return transfer(false, false, start, count, 0, static_cast<uint8_t*>(buffer));
}

uint32_t FaultyBlockDev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return transfer(true, true, start, count, byteOffset, nullptr);
}

uint32_t FaultyBlockDev::write(uint32_t start, uint32_t count, void const* buffer)
{
    return transfer(true, false, start, count, 0, static_cast<uint8_t*>(const_cast<void*>(buffer)));
}
