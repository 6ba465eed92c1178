#pragma once

// ATA disks behind IDE channels' ports on the fake kernel: each channel has
// its eight command-block ports, one control port and an interrupt line, and
// a disk as master, as slave, or both; every other port floats. The registers
// are typed in from the ATA register set as numbers: the fake shares no header
// with the driver.
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class FakeIdeBus {
public:
    enum class Mode { normal, hang, silent }; // silent: commands end, the line stays low

    struct Channel {
        uint16_t base;
        uint16_t control;
        uint32_t line;
        bool master;
        bool slave;
    };
    static constexpr Channel legacyPrimary = { 0x1F0, 0x3F6, 14, true, false };

    explicit FakeIdeBus(FakeKernel& kernel, std::vector<Channel> const& channels = { legacyPrimary })
    {
        for (Channel const& channel : channels)
            m_channels.push_back({ channel });
        kernel.answer(KernelCall::reservePorts, [this](KernelCallBlock& block) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_reserved.push_back({ block.ioPort, kernelBlockWord(&block, KernelBlockOffset::hwCount) });
            block.result = 1;
        });
        kernel.answer(KernelCall::reserveIrq, [this](KernelCallBlock& block) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back(block.irqLine);
            block.result = 1;
        });
        kernel.answer(KernelCall::waitIrq, [this](KernelCallBlock& block) {
            block.result = waitLine(block.irqLine, kernelBlockWord(&block, KernelBlockOffset::hwTimeout)) ? 1 : 0;
        });
        kernel.answer(KernelCall::portIn, [this](KernelCallBlock& block) {
            setKernelBlockWord(&block, KernelBlockOffset::hwValue, in(block.ioPort));
            block.result = 1;
        });
        kernel.answer(KernelCall::portOut, [this](KernelCallBlock& block) {
            out(block.ioPort, uint8_t(kernelBlockWord(&block, KernelBlockOffset::hwValue)));
            block.result = 1;
        });
        kernel.answer(KernelCall::portInString, [this](KernelCallBlock& block) {
            auto* words = reinterpret_cast<uint16_t*>(uintptr_t(kernelBlockWord(&block, KernelBlockOffset::hwAddress)));
            uint32_t const count = kernelBlockWord(&block, KernelBlockOffset::hwCount);
            for (uint32_t i = 0; i < count; ++i)
                words[i] = identifyWord(i);
            std::lock_guard<std::mutex> hold(m_lock);
            if (State* channel = at(block.ioPort))
                channel->status = 0x50;
            block.result = 1;
        });
    }

    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_mode = mode;
    }
    uint32_t softResets()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_softResets;
    }
    uint32_t commands(uint8_t command)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_commands[command];
    }
    // (first port, count) of each reservation, and the interrupt lines reserved.
    std::vector<std::pair<uint32_t, uint32_t>> reserved()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_reserved;
    }
    std::vector<uint32_t> lines()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    void clearRecords()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_reserved.clear();
        m_lines.clear();
    }

private:
    // IDENTIFY DEVICE: varied words, and an ATA disk of 65536 blocks by 28-bit
    // LBA (geometry 1024/16/63, no 48-bit command set).
    static uint16_t identifyWord(uint32_t i)
    {
        switch (i) {
        case 0:
            return 0x0040;
        case 49:
            return 0x0200;
        case 54:
            return 1024;
        case 55:
            return 16;
        case 56:
            return 63;
        case 60:
            return 0;
        case 61:
            return 1;
        case 83:
            return 0x4000;
        case 86:
            return 0;
        case 87:
            return 0x4000;
        default:
            return uint16_t(0x4000 + i * 3);
        }
    }

    struct State {
        Channel ports;
        uint8_t status = 0x50;
        bool slaveSelected = false;
        uint32_t raised = 0;

        bool selectedPresent() const { return slaveSelected ? ports.slave : ports.master; }
    };

    // The channel whose command-block or control port this is.
    State* at(uint32_t port)
    {
        for (State& channel : m_channels) {
            if ((port >= channel.ports.base && port < channel.ports.base + 8u) || port == channel.ports.control)
                return &channel;
        }
        return nullptr;
    }

    uint32_t in(uint32_t port)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        State* channel = at(port);
        if (!channel)
            return 0xFF;
        uint32_t const base = channel->ports.base;
        if (port == base + 7 || port == channel->ports.control)
            return channel->selectedPresent() ? channel->status : 0xFF; // nobody drives the bus
        switch (port - base) {
        case 1:
            return 0x01; // diagnostic code: no error
        case 2:
        case 3:
            return 0x01; // signature of an ATA device: 01 01 00 00
        default:
            return port > base ? 0 : 0xFF;
        }
    }

    void out(uint32_t port, uint8_t value)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        State* channel = at(port);
        if (!channel)
            return;
        uint32_t const base = channel->ports.base;
        if (port == base + 6) {
            channel->slaveSelected = (value & 0x10) != 0;
            return;
        }
        if (port == channel->ports.control) {
            if (value & 0x04) { // SRST: the device drops what it did
                ++m_softResets;
                channel->status = 0x50;
                m_mode = Mode::normal;
            }
            return;
        }
        if (port != base + 7)
            return;
        ++m_commands[value];
        if (m_mode == Mode::hang) {
            channel->status = 0x80; // BSY for good
            return;
        }
        channel->status = value == 0xEC ? 0x58 : 0x50; // IDENTIFY DEVICE has a block to read
        if (m_mode == Mode::silent)
            return;
        ++channel->raised;
        m_changed.notify_all();
    }

    bool waitLine(uint32_t line, uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        State* raised = nullptr;
        auto find = [&] {
            for (State& channel : m_channels) {
                if (channel.ports.line == line && channel.raised > 0)
                    raised = &channel;
            }
            return raised != nullptr;
        };
        if (!m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), find))
            return false;
        --raised->raised;
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<State> m_channels;
    Mode m_mode = Mode::normal;
    uint32_t m_softResets = 0;
    uint32_t m_commands[256] = {};
    std::vector<std::pair<uint32_t, uint32_t>> m_reserved;
    std::vector<uint32_t> m_lines;
};
