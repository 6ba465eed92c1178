#include "platform/oslayout/LineLayout.h"

#include "platform/oslayout/Spans.h"
#include "runtime/HeapBuffer.h"

namespace {

using Edges = Spans::Edges;

uint32_t mainOf(Dim d, bool horizontal)
{
    return horizontal ? d.width : d.height;
}

uint32_t crossOf(Dim d, bool horizontal)
{
    return horizontal ? d.height : d.width;
}

constexpr uint32_t topLevel = Spans::topLevel;

} // namespace

LineLayout::LineLayout(bool horizontal)
    : m_horizontal(horizontal)
{
}

LineLayout::~LineLayout() = default;

void LineLayout::size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH)
{
    *out = Dim(0, 0);
    if (!item)
        return;
    bool const h = m_horizontal;
    Edges const insets = Spans::insets(*item);
    uint32_t spacingW, spacingH;
    item->spacing(&spacingW, &spacingH);
    uint32_t const gap = h ? spacingW : spacingH;
    uint32_t main = 0;
    uint32_t cross = 0;
    uint32_t visible = 0;
    uint32_t const count = item->childCount();
    for (uint32_t i = 0; i < count; ++i) {
        Ref<LayoutItem> const child = item->childItem(i);
        if (!child || !child->isVisible())
            continue;
        Dim const d = item->childSizeOf(i, kind, levelW, levelH);
        Edges const margins = Spans::margins(*child);
        if (visible++ > 0)
            main = Spans::add(main, gap);
        main = Spans::add(main, Spans::padded(mainOf(d, h), margins.mainBoth(h)));
        uint32_t const childCross = Spans::padded(crossOf(d, h), margins.crossBoth(h));
        cross = childCross > cross ? childCross : cross;
    }
    main = Spans::padded(main, insets.mainBoth(h));
    cross = Spans::padded(cross, insets.crossBoth(h));
    *out = h ? Dim(main, cross) : Dim(cross, main);
}

void LineLayout::arrange(Ref<LayoutItem> const& item)
{
    if (!item)
        return;
    bool const h = m_horizontal;
    uint32_t const count = item->childCount();
    // Per visible child: its index, size along, floor, limit and preferred size across.
    HeapBuffer buffer(5 * sizeof(uint32_t), count);
    if (count == 0 || !buffer)
        return;
    auto* const index = reinterpret_cast<uint32_t*>(buffer.bytes());
    uint32_t* const sizes = index + count;
    uint32_t* const floors = sizes + count;
    uint32_t* const scratch = floors + count;
    uint32_t* const crossWanted = scratch + count;

    Dim const box = item->size();
    Edges const insets = Spans::insets(*item);
    uint32_t spacingW, spacingH;
    item->spacing(&spacingW, &spacingH);
    uint32_t const gap = h ? spacingW : spacingH;
    uint32_t alignW, alignH;
    item->alignment(&alignW, &alignH);

    uint32_t n = 0;
    int64_t fixed = insets.mainBoth(h);
    for (uint32_t i = 0; i < count; ++i) {
        Ref<LayoutItem> const child = item->childItem(i);
        if (!child || !child->isVisible())
            continue;
        Dim const preferred = item->childSizeOf(i, LayoutItem::preferredSize, topLevel, topLevel);
        Dim const minimum = item->childSizeOf(i, LayoutItem::minimumSize, topLevel, topLevel);
        index[n] = i;
        sizes[n] = mainOf(preferred, h);
        floors[n] = mainOf(minimum, h) < sizes[n] ? mainOf(minimum, h) : sizes[n];
        crossWanted[n] = crossOf(preferred, h);
        fixed += Spans::margins(*child).mainBoth(h) + (n > 0 ? gap : 0);
        ++n;
    }
    if (n == 0)
        return;
    uint32_t const room = Spans::less(mainOf(box, h), fixed);
    struct ChildLimits final : Spans::Limits {
        uint32_t limit(uint32_t k, uint32_t level) override
        {
            return mainOf(item->childSizeOf(index[k], LayoutItem::maximumSize, level, level), horizontal);
        }
        LayoutItem* item;
        uint32_t const* index;
        bool horizontal;
    } limits;
    limits.item = item.get();
    limits.index = index;
    limits.horizontal = h;
    Spans::fit(sizes, floors, scratch, n, room, limits);
    uint64_t used = 0;
    for (uint32_t k = 0; k < n; ++k)
        used += sizes[k];
    uint32_t const free = used < room ? uint32_t(room - used) : 0;
    uint32_t const mainCode = h ? alignW : alignH;
    uint32_t const crossCode = h ? alignH : alignW;
    Spans::Run const run = Spans::run(mainCode, free, n);

    int64_t position = insets.mainStart(h) + run.start;
    for (uint32_t k = 0; k < n; ++k) {
        Ref<LayoutItem> const child = item->childItem(index[k]);
        if (!child)
            continue;
        Edges const margins = Spans::margins(*child);
        uint32_t contentW, contentH;
        child->contentAlignment(&contentW, &contentH);
        bool fillW, fillH;
        child->fill(&fillW, &fillH);
        uint32_t const crossRoom = Spans::less(crossOf(box, h), insets.crossBoth(h) + margins.crossBoth(h));
        uint32_t crossSize = crossWanted[k] < crossRoom ? crossWanted[k] : crossRoom;
        if (h ? fillH : fillW)
            crossSize = crossRoom;
        uint32_t const ownCode = h ? contentH : contentW;
        int64_t const across = insets.crossStart(h) + margins.crossStart(h)
            + Spans::offset(ownCode != 0 ? ownCode : crossCode, crossRoom - crossSize);
        position += margins.mainStart(h);
        if (h) {
            child->setPos(int32_t(position), int32_t(across));
            child->setSize(sizes[k], crossSize);
        } else {
            child->setPos(int32_t(across), int32_t(position));
            child->setSize(crossSize, sizes[k]);
        }
        position += int64_t(sizes[k]) + (margins.mainBoth(h) - margins.mainStart(h)) + gap + run.extraAfter(k);
    }
}

uint32_t LineLayout::heightForWidth(Ref<LayoutItem> const&, uint32_t, uint32_t)
{
    return 0;
}

uint32_t LineLayout::widthForHeight(Ref<LayoutItem> const&, uint32_t, uint32_t)
{
    return 0;
}
