/*
 * Copying or assigning a style shares the other's font reference and takes its two colours, while
 * the Object base is built anew or left as it was.
 */
#include "gui/compound/CellStyle.h"

CellStyle::CellStyle() = default;

CellStyle::CellStyle(CellStyle const& other)
    : Object()
    , font(other.font)
    , color(other.color)
    , background(other.background)
{
}

CellStyle& CellStyle::operator=(CellStyle const& other)
{
    font = other.font;
    color = other.color;
    background = other.background;
    return *this;
}

CellStyle::~CellStyle() = default;

Ref<CellStyle> CellStyle::create()
{
    return Ref<CellStyle>(new CellStyle());
}
