#pragma once

#include "platform/osdevreg/OsdevregApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// A client of a device node that a driver registered (DeviceService): it finds the
// node and waits for the driver to engage it. Other images call the operations by
// slot, so their order is fixed.
class OSDEVREG_API DeviceClient : public Object {
public:
    // A client of the node registered under the name; empty when there is none.
    // The node is looked for during lookMilliseconds (0: once).
    static Ref<DeviceClient> create(Ref<String> name, uint32_t lookMilliseconds);

    // How long a found node may take to admit the client.
    static constexpr uint32_t admissionMilliseconds = 5000;

    ~DeviceClient() override;

    // Waits until the driver has engaged the node: true when it has, or does so
    // within the time; false on time-out or when the driver goes away.
    virtual bool wait(uint32_t milliseconds) = 0;

protected:
    DeviceClient() = default;
};
