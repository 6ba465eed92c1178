/*
 * Checks each DMA transfer of a device against the RAM window and then copies it straight from or
 * to the host's mapping of the RAM. read and write both go through allowed, which logs a refusal,
 * while holds is the silent test that others can use for ranges they pass on.
 */
#include "hardware/device/RamWindow.h"

#include "hardware/device/PhysicalPool.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace HostKernel {

RamWindow::RamWindow(uint8_t* ram, uint32_t ramSize, MachineLog log, std::string device)
    : m_ram(ram)
    , m_ramSize(ramSize)
    , m_log(log)
    , m_device(std::move(device))
{
}

bool RamWindow::holds(uint32_t physical, uint32_t length) const
{
    // Compares length with the space left instead of adding, since physical + length could wrap:
    // with 0x1000000 bytes of RAM, 0x2000 bytes at 0xFFF000 fail because only 0x1000 remain.
    return length > 0 && physical >= PhysicalPool::lowest && physical < m_ramSize && length <= m_ramSize - physical;
}

bool RamWindow::allowed(char const* what, uint32_t physical, uint32_t length)
{
    if (holds(physical, length))
        return true;
    char line[160];
    std::snprintf(line, sizeof line, "machine: %s: DMA %s of %u bytes at 0x%08x leaves the machine's RAM; refused",
                  m_device.c_str(), what, length, physical);
    if (m_log)
        m_log(line);
    return false;
}

bool RamWindow::read(uint32_t physical, void* buffer, uint32_t length)
{
    if (!allowed("read", physical, length))
        return false;
    // Keeps the copy from moving ahead of loads this thread made before it.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::memcpy(buffer, m_ram + physical, length);
    return true;
}

bool RamWindow::write(uint32_t physical, void const* buffer, uint32_t length)
{
    if (!allowed("write", physical, length))
        return false;
    std::memcpy(m_ram + physical, buffer, length);
    // Keeps the copied data ahead of stores this thread makes afterwards.
    std::atomic_thread_fence(std::memory_order_release);
    return true;
}

}
