#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Ref.h"
#include "runtime/textio/CharPrinter.h"

// A printer that prints nothing: every operation answers the printer itself. It
// stands in for the log's printer on lines that are dropped.
class COPYENGINE_API NullPrinter : public CharPrinter {
public:
    static Ref<CharPrinter> create();
    ~NullPrinter() override;

private:
    NullPrinter() = default;
};
