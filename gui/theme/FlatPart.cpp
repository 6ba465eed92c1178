/*
 * Draws the parts of the flat theme from plain fills, outlines and lines, without pictures. An
 * object keeps only its part identifier and the shared colours; position, size and condition
 * arrive with each call of paint, which picks a painter by identifier. Size and insets come from a
 * fixed table under the same identifier, and create refuses identifiers outside that table, so the
 * lookups need no check of their own. The painters treat a rectangle's right and bottom as the
 * last pixel inside it.
 */
#include "gui/theme/FlatPart.h"

#include "gui/widgets/GuiwidgetsTheme.h"

namespace {

// The direction the triangle's tip points in. paintArrow names three of them and draws
// towardsRight as its default case.
enum : uint32_t { towardsLeft, towardsRight, towardsTop, towardsBottom };

// One row of the table below. The rows are found by position alone, so they must follow the order
// of the identifiers in GuiwidgetsTheme, with the three thumb lengths and the three containers
// each in a run.
struct PartGeometry {
    Dim size;
    // Left, right, top, bottom.
    int32_t insets[4];
};

// By part identifier. Scroll bars are 16 pixels thick; the shortest thumbs 10.
PartGeometry const geometry[GuiwidgetsTheme::partCount] = {
    { Dim(13, 13), { 0, 0, 0, 0 } }, // check box
    { Dim(13, 13), { 0, 0, 0, 0 } }, // radio mark
    { Dim(16, 16), { 1, 1, 1, 1 } }, // horizontal arrows
    { Dim(16, 16), { 1, 1, 1, 1 } },  { Dim(16, 16), { 1, 1, 1, 1 } }, // vertical arrows
    { Dim(16, 16), { 1, 1, 1, 1 } },  { Dim(24, 20), { 8, 8, 4, 4 } }, // push button
    { Dim(16, 16), { 0, 0, 0, 0 } }, // horizontal track
    { Dim(10, 16), { 0, 0, 0, 0 } }, // horizontal thumbs, shortest first
    { Dim(24, 16), { 0, 0, 0, 0 } },  { Dim(40, 16), { 0, 0, 0, 0 } },
    { Dim(16, 16), { 0, 0, 0, 0 } }, // vertical track
    { Dim(16, 10), { 0, 0, 0, 0 } }, // vertical thumbs, shortest first
    { Dim(16, 24), { 0, 0, 0, 0 } },  { Dim(16, 40), { 0, 0, 0, 0 } },
    { Dim(100, 16), { 2, 2, 2, 2 } }, // progress frame
    { Dim(8, 12), { 0, 0, 0, 0 } }, // progress segments
    { Dim(8, 12), { 0, 0, 0, 0 } },   { Dim(2, 2), { 1, 1, 1, 1 } }, // container: outline
    { Dim(12, 12), { 6, 6, 6, 6 } }, // container: filled panel
    { Dim(4, 4), { 2, 2, 2, 2 } }, // container: white field
    { Dim(16, 16), { 1, 1, 1, 1 } }, // drop-down arrow
};

// The largest r with r * r <= value.
int32_t squareRoot(int32_t value)
{
    // Counts upwards, which is cheap for the small radii used here: 42 gives 6, since 36 fits and
    // 49 does not. Zero or a negative value gives 0.
    int32_t root = 0;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}

// A disc of that radius around the centre, row by row.
void fillDisc(DrawSurface& surface, int32_t centreX, int32_t centreY, int32_t radius, uint32_t colour)
{
    for (int32_t dy = -radius; dy <= radius; ++dy) {
        // The added radius rounds the disc off. With radius 6 the middle row has 42, so 6 pixels
        // to each side; the top row has 42 - 36 = 6, so 2 to each side and 5 in all. Without it
        // the top row would shrink to a single pixel. The value cannot fall below zero, as dy
        // never exceeds the radius.
        int32_t half = squareRoot(radius * radius + radius - dy * dy);
        surface.hline(centreX - half, centreY + dy, centreX + half, colour);
    }
}

}

FlatPart::FlatPart(uint32_t id, Ref<FlatLook> look)
    : m_id(id)
    , m_look(look)
{
}

