/*
 * A block shift that ignores the block number and answers the value given at creation.
 */
#include "copyengine/image/ConstantShift.h"

ConstantShift::ConstantShift(uint32_t value)
    : m_value(value)
{
}

ConstantShift::~ConstantShift() = default;

Ref<ConstantShift> ConstantShift::create(uint32_t value)
{
    return Ref<ConstantShift>(new ConstantShift(value));
}

uint32_t ConstantShift::shift(uint32_t)
{
    return m_value;
}
