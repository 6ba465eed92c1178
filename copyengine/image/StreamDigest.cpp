/*
 * Computes a CRC-32C one byte at a time through a 256-entry table that is built at compile time.
 */
#include "copyengine/image/StreamDigest.h"

namespace {

constexpr uint32_t polynomial = 0x82F63B78;

struct Table {
    uint32_t entry[256];

    constexpr Table()
        : entry {}
    {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t crc = byte;
            for (uint32_t bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
            entry[byte] = crc;
        }
    }
};

constexpr Table table;

}

void StreamDigest::add(void const* data, uint32_t count)
{
    auto bytes = static_cast<uint8_t const*>(data);
    uint32_t state = m_state;
    for (uint32_t i = 0; i < count; ++i)
        state = table.entry[(state ^ bytes[i]) & 0xFF] ^ (state >> 8);
    // The state is kept uninverted between calls, since value() inverts a copy, so a file fed in
    // several pieces gives the same digest as one fed whole.
    m_state = state;
}
