#pragma once

// Names the boot test's programs share.

#include <cstdint>

constexpr char const integrationPortName[] = "ldrtest";
constexpr char const integrationLibrary[] = "ldrtestlib.dll";
constexpr char const integrationSymbol[] = "ldrtestBump";
constexpr uint32_t integrationRequest = 0x51;
using IntegrationBump = uint32_t (*)();
