#pragma once

#include "platform/ospci/OspciApi.h"
#include "platform/ospci/PCISpace.h"
#include "runtime/KernelInterface.h"

#include <cstdint>

// The configuration header of a PCI function as the machine's firmware left it:
// ids, class, base address ranges and interrupt line, read once at creation; the
// command register and the programming interface are read and written live.
class OSPCI_API PCIHeader : public Object {
public:
    // Kinds of a base address range.
    static constexpr uint32_t barNone = 0;
    static constexpr uint32_t barIo = 1;
    static constexpr uint32_t barMemory = 3;
    // Command register bits.
    static constexpr uint16_t commandIo = 0x1;
    static constexpr uint16_t commandMemory = 0x2;
    static constexpr uint16_t commandBusMaster = 0x4;

    // Empty for an empty space or when the kernel gives no record.
    static Ref<PCIHeader> create(Ref<PCISpace> const& space);

    ~PCIHeader() override;

    virtual uint16_t vendorId();
    virtual uint16_t deviceId();
    virtual uint16_t command();
    virtual void setCommand(uint16_t value);
    // class << 16 | subclass << 8 | programming interface
    virtual uint32_t classCode();
    virtual uint8_t programmingInterface();
    virtual void setProgrammingInterface(uint8_t value);
    // Range i (0 to 5): base with the type bits removed (0 without a range), size
    // in bytes and kind.
    virtual uint32_t barBase(uint32_t i);
    virtual uint32_t barSize(uint32_t i);
    virtual uint32_t barKind(uint32_t i);
    virtual uint8_t interruptLine();
    virtual void writeConfig32(uint32_t offset, uint32_t value);

private:
    PCIHeader(Ref<PCISpace> const& space, KernelPciFunction const& record);

    Ref<PCISpace> m_space;
    KernelPciFunction m_record;
};
