#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/inifile/OsinifileApi.h"

// One line of an INI section: a key and its value. A line that is no key-value
// pair has an empty key and the whole (trimmed) line as its value. Other images
// call these by slot, so their order is fixed.
class OSINIFILE_API IniEntry : public Object {
public:
    // Empty Ref when memory is short.
    static Ref<IniEntry> create(Ref<String> key, Ref<String> value);

    ~IniEntry() override;

    virtual Ref<String> key() = 0;
    virtual Ref<String> value() = 0;

protected:
    IniEntry() = default;
};
