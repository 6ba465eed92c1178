#include "hostkernel/machine/HostFormat.h"

#include <atomic>

namespace HostKernel {

namespace {

std::atomic<HostSink> consoleSink { nullptr };
std::atomic<HostSink> secondSink { nullptr };

void toConsole(char character, void*)
{
    if (HostSink sink = consoleSink.load())
        sink(character, nullptr);
}

void toSecond(char character, void*)
{
    if (HostSink sink = secondSink.load())
        sink(character, nullptr);
}

struct BufferSink {
    char* buffer;
    uint32_t maximum;
    uint32_t length;
};

void toBuffer(char character, void* user)
{
    auto* target = static_cast<BufferSink*>(user);
    if (target->maximum == 0 || target->length < target->maximum) {
        target->buffer[target->length++] = character;
        target->buffer[target->length] = 0;
    }
}

void writeText(HostSink sink, void* user, char const* text)
{
    while (*text)
        sink(*text++, user);
}

struct Conversion {
    uint32_t radix = 10;
    bool isSigned = false;
    char pad = '0';
    uint32_t width = 1;
    uint32_t group = 0;
    char separator = '.';
    bool stringWidth = false;
};

}

void hostNumber(HostSink sink, void* user, uint32_t value, uint32_t radix, uint32_t flags, char pad, uint32_t width,
                uint32_t group, char separator)
{
    if (radix < 2 || radix > 16)
        return;
    char sign = 0;
    uint32_t magnitude = value;
    if (flags & hostNumberSigned) {
        if (static_cast<int32_t>(value) < 0) {
            sign = '-';
            magnitude = 0u - value;
        } else if (flags & hostNumberPlus) {
            sign = '+';
        }
    }
    // 32 binary digits with a separator between each pair at most.
    char digits[72];
    uint32_t count = 0;
    uint32_t inGroup = 0;
    do {
        if (group > 0 && inGroup == group) {
            digits[count++] = separator;
            inGroup = 0;
        }
        digits[count++] = "0123456789ABCDEF"[magnitude % radix];
        magnitude /= radix;
        ++inGroup;
    } while (magnitude != 0);

    uint32_t used = count + (sign ? 1 : 0);
    bool signFirst = pad == '0';
    if (sign && signFirst)
        sink(sign, user);
    for (; used < width; ++used)
        sink(pad, user);
    if (sign && !signFirst)
        sink(sign, user);
    while (count > 0)
        sink(digits[--count], user);
}

void hostString(HostSink sink, void* user, char const* text, uint32_t width)
{
    if (!text)
        text = "null";
    uint32_t written = 0;
    for (; *text; ++text, ++written)
        sink(*text, user);
    for (; written < width; ++written)
        sink(' ', user);
}

void hostFormat(HostSink sink, void* user, char const* format, va_list arguments)
{
    va_list args;
    va_copy(args, arguments);
    bool inConversion = false;
    Conversion conversion;
    for (; *format; ++format) {
        char c = *format;
        if (!inConversion) {
            if (c == '%') {
                inConversion = true;
                conversion = Conversion();
            } else {
                sink(c, user);
            }
            continue;
        }
        bool done = true;
        switch (c) {
        case '%':
            conversion = Conversion();
            done = false;
            break;
        case '1':
        case '2':
        case '4':
        case 'w': {
            uint32_t value = va_arg(args, uint32_t);
            if (c == '1')
                value = conversion.isSigned ? static_cast<uint32_t>(static_cast<int8_t>(value)) : (value & 0xFFu);
            else if (c == '2')
                value = conversion.isSigned ? static_cast<uint32_t>(static_cast<int16_t>(value)) : (value & 0xFFFFu);
            hostNumber(sink, user, value, conversion.radix, conversion.isSigned ? uint32_t(hostNumberSigned) : 0u,
                       conversion.pad, conversion.width, conversion.group, conversion.separator);
            break;
        }
        case 'c':
            sink(static_cast<char>(va_arg(args, uint32_t) & 0xFF), user);
            break;
        case 't': {
            uint32_t width = conversion.stringWidth ? va_arg(args, uint32_t) : 0;
            hostString(sink, user, va_arg(args, char const*), width);
            break;
        }
        case 'B':
            writeText(sink, user, va_arg(args, uint32_t) ? "true" : "false");
            break;
        case 'p': {
            uint32_t pointer = va_arg(args, uint32_t);
            if (pointer)
                hostNumber(sink, user, pointer, 16, 0, conversion.pad, 8, 0, conversion.separator);
            else
                writeText(sink, user, "    null");
            break;
        }
        default:
            done = false;
            switch (c) {
            case 'm':
                conversion.width = va_arg(args, uint32_t);
                break;
            case 'g':
                conversion.group = va_arg(args, uint32_t);
                break;
            case 's':
                conversion.isSigned = true;
                break;
            case 'x':
                conversion.pad = static_cast<char>(va_arg(args, uint32_t));
                break;
            case ' ':
                conversion.pad = ' ';
                conversion.stringWidth = true;
                break;
            case '.':
            case ',':
                conversion.separator = c;
                break;
            case 'u':
                conversion.isSigned = false;
                break;
            case 'o':
                conversion.radix = 8;
                break;
            case 'b':
                conversion.radix = 2;
                break;
            case 'h':
                conversion.radix = 16;
                break;
            default:
                break; // ignored inside a conversion
            }
        }
        if (done)
            inConversion = false;
    }
    va_end(args);
}

void hostSetConsoleSink(HostSink sink)
{
    consoleSink.store(sink);
}
HostSink hostConsoleSink()
{
    return consoleSink.load();
}
void hostSetSecondSink(HostSink sink)
{
    secondSink.store(sink);
}

void hostPrint(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    hostFormat(toConsole, nullptr, format, args);
    va_end(args);
}

void hostPrintSecond(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    hostFormat(toSecond, nullptr, format, args);
    va_end(args);
}

uint32_t hostPrintBuffer(char* buffer, uint32_t maximum, char const* format, ...)
{
    BufferSink target { buffer, maximum, 0 };
    buffer[0] = 0;
    va_list args;
    va_start(args, format);
    hostFormat(toBuffer, &target, format, args);
    va_end(args);
    return target.length;
}

namespace {

// The print lock of the helpers is empty on this host: every sink serialises itself.
void printOne(HostSink sink, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    hostFormat(sink, nullptr, format, args);
    va_end(args);
}

}

void hostPrintString(char const* text)
{
    printOne(toConsole, "%t", text);
}
void hostPrintUnsigned(uint32_t value)
{
    printOne(toConsole, "%uw", value);
}
void hostPrintSigned(uint32_t value)
{
    printOne(toConsole, "%sw", value);
}
void hostPrintUnsignedHex(uint32_t value)
{
    printOne(toConsole, "0x%uhw", value);
}
void hostPrintSignedHex(uint32_t value)
{
    printOne(toConsole, "0x%shw", value);
}
void hostPrintHex(uint32_t value)
{
    printOne(toConsole, "0x%hw", value);
}
void hostPrintSecondString(char const* text)
{
    printOne(toSecond, "%t", text);
}
void hostPrintSecondUnsigned(uint32_t value)
{
    printOne(toSecond, "%uw", value);
}
void hostPrintSecondSigned(uint32_t value)
{
    printOne(toSecond, "%sw", value);
}
void hostPrintSecondUnsignedHex(uint32_t value)
{
    printOne(toSecond, "0x%uhw", value);
}
void hostPrintSecondSignedHex(uint32_t value)
{
    printOne(toSecond, "0x%shw", value);
}
void hostPrintSecondHex(uint32_t value)
{
    printOne(toSecond, "0x%hw", value);
}

}
