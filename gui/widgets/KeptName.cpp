/*
 * Creates the string once per slot; a failed creation leaves the slot empty, so the next call
 * tries again.
 */
#include "gui/widgets/KeptName.h"

Ref<String> keptName(String** slot, char const* text)
{
    if (!*slot) {
        Ref<String> made = String::create(text);
        if (made) {
            made->incRef();
            *slot = made.get();
        }
    }
    return Ref<String>(*slot);
}
