#pragma once

// The smaller and the larger of two coordinates, for clipping.
template <class T> constexpr T lesser(T a, T b)
{
    return a < b ? a : b;
}

template <class T> constexpr T greater(T a, T b)
{
    return a > b ? a : b;
}
