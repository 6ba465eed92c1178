#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/textio/OstextioApi.h"

class CharPrinter;

// An object that prints itself onto a printer.
class OSTEXTIO_API Printable : public Object {
public:
    ~Printable() override;

    virtual void printOn(Ref<CharPrinter> printer) = 0;

protected:
    Printable() = default;
};
