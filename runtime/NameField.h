#pragma once

#include "runtime/Ref.h"

class String;

// Copies a name into a 32-byte field of the kernel call block: its first 31
// characters (up to a 0 byte inside it), zero-terminated; an empty Ref or an
// empty name writes a single 0 byte.
void copyNameField(char* field, Ref<String> const& name);
