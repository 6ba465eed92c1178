#include "platform/oslayout/TableLayout.h"

#include "platform/oslayout/Spans.h"
#include "runtime/HeapBuffer.h"

namespace {

uint32_t sumWithGaps(uint32_t const* sizes, uint32_t count, uint32_t gap)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total = Spans::add(Spans::add(total, sizes[i]), i > 0 ? gap : 0);
    return total;
}

// Positions of spans laid one after the other from start.
void lay(int32_t* positions, uint32_t const* sizes, uint32_t count, int64_t start, uint32_t gap, Spans::Run run)
{
    int64_t position = start;
    for (uint32_t i = 0; i < count; ++i) {
        positions[i] = int32_t(position);
        position += int64_t(sizes[i]) + gap + run.extraAfter(i);
    }
}

} // namespace

TableLayout::TableLayout(uint32_t columns, uint32_t rows)
    : m_columns(columns)
    , m_rows(rows)
{
}

TableLayout::~TableLayout() = default;

Ref<Layout> TableLayout::create(uint32_t columns, uint32_t rows)
{
    return Ref<Layout>(new TableLayout(columns, rows));
}

uint32_t TableLayout::cells(LayoutItem& item) const
{
    uint64_t const grid = uint64_t(m_columns) * m_rows;
    uint32_t const count = item.childCount();
    return grid < count ? uint32_t(grid) : count;
}

void TableLayout::measure(LayoutItem& item, uint32_t kind, uint32_t levelW, uint32_t levelH, uint32_t* widths,
                          uint32_t* heights) const
{
    for (uint32_t i = 0; i < m_columns; ++i)
        widths[i] = 0;
    for (uint32_t i = 0; i < m_rows; ++i)
        heights[i] = 0;
    uint32_t const count = cells(item);
    for (uint32_t i = 0; i < count; ++i) {
        Ref<LayoutItem> const child = item.childItem(i);
        if (!child || !child->isVisible())
            continue;
        Dim const d = item.childSizeOf(i, kind, levelW, levelH);
        Spans::Edges const margins = Spans::margins(*child);
        uint32_t const width = Spans::padded(d.width, margins.bothOf(true));
        uint32_t const height = Spans::padded(d.height, margins.bothOf(false));
        uint32_t& column = widths[i % m_columns];
        uint32_t& row = heights[i / m_columns];
        column = width > column ? width : column;
        row = height > row ? height : row;
    }
}

void TableLayout::size(Dim* out, Ref<LayoutItem> const& item, uint32_t kind, uint32_t levelW, uint32_t levelH)
{
    *out = Dim(0, 0);
    if (!item)
        return;
    Spans::Edges const insets = Spans::insets(*item);
    uint32_t spacingW, spacingH;
    item->spacing(&spacingW, &spacingH);
    HeapBuffer buffer(sizeof(uint32_t), uint32_t(uint64_t(m_columns) + m_rows > 0xFFFFFFFFu ? 0 : m_columns + m_rows));
    uint32_t width = 0, height = 0;
    if (buffer && m_columns > 0 && m_rows > 0) {
        auto* const widths = reinterpret_cast<uint32_t*>(buffer.bytes());
        uint32_t* const heights = widths + m_columns;
        measure(*item, kind, levelW, levelH, widths, heights);
        width = sumWithGaps(widths, m_columns, spacingW);
        height = sumWithGaps(heights, m_rows, spacingH);
    }
    *out = Dim(Spans::padded(width, insets.bothOf(true)), Spans::padded(height, insets.bothOf(false)));
}