FlatPart::~FlatPart() = default;

Ref<FlatPart> FlatPart::create(uint32_t id, Ref<FlatLook> look)
{
    // Gives an empty Ref for an unknown identifier or missing colours; size, insets and the
    // painters rely on both.
    if (id >= GuiwidgetsTheme::partCount || !look)
        return Ref<FlatPart>();
    return Ref<FlatPart>(new FlatPart(id, look));
}

Dim FlatPart::size()
{
    return geometry[m_id].size;
}

void FlatPart::insets(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom)
{
    left = geometry[m_id].insets[0];
    right = geometry[m_id].insets[1];
    top = geometry[m_id].insets[2];
    bottom = geometry[m_id].insets[3];
}

Ref<Region> FlatPart::region()
{
    return Region::create();
}

void FlatPart::paint(Ref<DrawSurface> const& target, Ref<ThemeState> const& state)
{
    // The painters below work with the first and last pixel of the rectangle, which an empty size
    // does not have.
    if (!target || !state || state->size.width == 0 || state->size.height == 0)
        return;
    DrawSurface& surface = *target;
    Rect const rect(state->pos, state->size);
    switch (m_id) {
    case GuiwidgetsTheme::checkBox:
        paintCheckBox(surface, rect, *state);
        break;
    case GuiwidgetsTheme::radioMark:
        paintRadioMark(surface, rect, *state);
        break;
    case GuiwidgetsTheme::hArrowStart:
        paintArrow(surface, rect, *state, towardsLeft);
        break;
    case GuiwidgetsTheme::hArrowEnd:
        paintArrow(surface, rect, *state, towardsRight);
        break;
    case GuiwidgetsTheme::vArrowStart:
        paintArrow(surface, rect, *state, towardsTop);
        break;
    case GuiwidgetsTheme::vArrowEnd:
        paintArrow(surface, rect, *state, towardsBottom);
        break;
    case GuiwidgetsTheme::dropDownArrow:
        paintArrow(surface, rect, *state, towardsBottom);
        break;
    // The one part that asks for the inner focus ring; arrows show the focus by their outline
    // only.
    case GuiwidgetsTheme::pushButton:
        paintFace(surface, rect, *state, true);
        break;
    case GuiwidgetsTheme::hTrack:
    case GuiwidgetsTheme::vTrack:
        // A track looks the same enabled or disabled; only the part being paged changes.
        surface.fillRect(rect, colour(state->pressed ? FlatLook::trackPressed : FlatLook::track));
        break;
    case GuiwidgetsTheme::hThumb:
    case GuiwidgetsTheme::hThumb + 1:
    case GuiwidgetsTheme::hThumb + 2:
        // The three identifiers in a row are the thumb lengths, shortest first; only the last, 40
        // pixels long by default, carries grip lines.
        paintThumb(surface, rect, *state, true, m_id == GuiwidgetsTheme::hThumb + 2);
        break;
    case GuiwidgetsTheme::vThumb:
    case GuiwidgetsTheme::vThumb + 1:
    case GuiwidgetsTheme::vThumb + 2:
        paintThumb(surface, rect, *state, false, m_id == GuiwidgetsTheme::vThumb + 2);
        break;
    case GuiwidgetsTheme::progressFrame:
        surface.fillRect(rect, colour(FlatLook::field));
        surface.frameRect(rect, colour(state->enabled ? FlatLook::border : FlatLook::borderDisabled));
        break;
    case GuiwidgetsTheme::progressFilled:
        surface.fillRect(rect, colour(FlatLook::progressFilled));
        break;
    case GuiwidgetsTheme::progressEmpty:
        surface.fillRect(rect, colour(FlatLook::progressEmpty));
        break;
    // Draws the outline alone and leaves what is inside untouched, unlike the two containers after
    // it, which fill first.
    case GuiwidgetsTheme::containerBorder:
        surface.frameRect(rect, colour(FlatLook::border));
        break;
    case GuiwidgetsTheme::containerBorder + 1:
        surface.fillRect(rect, colour(FlatLook::panel));
        surface.frameRect(rect, colour(FlatLook::border));
        break;
    case GuiwidgetsTheme::containerBorder + 2:
        surface.fillRect(rect, colour(FlatLook::field));
        surface.frameRect(rect, colour(FlatLook::border));
        break;
    default:
        break;
    }
}

