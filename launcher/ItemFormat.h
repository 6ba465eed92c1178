#pragma once

// Formats a packet text with the values the launcher gives it. The text comes
// from outside, so it is never handed to printf: each %s, %c or %d takes the
// next value as text, "%%" is one '%', anything else stands as it is, and a
// conversion without a value left is dropped.

#include <string>
#include <vector>

std::string formatItem(std::string const& format, std::vector<std::string> const& values);
