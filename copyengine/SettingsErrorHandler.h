#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"

#include <cstdint>

// Where a block device reports a failure of its own storage to the task that
// writes through it, on the thread that carries out the failing write. A negative
// code: the storage failed and the task ends. A positive code: a write could not
// complete; the answer says whether the task may go on (the user chose to resume).
// 0: the problem is over.
class COPYENGINE_API SettingsErrorHandler : public Object {
public:
    ~SettingsErrorHandler() override;

    virtual bool onSettingsError(int32_t code) = 0;

protected:
    SettingsErrorHandler() = default;
};