// A filled face with its outline; pressed darker, hovered lighter, switched off
// pale. With the focus ring a focused face gets a second outline inside.
void FlatPart::paintFace(DrawSurface& surface, Rect rect, ThemeState const& state, bool focusRing)
{
    // The order of the tests sets the priority: switched off wins over pressed, and pressed over
    // hovered.
    FlatLook::Colour fill = FlatLook::face;
    if (!state.enabled)
        fill = FlatLook::faceDisabled;
    else if (state.pressed)
        fill = FlatLook::facePressed;
    else if (state.hover)
        fill = FlatLook::faceHover;
    surface.fillRect(rect, colour(fill));
    // A disabled face never shows the focus, even if the state still says focused.
    bool const focused = state.enabled && state.focused;
    surface.frameRect(rect,
                      colour(!state.enabled ? FlatLook::borderDisabled
                                 : focused  ? FlatLook::focus
                                            : FlatLook::border));
    // A difference of 4 means at least 5 pixels, so the two outlines leave some of the face
    // visible between them: at 0 to 4 they take 0, 1, 3 and 4.
    if (focusRing && focused && rect.right - rect.left >= 4 && rect.bottom - rect.top >= 4)
        surface.frameRect(Rect(rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1), colour(FlatLook::focus));
}

// A face with a small solid triangle in its middle, moved one pixel while pressed.
void FlatPart::paintArrow(DrawSurface& surface, Rect rect, ThemeState const& state, uint32_t direction)
{
    paintFace(surface, rect, state, false);
    // The triangle is seven pixels wide, plus the outline and the pressed shift.
    if (rect.right - rect.left < 9 || rect.bottom - rect.top < 9)
        return;
    uint32_t const ink = colour(state.enabled ? FlatLook::mark : FlatLook::markDisabled);
    int32_t const shift = state.pressed ? 1 : 0;
    // For a 16 by 16 arrow at 0, 0 the edges are 0 and 15, so the middle is 7, or 8 while pressed.
    int32_t const x = (rect.left + rect.right) / 2 + shift;
    int32_t const y = (rect.top + rect.bottom) / 2 + shift;
    // Four lines of 1, 3, 5 and 7 pixels make the triangle. Up and down arrows both cover y - 2 to
    // y + 1: the first starts at its tip at the top, the second at its tip at the bottom. Left and
    // right do the same along x.
    for (int32_t i = 0; i < 4; ++i) {
        switch (direction) {
        case towardsTop:
            surface.hline(x - i, y - 2 + i, x + i, ink);
            break;
        case towardsBottom:
            surface.hline(x - i, y + 1 - i, x + i, ink);
            break;
        case towardsLeft:
            surface.vline(x - 2 + i, y - i, y + i, ink);
            break;
        default:
            surface.vline(x + 1 - i, y - i, y + i, ink);
            break;
        }
    }
}

// A white box with its outline (in the focus colour while focused or hovered)
// and, when selected, a two-pixel tick.
void FlatPart::paintCheckBox(DrawSurface& surface, Rect rect, ThemeState const& state)
{
    // Hovering lights the outline just as the focus does, whereas on a face it changes the fill.
    bool const lit = state.enabled && (state.focused || state.hover);
    surface.fillRect(rect, colour(state.enabled ? FlatLook::field : FlatLook::faceDisabled));
    surface.frameRect(rect,
                      colour(!state.enabled ? FlatLook::borderDisabled
                                 : lit      ? FlatLook::focus
                                            : FlatLook::border));
    // Boxes under 9 pixels either way get no tick, since its points are measured inwards from the
    // edges.
    if (!state.selected || rect.right - rect.left < 8 || rect.bottom - rect.top < 8)
        return;
    uint32_t const ink = colour(state.enabled ? FlatLook::mark : FlatLook::markDisabled);
    int32_t const midY = (rect.top + rect.bottom) / 2;
    Point const start(rect.left + 3, midY);
    Point const corner(rect.left + 5, rect.bottom - 4);
    Point const end(rect.right - 3, rect.top + 3);
    // The second pass repeats both strokes one pixel lower to thicken them. In a 13 by 13 box at
    // 0, 0 the first runs from 3, 6 through 5, 8 to 9, 3, and the second still ends inside the
    // outline.
    for (int32_t thick = 0; thick < 2; ++thick) {
        surface.line(Point(start.x, start.y + thick), Point(corner.x, corner.y + thick), ink);
        surface.line(Point(corner.x, corner.y + thick), Point(end.x, end.y + thick), ink);
    }
}

