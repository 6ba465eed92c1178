/*
 * Builds a page with three source tiles on the left, three target tiles on the right and an arrow
 * picture between them, and lets mouse or keys choose one tile on each side. Events arrive at the
 * area around the columns, not at the tiles: hitTest() finds the tile for the mouse, while keys
 * start from the highlighted tile. Highlight and selection are separate: at most one tile of all
 * six is highlighted, but each column has its own selected one, in step with m_sourceKind or
 * m_targetKind. Clicks and Space both go through choose(), which refuses image to image.
 */
#include "app/wizard/CopyTypeChooser.h"
#include "app/model/CopyKinds.h"

#include "app/model/AppResources.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/compound/LayoutOf.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/ImageField.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Spacer.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "platform/oslayout/VLayout.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

namespace {

constexpr uint32_t labelColor = 0x06274E;
constexpr uint32_t highlightColor = 0xCEE7FF;

constexpr uint32_t upKey = 0x55;
constexpr uint32_t leftKey = 0x56;
constexpr uint32_t downKey = 0x57;
constexpr uint32_t rightKey = 0x58;
constexpr uint32_t spaceKey = 71;

// Hit codes of the six tiles.
enum Hit : uint32_t {
    none = 0,
    // Source codes and target codes lie three apart in the same order, which decode() relies on.
    // Partition comes before drive here, unlike in the kinds, so a code is not a kind.
    sourcePartitionHit = 1,
    sourceDriveHit = 2,
    sourceImageHit = 3,
    targetPartitionHit = 4,
    targetDriveHit = 5,
    targetImageHit = 6,
};

// One kind's tile: its picture and name, grey until highlighted or selected.
class KindTile : public Object, public virtual ContainerInt {
public:
    KindTile(uint32_t kind, bool labelFirst)
        : m_kind(kind)
    {
        m_row = Comp::create();
        m_label = Label::create(
            kind == SideKind::image
                ? String::create("Image")
                : TextCatalog::globalText(kind == SideKind::drive ? TextNo::drive : TextNo::partition));
        m_icon = ImageField::create(Ref<Image>());
        // A tile that lacks a part stays unfinished; complete() reports it and build() then fails.
        // The other methods use the parts unchecked.
        if (!m_row || !m_label || !m_icon)
            return;
        m_row->setTransparent(true);
        // The pictures are partly transparent: a new one is drawn over what lies beneath.
        m_icon->comp()->setTransparent(true);
        m_row->setLayout(HLayout::create());
        layoutOf(m_row)->setAlignment(Align::centre, Align::middle);
        m_label->color(labelColor);
        if (Ref<Font> font = appFont(AppFont::bold))
            m_label->font(font);
        updateIcon();
        Ref<Spacer> gap = Spacer::create(Dim(10, 0));
        Ref<ContainerInt> first = labelFirst ? Ref<ContainerInt>(m_label) : Ref<ContainerInt>(m_icon);
        Ref<ContainerInt> last = labelFirst ? Ref<ContainerInt>(m_icon) : Ref<ContainerInt>(m_label);
        m_row->ins(first);
        if (gap)
            m_row->ins(gap);
        m_row->ins(last);
    }

    bool complete() const { return m_row && m_label && m_icon; }
    Ref<Comp> comp() override { return m_row; }
    uint32_t kind() const { return m_kind; }

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool on)
    {
        m_highlighted = on;
        m_label->color(on ? highlightColor : labelColor);
        updateIcon();
    }
    bool isSelected() const { return m_selected; }
    void setSelected(bool on)
    {
        m_selected = on;
        updateIcon();
    }

private:
    void updateIcon()
    {
        static AppImage const looks[3][3] = {
            { AppImage::harddisk64, AppImage::harddiskMouse64, AppImage::harddiskGray64 },
            { AppImage::partition64, AppImage::partitionMouse64, AppImage::partitionGray64 },
            { AppImage::image64, AppImage::imageMouse64, AppImage::imageGray64 },
        };
        uint32_t const row = m_kind == SideKind::drive ? 0 : m_kind == SideKind::partition ? 1 : 2;
        // Selected outranks highlighted: a tile that is both has the first picture of its row, and
        // only its label colour tells of the highlight.
        uint32_t const look = m_selected ? 0 : m_highlighted ? 1 : 2;
        m_icon->image(appImage(looks[row][look]));
    }

