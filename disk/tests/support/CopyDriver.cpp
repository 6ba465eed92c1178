/*
 * Gives the copy drivers their log stream on standard error, their strict number parsing and the
 * opening of an image pair.
 */
#include "disk/tests/support/CopyDriver.h"

#include <cstdio>
#include <cstdlib>

namespace CopyDriver {

uint32_t ErrorOutStrm::write(void const* source, uint32_t count)
{
    return uint32_t(std::fwrite(source, 1, count, stderr));
}

bool number(char const* text, uint32_t& value)
{
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 0);
    // The end pointer stops at the first character outside the number, so "12k" is refused at the
    // k; value is left untouched on failure.
    if (!text[0] || *end || parsed > 0xFFFFFFFFul)
        return false;
    value = uint32_t(parsed);
    return true;
}

bool openImages(char const* program, std::string const (&paths)[2], bool direct, Ref<ImageFileBlockDev>& source,
                Ref<ImageFileBlockDev>& target)
{
    // When just one image opens, the caller's reference still holds it after the false return.
    source = ImageFileBlockDev::open(paths[0], direct);
    target = ImageFileBlockDev::open(paths[1], direct);
    if (source && target)
        return true;
    std::fprintf(stderr, "%s: cannot open %s\n", program, !source ? paths[0].c_str() : paths[1].c_str());
    return false;
}

}
