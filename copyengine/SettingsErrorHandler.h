#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"

#include <cstdint>

// Where a device reports a failed write of its own to the task that drives it.
// A negative code is fatal (the task stops), 0 says the problem is over, a
// positive code asks whether to go on (true: write again).
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API SettingsErrorHandler : public virtual Object {
public:
    // A device's storage failed.
    static constexpr int32_t storageFailed = int32_t(0x80001004u);
    // A write could not complete; may the device try again?
    static constexpr int32_t writeIncomplete = 4096;
    static constexpr int32_t problemOver = 0;

    ~SettingsErrorHandler() override;

    virtual bool onSettingsError(int32_t code) = 0;

protected:
    SettingsErrorHandler() = default;
};