    Ref<Comp> m_row;
    Ref<ImageField> m_icon;
    Ref<Label> m_label;
    uint32_t m_kind;
    bool m_selected = false;
    bool m_highlighted = false;
};

// The tiles of one column, by kind 1 to 3.
struct Column {
    Ref<KindTile> tiles[3];

    Ref<KindTile> const& of(uint32_t kind) const
    {
        // The index is the kind less one, as build() fills the array: partition, kind 2, is
        // tiles[1]. A number that is neither drive nor partition gives the image tile, so 0 for
        // "none" must be sorted out before the call.
        return tiles[kind == SideKind::drive ? 0 : kind == SideKind::partition ? 1 : 2];
    }
    // The highlighted tile's kind; 0 when none.
    uint32_t highlighted() const
    {
        for (Ref<KindTile> const& tile : tiles) {
            if (tile->isHighlighted())
                return tile->kind();
        }
        return 0;
    }
};

class Chooser : public CopyTypeChooser, public EventHdlr {
public:
    Chooser() = default;

    // Stops with false at the first part that cannot be made; create() then returns an empty Ref.
    bool build()
    {
        m_box = Container::create(0);
        m_area = Container::create(0);
        m_leftColumn = Container::create(0);
        m_middleColumn = Container::create(0);
        m_rightColumn = Container::create(0);
        if (!m_box || !m_area || !m_leftColumn || !m_middleColumn || !m_rightColumn)
            return false;
        m_box->comp()->setLayout(VLayout::create());
        LayoutItem* box = layoutOf(m_box);
        box->setExpand(true, true);
        box->setAlignment(Align::centre, Align::middle);
        m_area->comp()->setLayout(HLayout::create());
        Ref<Comp> area = m_area->comp();
        Ref<EventHdlr> self(this);
        area->onMouseMove()->ins(self);
        area->onMousePress()->ins(self);
        area->onFocus()->ins(self);
        area->onKeyPress()->ins(self);
        area->setFocusable(true);

        // The outer columns align towards the middle one, so both keep close to the arrow.
        struct {
            Ref<Container> column;
            uint32_t a, b;
        } const columns[3] = { { m_leftColumn, Align::right, Align::middle },
                               { m_middleColumn, Align::centre, Align::top },
                               { m_rightColumn, Align::left, Align::middle } };
        for (auto const& c : columns) {
            c.column->comp()->setLayout(VLayout::create());
            layoutOf(c.column)->setAlignment(c.a, c.b);
        }
        for (uint32_t k = 1; k <= 3; ++k) {
            m_source.tiles[k - 1] = Ref<KindTile>(new KindTile(k, true));
            m_target.tiles[k - 1] = Ref<KindTile>(new KindTile(k, false));
            if (!m_source.tiles[k - 1] || !m_source.tiles[k - 1]->complete() || !m_target.tiles[k - 1]
                || !m_target.tiles[k - 1]->complete())
                return false;
        }
        fillColumn(m_leftColumn, m_source);
        fillColumn(m_rightColumn, m_target);
        m_arrow = ImageField::create(appImage(AppImage::arrowDriveDrive));
        if (!m_arrow)
            return false;
        m_arrow->comp()->setTransparent(true);
        m_middleColumn->comp()->ins(m_arrow);
        area->ins(m_leftColumn);
        area->ins(m_middleColumn);
        area->ins(m_rightColumn);
        m_box->comp()->ins(m_area);
        // Matches the starting values of m_sourceKind and m_targetKind and the drive-to-drive
        // arrow above; change one and the others must follow.
        m_source.of(SideKind::drive)->setSelected(true);
        m_target.of(SideKind::drive)->setSelected(true);
        return true;
    }

