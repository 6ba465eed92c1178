#include "gui/widgets/DigitFilter.h"

DigitFilter::DigitFilter() = default;
DigitFilter::~DigitFilter() = default;

char DigitFilter::filter(char chr)
{
    return chr >= '0' && chr <= '9' ? chr : 0;
}
