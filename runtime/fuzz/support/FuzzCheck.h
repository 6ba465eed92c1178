#pragma once

// An invariant of a fuzz target: a broken one stops the run where the fuzzer sees it.
inline void fuzzCheck(bool condition)
{
    if (!condition)
        __builtin_trap();
}
