/*
 * Gives names to key position numbers, so that widgets can test a key without bare numbers.
 */
#pragma once

#include <cstdint>

// The key positions (KeyEv::key) the widgets act on.
namespace WidgetKeys {
constexpr uint32_t escape = 1;
constexpr uint32_t backspace = 27;
constexpr uint32_t enter = 41;
constexpr uint32_t space = 71;
constexpr uint32_t home = 80;
constexpr uint32_t pageUp = 81;
constexpr uint32_t del = 82;
constexpr uint32_t end = 83;
constexpr uint32_t pageDown = 84;
constexpr uint32_t up = 85;
constexpr uint32_t left = 86;
constexpr uint32_t down = 87;
constexpr uint32_t right = 88;
// This position differs from enter, so code that accepts either key must test for both.
constexpr uint32_t keypadEnter = 103;
}
