#include "gui/base/WindowEv.h"

WindowEv::WindowEv(uint32_t kind)
    : kind(kind)
{
}

WindowEv::WindowEv(uint32_t kind, Dim size)
    : kind(kind)
    , size(size)
{
}

WindowEv::WindowEv(WindowEv const& other) = default;
WindowEv& WindowEv::operator=(WindowEv const& other) = default;
WindowEv::~WindowEv() = default;
