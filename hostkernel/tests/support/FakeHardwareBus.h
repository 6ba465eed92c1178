#pragma once

// A machine for tests of the hardware calls: ports and registers that keep what
// is written (and log the accesses), a PCI table with configuration space, level
// interrupt lines that a test raises and lowers, and RAM.

#include "hardware/device/HardwareBus.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace KernelTest {

class FakeHardwareBus : public HostKernel::HardwareBus {
public:
    static constexpr uint32_t lineCount = 24;

    explicit FakeHardwareBus(uint32_t ramBytes);
    ~FakeHardwareBus() override;

    // The bus holds the function; its configuration space starts with the ids,
    // the class and the interrupt line.
    uint32_t addFunction(HostKernel::PciFunctionEntry const& entry);
    void raise(uint32_t line);
    void lower(uint32_t line);

    uint32_t portRead(uint16_t port, uint32_t width) override;
    void portWrite(uint16_t port, uint32_t width, uint32_t value) override;
    void portReadString(uint16_t port, uint32_t width, uint8_t* buffer, uint32_t count) override;
    void portWriteString(uint16_t port, uint32_t width, uint8_t const* buffer, uint32_t count) override;
    uint32_t registerRead(uint32_t address, uint32_t width) override;
    void registerWrite(uint32_t address, uint32_t width, uint32_t value) override;
    uint32_t functionCount() override;
    bool functionEntry(uint32_t index, HostKernel::PciFunctionEntry& entry) override;
    uint32_t configRead(uint32_t index, uint32_t offset) override;
    void configWrite(uint32_t index, uint32_t offset, uint32_t value) override;
    bool waitInterrupt(uint32_t line, uint32_t timeoutMs) override;
    void cancelWaits(uint32_t line) override;
    uint8_t* ram() override { return memory; }
    uint32_t ramSize() override { return memorySize; }
    bool gone() override { return hardwareGone; }

    // Set by a test: the machine's hardware has gone.
    bool hardwareGone = false;

    // What string port reads answer, in order (all ones once used up), and what
    // string port writes left.
    std::vector<uint8_t> stringSource;
    std::vector<uint8_t> stringSink;
    // Every register access: address, width, value; writes also land in registers.
    struct Access {
        uint32_t address;
        uint32_t width;
        uint32_t value;
        bool write;
    };
    std::vector<Access> accesses;
    std::map<uint32_t, uint32_t> registers;
    uint32_t waiters(uint32_t line);

private:
    std::mutex lock;
    std::condition_variable changed;
    uint8_t ports[0x10000];
    size_t sourcePosition = 0;
    std::vector<HostKernel::PciFunctionEntry> functions;
    std::vector<std::vector<uint32_t>> config;
    bool level[lineCount] = {};
    uint32_t cancels[lineCount] = {};
    uint32_t waiting[lineCount] = {};
    uint8_t* memory = nullptr;
    uint32_t memorySize = 0;
};

// Installs a fake bus for a test's scope and takes it away again.
class InstalledBus {
public:
    explicit InstalledBus(uint32_t ramBytes = 8u << 20);
    ~InstalledBus();
    FakeHardwareBus bus;
};

}
