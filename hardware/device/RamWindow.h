#pragma once

// The part of the machine's RAM that device DMA may reach: from 1 MiB (where
// PMem's blocks lie; below are the legacy areas and the ROM) to the RAM's end.
// A transfer that leaves it fails whole: nothing is moved and the refusal is
// logged with the device's name.

#include "hardware/device/DeviceModel.h"
#include "hardware/qemu/QtestClient.h"

#include <cstdint>
#include <string>

namespace HostKernel {

class RamWindow : public DmaWindow {
public:
    RamWindow(uint8_t* ram, uint32_t ramSize, MachineLog log, std::string device);

    // True when [physical, physical + length) lies in the window (length > 0).
    bool holds(uint32_t physical, uint32_t length) const;
    // The host's address of a range the window holds.
    uint8_t* at(uint32_t physical) const { return m_ram + physical; }

    bool read(uint32_t physical, void* buffer, uint32_t length) override;
    bool write(uint32_t physical, void const* buffer, uint32_t length) override;

private:
    bool allowed(char const* what, uint32_t physical, uint32_t length);

    uint8_t* m_ram;
    uint32_t m_ramSize;
    MachineLog m_log;
    std::string m_device;
};

}
