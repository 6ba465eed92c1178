#pragma once

#include <cstdint>

// The classic disk sector: partition tables, boot sectors and the blocks of the
// drives that carry them.
namespace Sector {
constexpr uint32_t bytes = 512;
}