void TableLayout::arrange(Ref<LayoutItem> const& item)
{
    if (!item || m_columns == 0 || m_rows == 0)
        return;
    uint64_t const spans = uint64_t(m_columns) + m_rows;
    // Per column, then per row: preferred size (fitted), minimum, scratch, maximum, position.
    HeapBuffer buffer(5 * sizeof(uint32_t), spans > 0xFFFFFFFFu ? 0 : uint32_t(spans));
    if (!buffer)
        return;
    uint32_t const c = m_columns, r = m_rows;
    auto* const colSize = reinterpret_cast<uint32_t*>(buffer.bytes());
    uint32_t* const rowSize = colSize + c;
    uint32_t* const colMin = rowSize + r;
    uint32_t* const rowMin = colMin + c;
    uint32_t* const colScratch = rowMin + r;
    uint32_t* const rowScratch = colScratch + c;
    uint32_t* const colMax = rowScratch + r;
    uint32_t* const rowMax = colMax + c;
    auto* const colPos = reinterpret_cast<int32_t*>(rowMax + r);
    int32_t* const rowPos = colPos + c;

    Dim const box = item->size();
    Spans::Edges const insets = Spans::insets(*item);
    uint32_t spacingW, spacingH;
    item->spacing(&spacingW, &spacingH);
    uint32_t alignW, alignH;
    item->alignment(&alignW, &alignH);
    uint32_t const top = Spans::topLevel;
    measure(*item, LayoutItem::preferredSize, top, top, colSize, rowSize);
    measure(*item, LayoutItem::minimumSize, top, top, colMin, rowMin);

    // The maxima of a level are measured once per level and axis.
    struct GridLimits final : Spans::Limits {
        uint32_t limit(uint32_t span, uint32_t level) override
        {
            if (level != measured) {
                table->measure(*item, LayoutItem::maximumSize, level, level, widths, heights);
                measured = level;
            }
            return columns ? widths[span] : heights[span];
        }
        TableLayout const* table;
        LayoutItem* item;
        uint32_t* widths;
        uint32_t* heights;
        bool columns;
        uint32_t measured = 0;
    };
    for (uint32_t axis = 0; axis < 2; ++axis) {
        bool const columns = axis == 0;
        uint32_t const count = columns ? c : r;
        uint32_t* const sizes = columns ? colSize : rowSize;
        uint32_t* const floors = columns ? colMin : rowMin;
        for (uint32_t i = 0; i < count; ++i)
            floors[i] = floors[i] < sizes[i] ? floors[i] : sizes[i];
        uint32_t const gap = columns ? spacingW : spacingH;
        uint32_t const room = Spans::less(columns ? box.width : box.height,
                                          insets.bothOf(columns) + int64_t(gap) * (count - 1));
        GridLimits limits;
        limits.table = this;
        limits.item = item.get();
        limits.widths = colMax;
        limits.heights = rowMax;
        limits.columns = columns;
        Spans::fit(sizes, floors, columns ? colScratch : rowScratch, count, room, limits);
        uint64_t used = 0;
        for (uint32_t i = 0; i < count; ++i)
            used += sizes[i];
        uint32_t const free = used < room ? uint32_t(room - used) : 0;
        Spans::Run const run = Spans::run(columns ? alignW : alignH, free, count);
        lay(columns ? colPos : rowPos, sizes, count, insets.startOf(columns) + run.start, gap, run);
    }

    uint32_t const count = cells(*item);
    for (uint32_t i = 0; i < count; ++i) {
        Ref<LayoutItem> const child = item->childItem(i);
        if (!child || !child->isVisible())
            continue;
        uint32_t const column = i % c, row = i / c;
        Dim const preferred = item->childSizeOf(i, LayoutItem::preferredSize, top, top);
        Spans::Edges const margins = Spans::margins(*child);
        uint32_t contentW, contentH;
        child->contentAlignment(&contentW, &contentH);
        bool fillW, fillH;
        child->fill(&fillW, &fillH);
        uint32_t const roomW = Spans::less(colSize[column], margins.bothOf(true));
        uint32_t const roomH = Spans::less(rowSize[row], margins.bothOf(false));
        uint32_t const width = fillW || preferred.width > roomW ? roomW : preferred.width;
        uint32_t const height = fillH || preferred.height > roomH ? roomH : preferred.height;
        int64_t const x = int64_t(colPos[column]) + margins.left
            + Spans::offset(contentW ? contentW : alignW, roomW - width);
        int64_t const y = int64_t(rowPos[row]) + margins.top
            + Spans::offset(contentH ? contentH : alignH, roomH - height);
        child->setPos(int32_t(x), int32_t(y));
        child->setSize(width, height);
    }
}

uint32_t TableLayout::heightForWidth(Ref<LayoutItem> const&, uint32_t, uint32_t)
{
    return 0;
}

uint32_t TableLayout::widthForHeight(Ref<LayoutItem> const&, uint32_t, uint32_t)
{
    return 0;
}
