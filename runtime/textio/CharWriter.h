#pragma once

#include "runtime/Object.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/textio/OstextioApi.h"

// A character sink over one byte stream. Every operation answers whether all of
// its bytes were written. Other images call these by slot, so their order is fixed.
class OSTEXTIO_API CharWriter : public Object {
public:
    // Empty Ref when memory is short.
    static Ref<CharWriter> create(Ref<OutStrm> stream);

    ~CharWriter() override;

    virtual bool put(char character) = 0;
    // All characters in one stream write; an empty (or absent) text writes nothing.
    virtual bool write(Ref<String> text) = 0;
    // The line end 13, 10 in one stream write.
    virtual bool newline() = 0;
    // The text, then the line end unless the text could not be written.
    virtual bool writeLine(Ref<String> text) = 0;

protected:
    CharWriter() = default;
};
