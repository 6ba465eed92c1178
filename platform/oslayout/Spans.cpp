#include "platform/oslayout/Spans.h"

#include "platform/oslayout/Align.h"

Spans::Place Spans::place(uint32_t code)
{
    switch (code) {
    case Align::right:
    case Align::bottom:
        return Place::end;
    case Align::centre:
    case Align::middle:
        return Place::centre;
    case Align::justified:
        return Place::justify;
    default:
        return Place::start;
    }
}

uint32_t Spans::offset(uint32_t code, uint32_t room)
{
    switch (place(code)) {
    case Place::end:
        return room;
    case Place::centre:
    case Place::justify:
        return room / 2;
    case Place::start:
        break;
    }
    return 0;
}

uint32_t Spans::grow(uint32_t* sizes, uint32_t const* limits, uint32_t count, uint32_t extra)
{
    while (extra > 0) {
        uint32_t growing = 0;
        for (uint32_t i = 0; i < count; ++i)
            growing += sizes[i] < limits[i];
        if (growing == 0)
            break;
        uint32_t const share = extra / growing;
        if (share == 0) {
            // Less than a pixel each: one to each of the first ones.
            for (uint32_t i = 0; i < count && extra > 0; ++i)
                if (sizes[i] < limits[i]) {
                    ++sizes[i];
                    --extra;
                }
            break;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (sizes[i] >= limits[i])
                continue;
            uint32_t const given = limits[i] - sizes[i] < share ? limits[i] - sizes[i] : share;
            sizes[i] += given;
            extra -= given;
        }
    }
    return extra;
}

void Spans::shrink(uint32_t* sizes, uint32_t const* floors, uint32_t count, uint32_t excess)
{
    while (excess > 0) {
        uint32_t shrinking = 0;
        for (uint32_t i = 0; i < count; ++i)
            shrinking += sizes[i] > floors[i];
        if (shrinking == 0)
            return;
        uint32_t const share = excess / shrinking;
        if (share == 0) {
            for (uint32_t i = 0; i < count && excess > 0; ++i)
                if (sizes[i] > floors[i]) {
                    --sizes[i];
                    --excess;
                }
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (sizes[i] <= floors[i])
                continue;
            uint32_t const taken = sizes[i] - floors[i] < share ? sizes[i] - floors[i] : share;
            sizes[i] -= taken;
            excess -= taken;
        }
    }
}

uint32_t Spans::add(uint32_t a, uint32_t b)
{
    return a > unbounded - b ? unbounded : a + b;
}

uint32_t Spans::less(int64_t a, int64_t b)
{
    if (a <= b)
        return 0;
    int64_t const difference = a - b;
    return difference > int64_t(unbounded) ? unbounded : uint32_t(difference);
}

uint32_t Spans::padded(uint32_t size, int64_t room)
{
    if (size == unbounded)
        return unbounded;
    return less(int64_t(size) + room, 0);
}

Spans::Edges Spans::insets(LayoutItem& item)
{
    Edges e;
    item.insets(&e.left, &e.top, &e.right, &e.bottom);
    return e;
}

Spans::Edges Spans::margins(LayoutItem& item)
{
    Edges e;
    item.margins(&e.left, &e.top, &e.right, &e.bottom);
    return e;
}

void Spans::fit(uint32_t* sizes, uint32_t const* floors, uint32_t* scratch, uint32_t count, uint32_t room,
                Limits& limits)
{
    uint64_t wanted = 0;
    for (uint32_t i = 0; i < count; ++i)
        wanted += sizes[i];
    if (wanted < room) {
        uint32_t extra = uint32_t(room - wanted);
        for (uint32_t level = topLevel; level >= 1 && extra > 0; --level) {
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t const most = limits.limit(i, level);
                scratch[i] = most > sizes[i] ? most : sizes[i];
            }
            extra = grow(sizes, scratch, count, extra);
        }
    } else if (wanted > room) {
        uint64_t const excess = wanted - room;
        shrink(sizes, floors, count, excess > unbounded ? unbounded : uint32_t(excess));
    }
}

Spans::Run Spans::run(uint32_t code, uint32_t free, uint32_t count)
{
    if (place(code) == Place::justify && count > 1)
        return { 0, free / (count - 1), free % (count - 1) };
    return { offset(code, free), 0, 0 };
}
