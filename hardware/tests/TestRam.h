/*
 * Backs DMA with a byte vector whose own host address serves as the physical base. read and write
 * turn a physical address into an offset after holds has accepted the range, while byte and put
 * let a test reach the buffer by offset; the four share one mutex.
 */
#pragma once

// The machine's RAM as a model's DMA reaches it in the register-level model
// tests: a buffer of the test, by its host addresses (the build is 32-bit).

#include "hardware/device/DeviceModel.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

struct TestRam : HostKernel::DmaWindow {
    explicit TestRam(uint32_t bytes = 0x10000)
        : memory(bytes)
    {
    }

    std::vector<uint8_t> memory;
    std::mutex lock;

    uint32_t base() { return uint32_t(uintptr_t(memory.data())); }
    bool holds(uint32_t physical, uint32_t length)
    {
        // Subtracting rather than adding keeps the check free of 32-bit wraparound. With 0x10000
        // bytes, offset 0xFFF0 takes a length of 0x10 but not 0x11; zero length is refused.
        return length > 0 && physical >= base() && physical - base() <= memory.size()
            && length <= memory.size() - (physical - base());
    }
    bool read(uint32_t physical, void* buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!holds(physical, length))
            return false;
        std::memcpy(buffer, memory.data() + (physical - base()), length);
        return true;
    }
    bool write(uint32_t physical, void const* buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!holds(physical, length))
            return false;
        std::memcpy(memory.data() + (physical - base()), buffer, length);
        return true;
    }
    uint8_t byte(uint32_t offset)
    {
        std::lock_guard<std::mutex> hold(lock);
        return memory[offset];
    }
    void put(uint32_t offset, void const* bytes, uint32_t length)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::memcpy(memory.data() + offset, bytes, length);
    }
};
