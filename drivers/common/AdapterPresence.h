#pragma once

#include "platform/ospci/PCISpace.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <atomic>
#include <cstdint>

// Whether a driver's PCI adapter still answers. An adapter that has gone (pulled,
// or the machine's hardware ended) reads all ones, its vendor id 0xFFFF, as a
// card removed by surprise does. A driver asks when a status reads all ones or a
// command fails or times out; once the adapter is gone it stays gone: the driver
// runs no recovery and ends every request at once with an error.
class AdapterPresence final : public Object {
public:
    // name goes into the one log line ("IDE controller", "AHCI adapter", ...). A
    // driver without a PCI function gets one that never reports its adapter gone.
    static Ref<AdapterPresence> create(Ref<PCISpace> const& pci, char const* name);

    // Asks the adapter unless it is known to be gone; true when it is gone.
    bool check();
    // What is known, without asking.
    bool gone() const { return m_gone.load(); }

private:
    AdapterPresence(Ref<PCISpace> const& pci, char const* name);

    Ref<PCISpace> m_pci;
    char const* m_name;
    std::atomic<bool> m_gone { false };
};
