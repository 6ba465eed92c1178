#include "copyengine/sectorcopy/UnitRescue.h"

#include "copyengine/sectorcopy/UnreadableBlocks.h"
#include "runtime/Mem.h"
#include "runtime/Sys.h"

namespace {
constexpr uint32_t smallStep = 8; // a failing piece of at most this many blocks goes to single blocks
constexpr uint32_t goodRunToGrow = 2; // more complete pieces in a row than this let the step grow
}

void advanceRescueStep(RescueStep& state, bool complete)
{
    if (state.step > 1) {
        if (!complete) {
            state.step = state.step <= smallStep ? 1 : state.step / 2;
            state.good = 0;
            return;
        }
        state.position += state.step;
        ++state.good;
    } else {
        if (complete) {
            ++state.good;
        } else {
            ++state.errors;
            state.good = 0;
        }
        ++state.position;
    }
    if (complete && state.good > goodRunToGrow)
        state.step = state.step == 1 ? smallStep : state.step * 2;
}

bool CopyStop::checkGone(BlockDev& device)
{
    if (!(device.flags() & BlockDevFlags::gone))
        return false;
    BlockDev* none = nullptr;
    m_lost.compare_exchange_strong(none, &device);
    request();
    return true;
}

UnitRescue::UnitRescue(BlockDev* device, bool toDevice, TransferArea const* area, uint32_t retries, CopyStop* stop,
                       UnreadableBlocks* unreadable)
    : m_device(device)
    , m_toDevice(toDevice)
    , m_area(area)
    , m_retries(retries)
    , m_stop(stop)
    , m_unreadable(unreadable)
{
}

uint32_t UnitRescue::transfer(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block)
{
    return m_area->transfer(*m_device, m_toDevice, start, count, buffer, block);
}

void UnitRescue::markFailed(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, bool unreadable)
{
    if (m_toDevice)
        return;
    m_area->zero(buffer, block, count);
    if (unreadable && m_unreadable)
        m_unreadable->add(start, count);
}

uint32_t UnitRescue::run(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, bool plainRepeats,
                         uint8_t* map, std::atomic<uint32_t>& errors, std::atomic<uint32_t>* progress)
{
    uint32_t const began = Sys::info(SysInfo::ticks);
    uint32_t done = 0;

    if (m_retries == noRetries) {
        errors.fetch_add(count, std::memory_order_relaxed);
        markFailed(start, count, buffer, block, true);
    } else {
        bool whole = false;
        if (plainRepeats) {
            for (uint32_t i = 0; i < repeats() && !whole; ++i)
                whole = transfer(start, count, buffer, block) == count;
        }
        if (whole) {
            done = count;
            if (map)
                Mem::fill8(map, count, 1);
        } else {
            done = narrow(start, count, buffer, block, 0, map, errors, progress);
        }
    }

    m_retryTime.fetch_add(Sys::info(SysInfo::ticks) - began, std::memory_order_relaxed);
    return done;
}

uint32_t UnitRescue::rescue(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, uint8_t* map,
                            std::atomic<uint32_t>& errors, std::atomic<uint32_t>* progress)
{
    uint32_t const began = Sys::info(SysInfo::ticks);
    uint32_t const done = narrow(start, count, buffer, block, m_retries == noRetries ? 0 : repeats(), map, errors,
                                 progress);
    m_retryTime.fetch_add(Sys::info(SysInfo::ticks) - began, std::memory_order_relaxed);
    return done;
}

uint32_t UnitRescue::narrow(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, uint32_t blockRepeats,
                            uint8_t* map, std::atomic<uint32_t>& errors, std::atomic<uint32_t>* progress)
{
    uint32_t done = 0;
    // Half the unit first; a unit of one block starts with that block.
    RescueStep state { count > 1 ? count / 2 : 1, 0, 0, 0 };
    while (!m_stop->requested() && state.position < count) {
        if (state.step > count - state.position)
            state.step = count - state.position;
        uint32_t const at = state.position;
        uint32_t const step = state.step;
        bool complete = transfer(start + at, step, buffer, block + at) == step;
        for (uint32_t i = 0; step == 1 && !complete && i < blockRepeats; ++i)
            complete = transfer(start + at, 1, buffer, block + at) == 1;
        if (complete) {
            done += step;
            if (map)
                Mem::fill8(map + at, step, 1);
        } else if (m_stop->checkGone(*m_device)) {
            break; // nothing more comes from it
        } else if (step == 1) {
            markFailed(start + at, 1, buffer, block + at, true);
        }
        advanceRescueStep(state, complete);
        if (progress)
            progress->store(start + state.position, std::memory_order_relaxed);
    }
    errors.fetch_add(state.errors, std::memory_order_relaxed);
    // A stop leaves the rest unread: never hand on what the buffer held.
    if (state.position < count)
        markFailed(start + state.position, count - state.position, buffer, block + state.position, false);
    return done;
}
