#pragma once

// What the programs of the loader's boot test print: one line per check and a
// closing line "N passed, N failed", through the standard printer on the
// debug stream, which the host writes to its log.

#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class IntegrationCheck {
public:
    // Points the standard output at the debug stream.
    explicit IntegrationCheck(char const* program);
    void check(bool condition, char const* what);
    bool same(Ref<String> const& text, char const* expected);
    // Prints the closing line; the program's exit code (0 when all passed).
    int finish();

private:
    char const* m_program;
    uint32_t m_passed = 0;
    uint32_t m_failed = 0;
};
