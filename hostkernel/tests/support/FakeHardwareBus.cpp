#include "hostkernel/tests/support/FakeHardwareBus.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace KernelTest {

FakeHardwareBus::FakeHardwareBus(uint32_t ramBytes)
    : memory(static_cast<uint8_t*>(std::aligned_alloc(4096, ramBytes)))
    , memorySize(ramBytes)
{
    std::memset(ports, 0xFF, sizeof ports);
    std::memset(memory, 0, ramBytes);
}

FakeHardwareBus::~FakeHardwareBus()
{
    std::free(memory);
}

uint32_t FakeHardwareBus::addFunction(HostKernel::PciFunctionEntry const& entry)
{
    std::lock_guard<std::mutex> hold(lock);
    functions.push_back(entry);
    std::vector<uint32_t> space(64, 0);
    space[0] = uint32_t(entry.deviceId) << 16 | entry.vendorId;
    space[2] = entry.classCode << 8;
    for (uint32_t bar = 0; bar < HostKernel::PciFunctionEntry::barCount; ++bar)
        space[4 + bar] = entry.barBase[bar] | (entry.barKind[bar] == HostKernel::BarKind::io ? 1 : 0);
    space[15] = entry.interruptLine;
    config.push_back(space);
    return uint32_t(functions.size() - 1);
}

void FakeHardwareBus::raise(uint32_t line)
{
    std::lock_guard<std::mutex> hold(lock);
    level[line] = true;
    changed.notify_all();
}

void FakeHardwareBus::lower(uint32_t line)
{
    std::lock_guard<std::mutex> hold(lock);
    level[line] = false;
}

uint32_t FakeHardwareBus::portRead(uint16_t port, uint32_t width)
{
    std::lock_guard<std::mutex> hold(lock);
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value |= uint32_t(ports[uint16_t(port + i)]) << (8 * i);
    return value;
}

void FakeHardwareBus::portWrite(uint16_t port, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> hold(lock);
    for (uint32_t i = 0; i < width; ++i)
        ports[uint16_t(port + i)] = uint8_t(value >> (8 * i));
}

void FakeHardwareBus::portReadString(uint16_t, uint32_t width, uint8_t* buffer, uint32_t count)
{
    std::lock_guard<std::mutex> hold(lock);
    for (uint32_t i = 0; i < width * count; ++i)
        buffer[i] = sourcePosition < stringSource.size() ? stringSource[sourcePosition++] : 0xFF;
}

void FakeHardwareBus::portWriteString(uint16_t, uint32_t width, uint8_t const* buffer, uint32_t count)
{
    std::lock_guard<std::mutex> hold(lock);
    stringSink.insert(stringSink.end(), buffer, buffer + width * count);
}

uint32_t FakeHardwareBus::registerRead(uint32_t address, uint32_t width)
{
    std::lock_guard<std::mutex> hold(lock);
    auto found = registers.find(address);
    uint32_t value = found == registers.end() ? 0 : found->second;
    accesses.push_back({ address, width, value, false });
    return value;
}

void FakeHardwareBus::registerWrite(uint32_t address, uint32_t width, uint32_t value)
{
    std::lock_guard<std::mutex> hold(lock);
    registers[address] = value;
    accesses.push_back({ address, width, value, true });
}

uint32_t FakeHardwareBus::functionCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return uint32_t(functions.size());
}

bool FakeHardwareBus::functionEntry(uint32_t index, HostKernel::PciFunctionEntry& entry)
{
    std::lock_guard<std::mutex> hold(lock);
    if (index >= functions.size())
        return false;
    entry = functions[index];
    return true;
}

uint32_t FakeHardwareBus::configRead(uint32_t index, uint32_t offset)
{
    std::lock_guard<std::mutex> hold(lock);
    return index < config.size() && offset < 256 ? config[index][offset / 4] : 0xFFFFFFFF;
}

void FakeHardwareBus::configWrite(uint32_t index, uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> hold(lock);
    if (index < config.size() && offset < 256)
        config[index][offset / 4] = value;
}

bool FakeHardwareBus::waitInterrupt(uint32_t line, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> hold(lock);
    if (line >= lineCount)
        return false;
    uint32_t const cancelled = cancels[line];
    ++waiting[line];
    changed.notify_all();
    bool const asserted = changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                           [&] { return level[line] || cancels[line] != cancelled; });
    --waiting[line];
    return asserted && level[line];
}

void FakeHardwareBus::cancelWaits(uint32_t line)
{
    std::lock_guard<std::mutex> hold(lock);
    if (line < lineCount) {
        ++cancels[line];
        changed.notify_all();
    }
}

uint32_t FakeHardwareBus::waiters(uint32_t line)
{
    std::lock_guard<std::mutex> hold(lock);
    return waiting[line];
}

InstalledBus::InstalledBus(uint32_t ramBytes)
    : bus(ramBytes)
{
    HostKernel::setHardwareBus(&bus);
}

InstalledBus::~InstalledBus()
{
    HostKernel::setHardwareBus(nullptr);
}

}
