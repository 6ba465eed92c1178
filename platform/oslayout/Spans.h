#pragma once

#include "platform/oslayout/LayoutItem.h"

#include <cstdint>

// The arithmetic the layouts share: sharing room among spans (the widths of
// columns, the heights of rows) and placing a span in the room around it.
class Spans {
public:
    static constexpr uint32_t unbounded = 0xFFFFFFFFu;
    // The levels an arrangement asks sizes with: the highest, so that a child's
    // size cache keeps its stretch levels apart.
    static constexpr uint32_t topLevel = 4;

    // Insets or margins, with what they take along or across one axis.
    struct Edges {
        int32_t left, top, right, bottom;
        int64_t startOf(bool horizontal) const { return horizontal ? left : top; }
        int64_t bothOf(bool horizontal) const { return horizontal ? int64_t(left) + right : int64_t(top) + bottom; }
        int64_t mainStart(bool horizontal) const { return startOf(horizontal); }
        int64_t mainBoth(bool horizontal) const { return bothOf(horizontal); }
        int64_t crossStart(bool horizontal) const { return startOf(!horizontal); }
        int64_t crossBoth(bool horizontal) const { return bothOf(!horizontal); }
    };
    static Edges insets(LayoutItem& item);
    static Edges margins(LayoutItem& item);

    // Where a span goes in free room (the alignment codes of Layout.h).
    enum class Place { start, centre, end, justify };
    static Place place(uint32_t code);
    // The offset of a span with that much free room; justified spans are centred.
    static uint32_t offset(uint32_t code, uint32_t room);

    // The maxima of spans at a stretch level.
    class Limits {
    public:
        virtual uint32_t limit(uint32_t span, uint32_t level) = 0;

    protected:
        ~Limits() = default;
    };
    // Fits the sizes (the preferred ones on entry) to the room: grown level by
    // level from the top one, each up to its limit there, or shrunk toward the
    // floors. scratch holds count words.
    static void fit(uint32_t* sizes, uint32_t const* floors, uint32_t* scratch, uint32_t count, uint32_t room,
                    Limits& limits);

    // How count spans that leave free room go along their axis: the first one's
    // offset, then for each gap after it the extra pixels.
    struct Run {
        uint32_t start;
        uint32_t gapExtra;
        uint32_t gapRest; // the first gapRest gaps get one pixel more
        uint32_t extraAfter(uint32_t span) const { return gapExtra + (span < gapRest ? 1 : 0); }
    };
    static Run run(uint32_t code, uint32_t free, uint32_t count);

    // Grows the sizes toward their limits, evenly, by extra in all at most;
    // answers what could not be given.
    static uint32_t grow(uint32_t* sizes, uint32_t const* limits, uint32_t count, uint32_t extra);
    // Shrinks the sizes toward their floors, evenly, by excess in all at most.
    static void shrink(uint32_t* sizes, uint32_t const* floors, uint32_t count, uint32_t excess);

    // Sums that stop at unbounded.
    static uint32_t add(uint32_t a, uint32_t b);
    // a - b, or 0 when b is larger.
    static uint32_t less(int64_t a, int64_t b);
    // A size with room added (negative room takes away, down to 0); unbounded stays so.
    static uint32_t padded(uint32_t size, int64_t room);
};