    Ref<Comp> comp() override { return m_box->comp(); }
    uint32_t sourceKind() override { return m_sourceKind; }
    void setSourceKind(uint32_t kind) override
    {
        // The kind is taken as given, without the image-to-image test of choose(), and the
        // highlight stays where it is. It has to be 1 to 3: another number would be stored as it
        // is but select the image tile.
        m_sourceKind = kind;
        selectOnly(m_source, kind);
        updateArrow();
    }
    uint32_t targetKind() override { return m_targetKind; }
    void setTargetKind(uint32_t kind) override
    {
        m_targetKind = kind;
        selectOnly(m_target, kind);
        updateArrow();
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event)) {
            if (mouse->id() == MouseEv::press)
                mousePressed(mouse);
            else if (mouse->id() == MouseEv::move)
                mouseMoved(mouse);
        } else if (Ref<FocusEv> focus = FocusEv::cast(event)) {
            // Losing the focus clears the highlight, and keyPressed() does nothing without one, so
            // gaining it has to set a new one.
            if (focus->id() == FocusEv::gained)
                focusGained();
            else if (focus->id() == FocusEv::lost)
                highlightOnly(nullptr);
        } else if (Ref<KeyEv> key = KeyEv::cast(event)) {
            if (key->id() == KeyEv::press)
                keyPressed(key->key());
        }
    }