// A white disc with a one-pixel ring and, when selected, a dot in its middle.
void FlatPart::paintRadioMark(DrawSurface& surface, Rect rect, ThemeState const& state)
{
    int32_t const width = rect.right - rect.left + 1;
    int32_t const height = rect.bottom - rect.top + 1;
    // Taken from the shorter side so that the disc fits: 13 by 13 gives radius 6 around 6, 6. An
    // even side such as 16 gives radius 7, which covers 15 pixels and leaves the last one free.
    int32_t const radius = ((width < height ? width : height) - 1) / 2;
    int32_t const x = rect.left + (width - 1) / 2;
    int32_t const y = rect.top + (height - 1) / 2;
    bool const lit = state.enabled && (state.focused || state.hover);
    // The ring is what remains of this disc after the smaller one is painted over it, so the order
    // matters.
    fillDisc(surface, x, y, radius,
             colour(!state.enabled ? FlatLook::borderDisabled
                        : lit      ? FlatLook::focus
                                   : FlatLook::border));
    if (radius >= 1)
        fillDisc(surface, x, y, radius - 1, colour(state.enabled ? FlatLook::field : FlatLook::faceDisabled));
    // The limit of 4 keeps the dot's radius at 1 or more; the usual mark of radius 6 gets a dot of
    // radius 3.
    if (state.selected && radius >= 4)
        fillDisc(surface, x, y, radius - 3, colour(state.enabled ? FlatLook::mark : FlatLook::markDisabled));
}

// The track's colour with the thumb inside it, two pixels in from the long
// edges; the largest thumb has three grip lines across its middle.
void FlatPart::paintThumb(DrawSurface& surface, Rect rect, ThemeState const& state, bool horizontal, bool grip)
{
    // Covers the full thickness first, because the body leaves two pixels on each long side that
    // must show the track.
    surface.fillRect(rect, colour(FlatLook::track));
    Rect body = rect;
    if (horizontal) {
        body.top += 2;
        body.bottom -= 2;
    } else {
        body.left += 2;
        body.right -= 2;
    }
    // A bar 16 pixels thick leaves 12 for the body, from 2 to 13; one of 4 pixels or fewer leaves
    // nothing, and only the track is drawn.
    if (body.isEmpty())
        return;
    // Pressed comes before hovered, and a disabled thumb has no colour of its own.
    FlatLook::Colour fill = FlatLook::thumb;
    if (state.pressed)
        fill = FlatLook::thumbPressed;
    else if (state.hover)
        fill = FlatLook::thumbHover;
    surface.fillRect(body, colour(fill));
    if (!grip || body.right - body.left < 8 || body.bottom - body.top < 8)
        return;
    int32_t const middleX = (body.left + body.right) / 2;
    int32_t const middleY = (body.top + body.bottom) / 2;
    // The lines lie three pixels apart in the track's colour, so they look like cuts in the thumb.
    // For a thumb of 40 by 16 at 0, 0 the middle is 19, which puts them at x 16, 19 and 22, from y
    // 5 to 10.
    for (int32_t i = -1; i <= 1; ++i) {
        if (horizontal)
            surface.vline(middleX + 3 * i, body.top + 3, body.bottom - 3, colour(FlatLook::track));
        else
            surface.hline(body.left + 3, middleY + 3 * i, body.right - 3, colour(FlatLook::track));
    }
}
