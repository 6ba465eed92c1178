#pragma once

#include "gui/widgets/CharFilter.h"
#include "runtime/Object.h"

#include <cstdint>

// Lets through the digits of a radix (letters as upper case), nothing else.
class RadixDigitFilter : public Object, public CharFilter {
public:
    static constexpr uint32_t decimal = 10;
    static constexpr uint32_t hexadecimal = 16;

    explicit RadixDigitFilter(uint32_t radix);
    ~RadixDigitFilter() override;

    char filter(char chr) override;

private:
    uint32_t m_radix;
};