private:
    static void fillColumn(Ref<Container> const& column, Column const& tiles)
    {
        for (uint32_t i = 0; i < 3; ++i) {
            if (i > 0) {
                if (Ref<Spacer> gap = Spacer::create(Dim(1, 15)))
                    column->comp()->ins(gap);
            }
            column->comp()->ins(tiles.tiles[i]);
        }
    }

    static void selectOnly(Column const& column, uint32_t kind)
    {
        Ref<KindTile> const& chosen = column.of(kind);
        for (Ref<KindTile> const& tile : column.tiles)
            tile->setSelected(tile == chosen);
    }

    // Highlights the one tile (none when null) and clears every other.
    void highlightOnly(KindTile const* chosen)
    {
        // Both columns are walked, so a highlight that goes from one side to the other is cleared
        // on the side it left.
        for (Column const* column : { &m_source, &m_target }) {
            for (Ref<KindTile> const& tile : column->tiles) {
                bool const on = tile.get() == chosen;
                // Tiles already in the right state are skipped, which spares setting their
                // pictures again on every mouse move.
                if (tile->isHighlighted() != on)
                    tile->setHighlighted(on);
            }
        }
    }

    void updateArrow()
    {
        static AppImage const arrows[3][3] = {
            { AppImage::arrowDriveDrive, AppImage::arrowDrivePartition, AppImage::arrowDriveImage },
            { AppImage::arrowPartitionDrive, AppImage::arrowPartitionPartition, AppImage::arrowPartitionImage },
            { AppImage::arrowImageDrive, AppImage::arrowImagePartition, AppImage::count },
        };
        // Rows go by source and columns by target: source 2 and target 3 give s = 1 and t = 2,
        // arrowPartitionImage.
        uint32_t const s = m_sourceKind == SideKind::drive ? 0 : m_sourceKind == SideKind::partition ? 1 : 2;
        uint32_t const t = m_targetKind == SideKind::drive ? 0 : m_targetKind == SideKind::partition ? 1 : 2;
        // Image to image has no picture, which count marks; the arrow then keeps the one it had.
        // The setters can pass through this pair, choose() cannot.
        if (arrows[s][t] != AppImage::count)
            m_arrow->image(appImage(arrows[s][t]));
    }

    static bool within(Ref<ContainerInt> const& item, Point* p)
    {
        LayoutItem* at = layoutOf(item);
        Point const pos = at->pos();
        Dim const size = at->size();
        // The right and bottom edges lie outside: an item at x = 10 with width 20 covers 10 to 29.
        // On a miss p is left alone; on a hit it becomes relative to the item, ready for a test of
        // what lies inside.
        if (p->x < pos.x || p->y < pos.y || p->x >= pos.x + int32_t(size.width) || p->y >= pos.y + int32_t(size.height))
            return false;
        *p = Point(p->x - pos.x, p->y - pos.y);
        return true;
    }

    // Which tile lies under p (relative to the area).
    uint32_t hitTest(Point p)
    {
        Point inner = p;
        // The search goes down in two steps: a hit makes inner relative to the column, which is
        // what the tile positions are compared with. For a column at (100, 10), the point (130,
        // 40) becomes (30, 30).
        if (within(m_leftColumn, &inner)) {
            static uint32_t const codes[3] = { sourceDriveHit, sourcePartitionHit, sourceImageHit };
            for (uint32_t i = 0; i < 3; ++i) {
                Point at = inner;
                if (within(m_source.tiles[i], &at))
                    return codes[i];
            }
            // In the column but on no tile, such as in the gap between two.
            return none;
        }
        inner = p;
        if (within(m_rightColumn, &inner)) {
            static uint32_t const codes[3] = { targetDriveHit, targetPartitionHit, targetImageHit };
            for (uint32_t i = 0; i < 3; ++i) {
                Point at = inner;
                if (within(m_target.tiles[i], &at))
                    return codes[i];
            }
        }
        return none;
    }

    // The tile of a hit code: its column and kind.
    static void decode(uint32_t code, bool* target, uint32_t* kind)
    {
        *target = code >= targetPartitionHit;
        // Brings target codes down to 1 to 3, then swaps 1 and 2 to get the kind. Code 5 gives
        // local 2 and kind 1, the target drive; code 1 gives kind 2, the source partition.
        uint32_t const local = *target ? code - 3 : code;
        *kind = local == 2 ? 1 : local == 1 ? 2 : 3;
    }

    // The tile under the pointer as its column and kind; the area asks for the
    // focus when the pointer is on a tile. False when it is on none.
    bool pointedTile(Ref<MouseEv> const& e, bool* target, uint32_t* kind)
    {
        uint32_t const code = hitTest(e->pos());
        if (code == none)
            return false;
        // Comes before the callers touch the highlight: should focusGained() run during this call,
        // the tile under the pointer can still take the highlight over from its default.
        if (!m_area->comp()->hasFocus())
            m_area->comp()->requestFocus();
        decode(code, target, kind);
        return true;
    }

    void mouseMoved(Ref<MouseEv> const& e)
    {
        bool target = false;
        uint32_t kind = 0;
        if (!pointedTile(e, &target, &kind))
            return;
        Ref<KindTile> const& tile = (target ? m_target : m_source).of(kind);
        // Over a selected tile, as over none, the last highlight stays, so the keys still have a
        // place to start from.
        if (!tile->isSelected())
            highlightOnly(tile.get());
    }

    // A click selects the tile under the pointer; no other tile keeps a
    // highlight (the pointer is on the chosen one).
    void mousePressed(Ref<MouseEv> const& e)
    {
        bool target = false;
        uint32_t kind = 0;
        // choose() may have moved the highlight to a neighbour, so it is cleared afterwards. A
        // refused click leaves the highlight as it was.
        if (pointedTile(e, &target, &kind) && choose(target, kind))
            highlightOnly(nullptr);
    }

    // Selects the tile of that column and kind unless it would make the
    // image-to-image pair (false then); a highlight on it moves to its
    // neighbour, where the keys go on from.
    bool choose(bool target, uint32_t kind)
    {
        // Looks at the other side: with source kind 3, choosing target kind 3 returns false and
        // changes nothing.
        if (kind == SideKind::image && (target ? m_sourceKind : m_targetKind) == SideKind::image)
            return false;
        Column const& column = target ? m_target : m_source;
        Ref<KindTile> const& tile = column.of(kind);
        // Keeps the highlight off the tile about to be selected. Space on a highlighted partition
        // moves it to drive; on drive or image it goes to partition or drive. The neighbour is
        // never the selected tile, since selectOnly() clears the rest of the column.
        if (tile->isHighlighted())
            highlightOnly(column.of(kind == SideKind::drive ? SideKind::partition : SideKind::drive).get());
        selectOnly(column, kind);
        (target ? m_targetKind : m_sourceKind) = kind;
        updateArrow();
        return true;
    }

    void focusGained()
    {
        // Starts in the source column on the drive, or on the partition if the drive is selected.
        highlightOnly(m_source.of(m_sourceKind == SideKind::drive ? SideKind::partition : SideKind::drive).get());
    }

    void keyPressed(uint32_t key)
    {
        bool target = true;
        // Which column is asked first does not matter, as only one tile at most is highlighted.
        uint32_t kind = m_target.highlighted();
        if (kind == 0) {
            target = false;
            kind = m_source.highlighted();
        }
        if (kind == 0)
            return;
        Column const& column = target ? m_target : m_source;
        // Only one tile of a column is selected, so when preferred is taken, other is free.
        auto firstFree = [](Column const& c, uint32_t preferred, uint32_t other) {
            return c.of(preferred)->isSelected() ? other : preferred;
        };
        switch (key) {
        case leftKey:
            // Changing sides does not keep the row: from the target image, Left goes to the source
            // drive, or to the partition if the drive is selected.
            if (target)
                highlightOnly(m_source.of(firstFree(m_source, SideKind::drive, SideKind::partition)).get());
            break;
        case rightKey:
            if (!target)
                highlightOnly(m_target.of(firstFree(m_target, SideKind::drive, SideKind::partition)).get());
            break;
        case downKey:
            // Selected tiles are jumped over: from drive with partition selected, Down lands on
            // image. With image selected, Down on partition stays put, and there is no wrap from
            // image. Up mirrors this.
            if (kind == SideKind::drive)
                highlightOnly(column.of(firstFree(column, SideKind::partition, SideKind::image)).get());
            else if (kind == SideKind::partition && !column.of(SideKind::image)->isSelected())
                highlightOnly(column.of(SideKind::image).get());
            break;
        case upKey:
            if (kind == SideKind::partition && !column.of(SideKind::drive)->isSelected())
                highlightOnly(column.of(SideKind::drive).get());
            else if (kind == SideKind::image)
                highlightOnly(column.of(firstFree(column, SideKind::partition, SideKind::drive)).get());
            break;
        case spaceKey:
            // On success choose() moves the highlight on by itself, so the keys can continue; a
            // refusal leaves it here.
            choose(target, kind);
            break;
        default:
            break;
        }
    }

    uint32_t m_sourceKind = SideKind::drive;
    uint32_t m_targetKind = SideKind::drive;
    Ref<Container> m_box;
    Ref<Container> m_area;
    Ref<Container> m_leftColumn;
    Ref<Container> m_middleColumn;
    Ref<Container> m_rightColumn;
    Column m_source;
    Column m_target;
    Ref<ImageField> m_arrow;
};

} // namespace

Ref<CopyTypeChooser> CopyTypeChooser::create()
{
    Ref<Chooser> chooser(new Chooser());
    if (!chooser)
        return Ref<CopyTypeChooser>();
    // The channels registered while building take references to the chooser.
    chooser->lockRef();
    // The chooser is handed out only when fully built, because comp() and the setters use its
    // parts without checking them.
    bool const built = chooser->build();
    chooser->unlockRef();
    return built ? Ref<CopyTypeChooser>(chooser) : Ref<CopyTypeChooser>();
}
