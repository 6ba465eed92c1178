/*
 * Emulates a small register device whose I/O and memory ranges both reach the same eight 32-bit
 * words through read and write. Storing a command wakes the sequencer; its step takes the command
 * and parameters out of the registers, moves the data through the host's DMA window, then
 * publishes result, status and interrupt. One mutex guards the words on both sides, while the
 * configuration register is a separate atomic. attach has to run before a command arrives, because
 * the services it stores are dereferenced from then on.
 */
#pragma once

// A small device model for the machine's tests: one register file behind an I/O
// range and a memory range, a configuration register of its own, and a DMA
// engine its sequencer runs: a command fills a RAM range with a byte or sums it,
// then sets the status and raises the interrupt until the status is written back.

#include "hardware/device/DeviceModel.h"
#include "hardware/device/HardwareBus.h"
#include "hardware/device/SequencerThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ModelTest {

namespace Register {
enum : uint32_t {
    scratch = 0x00,
    dmaAddress = 0x04,
    dmaLength = 0x08,
    command = 0x0C, // Command; wakes the sequencer
    status = 0x10, // Status; writing its bits back clears them and lowers the line
    result = 0x14, // the byte sum of a read
};
}

namespace Command {
enum : uint32_t {
    fill = 1, // the range gets the scratch register's low byte
    sum = 2,
};
}

namespace Status {
enum : uint32_t {
    done = 1,
    failed = 2,
};
}

constexpr uint16_t vendor = 0x4B56;
constexpr uint16_t device = 0x0001;
constexpr uint32_t storageClass = 0x010000;
constexpr uint32_t subsystem = 0x00114B56;
constexpr uint32_t ioBytes = 256;
constexpr uint32_t memoryBytes = 4096;
constexpr uint32_t ownConfigRegister = 0x40;

class TestModel : public HostKernel::DeviceModel {
public:
    uint16_t vendorId() override { return vendor; }
    uint16_t deviceId() override { return device; }
    uint8_t revisionId() override { return 3; }
    uint32_t classCode() override { return storageClass; }
    uint32_t subsystemIds() override { return subsystem; }
    uint32_t barSize(uint32_t bar) override { return bar == 0 ? ioBytes : bar == 1 ? memoryBytes : 0; }
    uint8_t barKind(uint32_t bar) override
    {
        return bar == 0 ? HostKernel::BarKind::io : bar == 1 ? HostKernel::BarKind::memory : HostKernel::BarKind::none;
    }
    uint32_t configRead(uint32_t offset) override { return offset == ownConfigRegister ? m_config.load() : 0; }
    void configWrite(uint32_t offset, uint32_t value) override
    {
        if (offset == ownConfigRegister)
            m_config = value;
    }
    uint32_t ioRead(uint32_t, uint32_t offset, uint32_t width) override { return read(offset, width); }
    void ioWrite(uint32_t, uint32_t offset, uint32_t width, uint32_t value) override { write(offset, width, value); }
    uint32_t memoryRead(uint32_t, uint32_t offset, uint32_t width) override { return read(offset, width); }
    void memoryWrite(uint32_t, uint32_t offset, uint32_t width, uint32_t value) override
    {
        write(offset, width, value);
    }
    void attach(HostKernel::ModelServices const& services) override { m_host.emplace(services); }
    HostKernel::ScsiExecutor* scsi() { return m_host ? m_host->scsi : nullptr; }

    void sequencerStep() override
    {
        std::unique_lock<std::mutex> hold(m_lock);
        uint32_t const command = m_registers[Register::command / 4];
        if (command == 0)
            return;
        // Taken and cleared under one hold of the lock, so a command written during the DMA stays
        // in the register for a later step instead of being erased.
        m_registers[Register::command / 4] = 0;
        uint32_t const address = m_registers[Register::dmaAddress / 4];
        uint32_t const length = m_registers[Register::dmaLength / 4];
        uint8_t const fill = uint8_t(m_registers[Register::scratch / 4]);
        // The DMA works on the local copies, so register accesses are not held up while it runs.
        hold.unlock();
        // Any other nonzero command leaves this false and ends as failed, as does a refused DMA; a
        // fill or a failure reports a sum of 0.
        bool good = false;
        uint32_t sum = 0;
        std::vector<uint8_t> bytes(length, fill);
        if (command == Command::fill) {
            good = m_host->dma.write(address, bytes.data(), length);
        } else if (command == Command::sum && m_host->dma.read(address, bytes.data(), length)) {
            for (uint8_t byte : bytes)
                sum += byte;
            good = true;
        }
        hold.lock();
        m_registers[Register::result / 4] = sum;
        // ORed in, so an outcome not yet written back survives the next command.
        m_registers[Register::status / 4] |= good ? Status::done : Status::failed;
        m_host->interrupt.setLevel(true);
    }

private:
    uint32_t read(uint32_t offset, uint32_t width)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (offset / 4 >= registerCount)
            return 0;
        // Narrow reads pick bytes out of the word: offset 0x11 with width 1 takes word 4, shifts
        // by 8 and masks with 0xFF. Width 4 has its own mask because shifting a 32-bit one by 32
        // is undefined.
        return m_registers[offset / 4] >> (8 * (offset % 4)) & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    }
    void write(uint32_t offset, uint32_t width, uint32_t value)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only aligned 32-bit writes take effect; the rest are dropped.
        if (width != 4 || offset % 4 || offset / 4 >= registerCount)
            return;
        if (offset == Register::status) {
            // With status 3, writing 1 leaves 2 and the line stays up; it drops once no bit
            // remains.
            m_registers[offset / 4] &= ~value;
            if (m_registers[offset / 4] == 0)
                m_host->interrupt.setLevel(false);
            return;
        }
        // The word is stored before the wake, so the woken step finds it.
        m_registers[offset / 4] = value;
        if (offset == Register::command)
            m_host->sequencer.wake();
    }

    static constexpr uint32_t registerCount = 8;
    std::mutex m_lock;
    uint32_t m_registers[registerCount] = {};
    std::atomic<uint32_t> m_config { 0 };
    std::optional<HostKernel::ModelServices> m_host;
};

}
