#include "platform/oswindows/WinMan.h"

#include "platform/oswindows/WinDesk.h"

Ref<WinMan> WinMan::create()
{
    if (!WinDesk::instance().ready())
        return Ref<WinMan>();
    return Ref<WinMan>(new WinMan());
}

WinMan::~WinMan() = default;

void WinMan::screenSize(uint32_t, Dim* out)
{
    *out = WinDesk::instance().screenSize();
}

void WinMan::pointerPos(Point* out, uint32_t* buttons)
{
    *out = WinDesk::instance().pointer();
    *buttons = WinDesk::instance().buttons();
}
