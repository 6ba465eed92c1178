#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

class InStrm;
class OutStrm;

// The text type of the system: single-byte characters, no terminator, shared as
// Ref<String>. Operations marked "new" answer a new string and leave the receiver
// unchanged; the in-place ones (clear to toLowerInPlace) change it and must not be
// used on a string that other threads read. Other images call these by slot, so
// their order is fixed. Wire form: u32 length (little-endian), then the bytes.
class OSCORE_API String : public Object {
public:
    static Ref<String> create();
    // The character 0 gives an empty string.
    static Ref<String> create(char character);
    // Up to the terminating 0.
    static Ref<String> create(char const* text);
    static Ref<String> create(char const* buffer, uint32_t offset);
    // Up to the first 0 byte or maxLength characters, whichever comes first.
    static Ref<String> create(char const* buffer, uint32_t offset, uint32_t maxLength);
    // Reads the wire form; releases the stream reference.
    static Ref<String> create(Ref<InStrm> stream);

    ~String() override;

    virtual Ref<String> toUpper() = 0; // new
    virtual Ref<String> toLower() = 0; // new
    virtual Ref<String> sub(uint32_t start, uint32_t count) = 0; // new; ends early at a 0 byte
    virtual Ref<String> sub(uint32_t start) = 0; // new
    virtual Ref<String> insert(char character, uint32_t position) = 0; // new
    virtual Ref<String> append(char character) = 0; // new
    virtual Ref<String> insert(char const* text, uint32_t position) = 0; // new
    virtual Ref<String> append(char const* text) = 0; // new
    virtual Ref<String> insert(Ref<String> text, uint32_t position) = 0; // new
    virtual Ref<String> append(Ref<String> text) = 0; // new
    virtual uint32_t length() = 0;
    virtual bool isEmpty() = 0;
    virtual uint32_t find(Ref<String> needle, uint32_t from) = 0; // length when absent
    virtual uint32_t find(char character, uint32_t from) = 0; // length when absent
    virtual int32_t findLast(Ref<String> needle, uint32_t from) = 0; // -1 when absent
    virtual int32_t findLast(char character, uint32_t from) = 0; // -1 when absent
    virtual bool equals(char const* text) = 0;
    virtual bool equals(Ref<String> other) = 0;
    // 0 less, 1 equal, 2 greater; bytes compare as signed 8-bit values.
    virtual uint32_t compare(Ref<String> other) = 0;
    virtual uint32_t compare(char const* text) = 0;
    virtual char at(uint32_t index) = 0; // 0 past the end
    // Writes the wire form; releases the stream reference.
    virtual void write(Ref<OutStrm> stream) = 0;
    virtual uint32_t copyTo(uint32_t start, uint32_t count, char* destination) = 0;
    // Zero-terminated heap copies that the caller frees with Heap::free.
    virtual char* cstrFrom(uint32_t start) = 0; // null when start >= length
    virtual char* cstr() = 0;
    virtual Ref<String> copy() = 0; // new
    virtual void clear() = 0;
    virtual Ref<String> insertInPlace(char character, uint32_t position) = 0;
    virtual Ref<String> insertInPlace(char const* text, uint32_t position) = 0;
    virtual Ref<String> insertInPlace(Ref<String> text, uint32_t position) = 0;
    virtual void toUpperInPlace() = 0;
    virtual void toLowerInPlace() = 0;

protected:
    String() = default;
};
