#pragma once

// A device of the simulated machine modelled by the host itself (for the
// controllers QEMU has no model of). The machine places it in a PCI slot, sends
// it the configuration, port and register accesses of its function and ranges,
// and gives it the machine's RAM for its DMA and a line to raise.

#include <cstdint>

namespace HostKernel {

// The machine's RAM as a model's DMA engine reaches it: every transfer is checked
// against the RAM's bounds and fails whole when it leaves them.
class DmaWindow {
public:
    virtual ~DmaWindow() = default;
    virtual bool read(uint32_t physical, void* buffer, uint32_t length) = 0;
    virtual bool write(uint32_t physical, void const* buffer, uint32_t length) = 0;
};

// The model's INTx output, which the machine routes to its interrupt line.
class InterruptOutput {
public:
    virtual ~InterruptOutput() = default;
    virtual void setLevel(bool asserted) = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Ids, class and the sizes and kinds of its ranges (as PciFunctionEntry has them).
    virtual uint16_t vendorId() = 0;
    virtual uint16_t deviceId() = 0;
    virtual uint32_t classCode() = 0;
    virtual uint32_t barSize(uint32_t bar) = 0; // 0: no range
    virtual uint8_t barKind(uint32_t bar) = 0; // BarKind

    // Configuration space: dword aligned offsets below 256.
    virtual uint32_t configRead(uint32_t offset) = 0;
    virtual void configWrite(uint32_t offset, uint32_t value) = 0;

    // Accesses within a range: offset from its base, width 1, 2 or 4.
    virtual uint32_t ioRead(uint32_t bar, uint32_t offset, uint32_t width) = 0;
    virtual void ioWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) = 0;
    virtual uint32_t memoryRead(uint32_t bar, uint32_t offset, uint32_t width) = 0;
    virtual void memoryWrite(uint32_t bar, uint32_t offset, uint32_t width, uint32_t value) = 0;

    // Called once before the first access; both stay valid while the model lives.
    virtual void attach(DmaWindow& dma, InterruptOutput& interrupt) = 0;
};

}
