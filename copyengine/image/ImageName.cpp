#include "copyengine/image/ImageName.h"

#include "runtime/Heap.h"
#include "runtime/Mem.h"

#include <cstdint>

namespace {

bool isAllowed(uint8_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80)
        return true;
    static char const others[] = ".$%-_@~`!(){}^#&";
    return Mem::find8(others, sizeof others - 1, c) < sizeof others - 1;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The part before the first '.' names a device of the host.
bool isDeviceName(char const* text, uint32_t length)
{
    uint32_t stem = Mem::find8(text, length, '.');
    char word[5] = {};
    if (stem < 3 || stem > 4)
        return false;
    for (uint32_t i = 0; i < stem; ++i)
        word[i] = upper(text[i]);
    static char const* const three[] = { "CON", "PRN", "AUX", "NUL" };
    if (stem == 3) {
        for (char const* device : three) {
            if (Mem::equal(word, device, 3))
                return true;
        }
        return false;
    }
    return (Mem::equal(word, "COM", 3) || Mem::equal(word, "LPT", 3)) && word[3] >= '1' && word[3] <= '9';
}

}

Ref<String> sanitizeImageName(Ref<String> name)
{
    if (!name)
        return Ref<String>();
    uint32_t const length = name->length();
    char* text = static_cast<char*>(Heap::alloc(length + 1));
    if (!text)
        return Ref<String>();
    name->copyTo(0, length, text);
    for (uint32_t i = 0; i < length; ++i) {
        if (!isAllowed(uint8_t(text[i])))
            text[i] = '_';
    }
    if (isDeviceName(text, length))
        text[0] = '_';
    text[length] = 0;
    Ref<String> clean = String::create(text);
    Heap::free(text);
    return clean;
}

bool isStorableImageName(Ref<String> const& name)
{
    if (!name || name->isEmpty())
        return false;
    for (uint32_t i = 0; i < name->length(); ++i) {
        uint8_t const c = uint8_t(name->at(i));
        if (c < 0x20 || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

bool isStorableStreamName(Ref<String> const& name)
{
    if (!isStorableImageName(name))
        return false;
    uint32_t const length = name->length();
    bool const dotsOnly = length <= 2 && name->at(0) == '.' && name->at(length - 1) == '.';
    return !dotsOnly;
}
