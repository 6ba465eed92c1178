#pragma once

#include "platform/ospci/OspciApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// One PCI function of the machine. Finding a function claims it for the process
// until the process ends: no other process is handed it meanwhile.
class OSPCI_API PCISpace : public Object {
public:
    // A function with these ids; empty when there is none (or none left).
    static Ref<PCISpace> create(uint16_t vendorId, uint16_t deviceId);
    // A function of that class and subclass (and programming interface).
    static Ref<PCISpace> createByClass(uint8_t classCode, uint8_t subclass);
    static Ref<PCISpace> createByClass(uint8_t classCode, uint8_t subclass, uint8_t programmingInterface);

    ~PCISpace() override;

    // A configuration dword at a byte offset (rounded down to a multiple of 4);
    // all ones when the kernel refuses.
    virtual uint32_t readConfig32(uint32_t offset);
    virtual void writeConfig32(uint32_t offset, uint32_t value);
    virtual uint32_t bus();
    virtual uint32_t device();
    virtual uint32_t function();
    // The kernel's number of the function.
    virtual uint32_t index();

private:
    PCISpace(uint32_t index, uint32_t location);
    static Ref<PCISpace> claimed(uint32_t number, uint32_t value, uint32_t count);

    uint32_t m_index;
    uint32_t m_location;
};
