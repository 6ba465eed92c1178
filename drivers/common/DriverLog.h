#pragma once

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>
#include <initializer_list>

// Lines of a driver service's log (its standard output), each written whole, so that
// lines of its threads never mix.
namespace DriverLog {
void line(char const* text);
void hex(char const* lead, uint32_t value);
void number(char const* lead, uint32_t value); // in decimal
void flag(char const* lead, bool value);
void text(char const* lead, Ref<String> const& value);

// A number with the text before it.
struct Field {
    char const* name;
    uint32_t value;
};
// One line: lead, then each field's name and value in hexadecimal.
void fields(char const* lead, std::initializer_list<Field> values);
}
