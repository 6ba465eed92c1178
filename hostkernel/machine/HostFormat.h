#pragma once

// The host's small %-format language (the one the system's programs use for their
// debug output), its number conversion and the sinks the text goes to.

#include <cstdarg>
#include <cstdint>

namespace HostKernel {

// A sink takes one character; the user value is passed through unchanged.
using HostSink = void (*)(char character, void* user);

// Number conversion flags.
enum HostNumberFlag : uint32_t {
    hostNumberSigned = 1,
    hostNumberPlus = 2, // with hostNumberSigned: "+" before a non-negative value
};

void hostFormat(HostSink sink, void* user, char const* format, va_list arguments);
void hostNumber(HostSink sink, void* user, uint32_t value, uint32_t radix, uint32_t flags, char pad, uint32_t width,
                uint32_t group, char separator);
void hostString(HostSink sink, void* user, char const* text, uint32_t width);

// The console sink (null: characters are dropped) and the second sink.
void hostSetConsoleSink(HostSink sink);
HostSink hostConsoleSink();
void hostSetSecondSink(HostSink sink);

void hostPrint(char const* format, ...);
void hostPrintSecond(char const* format, ...);
// Formats into buffer (maximum + 1 bytes; maximum 0 means unbounded) and answers
// the number of characters produced.
uint32_t hostPrintBuffer(char* buffer, uint32_t maximum, char const* format, ...);

// Print helpers on the console sink, and their second-sink twins.
void hostPrintString(char const* text);
void hostPrintUnsigned(uint32_t value);
void hostPrintSigned(uint32_t value);
void hostPrintUnsignedHex(uint32_t value);
void hostPrintSignedHex(uint32_t value);
void hostPrintHex(uint32_t value);
void hostPrintSecondString(char const* text);
void hostPrintSecondUnsigned(uint32_t value);
void hostPrintSecondSigned(uint32_t value);
void hostPrintSecondUnsignedHex(uint32_t value);
void hostPrintSecondSignedHex(uint32_t value);
void hostPrintSecondHex(uint32_t value);

}
