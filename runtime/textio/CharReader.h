#pragma once

#include "runtime/InStrm.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/textio/OstextioApi.h"

// Reads characters, words and lines from one byte stream, one byte per stream
// read, with room to push one character back. White space is the bytes 9, 10,
// 12, 13 and 32. Other images call these by slot, so their order is fixed.
class OSTEXTIO_API CharReader : public Object {
public:
    // Empty Ref when memory is short.
    static Ref<CharReader> create(Ref<InStrm> stream);

    ~CharReader() override;

    // The next character, which stays to be read again; false at the end.
    virtual bool peek(char* character) = 0;
    // Skips white space and collects up to the next white space character (which
    // is consumed) or the end; empty Ref when the stream ends before a word.
    virtual Ref<String> readWord() = 0;
    // False at the end of the stream.
    virtual bool readChar(char* character) = 0;
    // A line ends at a carriage return (a line feed right after it is consumed
    // too) or at the end of the stream; a lone line feed is part of the line.
    // Empty Ref when the stream ends before the line's first character.
    virtual Ref<String> readLine() = 0;

protected:
    CharReader() = default;
};
