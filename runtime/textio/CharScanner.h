#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/textio/CharReader.h"
#include "runtime/textio/OstextioApi.h"

#include <cstdint>

// Reads typed values word by word from a CharReader: each number or boolean is
// one whole word (StrConv rules); no word, or a word that does not convert,
// answers false and leaves the out-value as it was. Other images call these by
// slot, so their order is fixed.
class OSTEXTIO_API CharScanner : public Object {
public:
    // Empty Ref when memory is short.
    static Ref<CharScanner> create(Ref<CharReader> reader);

    ~CharScanner() override;

    virtual Ref<String> readWord() = 0;
    virtual bool readChar(char* character) = 0;
    virtual bool readInt(int32_t* value, uint32_t radix) = 0;
    virtual bool readUInt(uint32_t* value, uint32_t radix) = 0;
    // With a radix prefix (0X, 0O, 0B), else decimal.
    virtual bool readInt(int32_t* value) = 0;
    virtual bool readUInt(uint32_t* value) = 0;
    // The words true and false in any letter case.
    virtual bool readBool(bool* value) = 0;
    virtual Ref<String> readLine() = 0;

protected:
    CharScanner() = default;
};
