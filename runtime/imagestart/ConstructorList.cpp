/*
 * Settles the count first, scanning to the null entry for -1, then calls from the last entry down.
 */
#include "runtime/imagestart/ImageEntry.h"

void ImageStart::runConstructorList(void (**list)())
{
    unsigned long count = reinterpret_cast<unsigned long>(list[0]);
    if (count == static_cast<unsigned long>(-1)) {
        count = 0;
        while (list[count + 1])
            ++count;
    }
    for (unsigned long i = count; i >= 1; --i)
        list[i]();
}
