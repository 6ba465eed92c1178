/*
 * Stages the name in a zeroed local array, so an empty Ref copies as empty text.
 */
#include "runtime/NameField.h"

#include "runtime/KernelCall.h"
#include "runtime/String.h"

void copyNameField(char* field, Ref<String> const& name)
{
    char text[kernelNameField] = {};
    if (name)
        name->copyTo(0, kernelNameField - 1, text);
    KernelCall::copyName(field, text);
}
