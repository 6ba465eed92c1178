/*
 * Builds the application's pictures by name, drawing each with code instead of loading it.
 * makePicture looks the name up in a table of makers or reads the two kinds out of an arrow name,
 * and the maker draws on a Canvas that single or animation turns into frames. The drive, partition
 * and image shapes share one signature, a canvas and a box, so sizedDrive and chooser can take any
 * of them. Later strokes cover earlier ones, so the order of the drawing calls is part of each
 * picture.
 */
#include "tools/imagemaker/Pictures.h"

#include "platform/osgraphics/Colors.h"
#include "tools/imagemaker/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// The application's colours.
constexpr uint32_t navy = 0x06274E;
constexpr uint32_t panel = 0x306090;
constexpr uint32_t paleBlue = 0xCEE7FF;
constexpr uint32_t metal = 0x9AA5B1;
constexpr uint32_t metalLight = 0xD2D9E0;
constexpr uint32_t metalDark = 0x3A4450;
constexpr uint32_t led = 0x30D050;
constexpr uint32_t partitionColour = 0xE0A020;
constexpr uint32_t imageColour = 0x40B060;
constexpr uint32_t driveColour = 0x4080E0;
constexpr uint32_t hover = 0xFFD040;

Picture single(Canvas const& canvas)
{
    Picture picture;
    picture.width = uint32_t(canvas.width());
    picture.height = uint32_t(canvas.height());
    // The delay is 0 because a still picture has no next frame.
    picture.frames.push_back(GifFrame { canvas.pixels(), 0 });
    return picture;
}

// A hard disk seen from the front and a little from above, filling the box.
void drawDrive(Canvas& c, int x, int y, int w, int h)
{
    // The lid takes a quarter of the height, at least two rows. In a box 48 wide and 33 high it
    // has 8 rows, the front 25, and the middle line lies 20 rows below the top.
    int const top = std::max(2, h / 4);
    c.fill(x + 1, y, w - 2, top, metalLight);
    c.fill(x, y + top, w, h - top, metal);
    c.frame(x, y + top, w, h - top, metalDark);
    c.line(x + 1, y, x + w - 2, y, metalDark);
    c.line(x, y + 1, x, y + top, metalDark);
    c.line(x + w - 1, y + 1, x + w - 1, y + top, metalDark);
    int const middle = y + top + (h - top) / 2;
    // Small drives go without the groove.
    if (w >= 24)
        c.fill(x + 3, middle, w / 2, 1, metalDark);
    int const ledSize = std::max(1, w / 14);
    // The light is twice as wide as high and keeps three columns free at its right: a width of 48
    // gives 6 x 3 pixels.
    c.fill(x + w - 3 - ledSize * 2, middle - ledSize / 2, ledSize * 2, ledSize, led);
}

// A drive whose left part of the front is marked: one partition of it.
void drawPartition(Canvas& c, int x, int y, int w, int h)
{
    drawDrive(c, x, y, w, h);
    // The same formula as in drawDrive. The two have to change together, or the mark no longer
    // sits inside the front's frame.
    int const top = std::max(2, h / 4);
    // The mark starts one pixel inside the frame and covers two fifths of the width, 19 of 48
    // columns. It is painted over the finished drive, so it hides the groove beneath it.
    c.fill(x + 1, y + top + 1, w * 2 / 5, h - top - 2, partitionColour);
    c.fill(x + 1 + w * 2 / 5, y + top + 1, 1, h - top - 2, metalDark);
}

// A sheet with a folded corner holding a small drive: an image file.
void drawImage(Canvas& c, int x, int y, int w, int h)
{
    int const fold = std::max(3, w / 4);
    c.fill(x, y, w - fold, h, Colors::white);
    c.fill(x, y + fold, w, h - fold, Colors::white);
    c.frame(x, y, w, h, metalDark);
    // The frame was drawn around the whole box, so its corner is cut away here, before the fold is
    // drawn in the same place. This also wipes whatever the canvas held there.
    c.clear(x + w - fold, y, fold, fold);
    for (int i = 0; i < fold; ++i)
        for (int j = 0; j < fold; ++j)
            if (j >= i)
                c.point(x + w - fold + i, y + j, 0xB0B8C0);
    c.line(x + w - fold, y, x + w - fold, y + fold, metalDark);
    c.line(x + w - fold, y + fold, x + w - 1, y + fold, metalDark);
    c.line(x + w - fold, y, x + w - 1, y + fold, metalDark);
    c.fill(x + w / 6, y + h - h / 3 - 1, w - 2 * (w / 6), std::max(2, h / 6), imageColour);
    // Lines of writing are left out on small sheets, which lack the room for them.
    if (h >= 24)
        for (int line = 0; line < 3; ++line)
            c.fill(x + w / 6, y + fold + 2 + line * (h / 8), w / 2, 1, 0x8090A0);
}

// Nested one-pixel outlines, growing inwards from r: radius 13 and thickness 3 give radii 13, 12
// and 11.
void ring(Canvas& c, int cx, int cy, int r, uint32_t colour, int thickness)
{
    for (int i = 0; i < thickness; ++i)
        c.ellipse(cx, cy, r - i, r - i, colour, false);
}

// An arrow pointing right along the middle of the box, tail and head in their own colours.
void drawArrow(Canvas& c, int x, int y, int w, int h, uint32_t tail, uint32_t head)
{
    int const shaft = std::max(2, h / 3);
    // The head takes at most half the length, so some tail remains in a short box.
    int const headLength = std::min(w / 2, h);
    int const middle = y + h / 2;
    c.fill(x, middle - shaft / 2, w - headLength, shaft, tail);
    for (int i = 0; i < headLength; ++i) {
        // The half height falls from h / 2 at the base towards 0 at the tip. For h = 20 and a head
        // of 19 columns it starts at 10 and ends at 0.
        int const half = (h / 2) * (headLength - i) / headLength;
        // An odd height adds the middle row, so the tip is one pixel. With an even height a half
        // of 0 gives an empty column, and the arrow ends a little before the box does.
        c.fill(x + w - headLength + i, middle - half, 1, 2 * half + (h % 2), head);
    }
}

uint32_t kindColour(char kind)
{
    // Any kind other than 'd' and 'p' counts as an image, as it does for the rows in typeArrow.
    return kind == 'd' ? driveColour : kind == 'p' ? partitionColour : imageColour;
}

// A round title-bar button: the sign in Colors::white on a disc of the state's colour;
// pressed forms move the sign one pixel down and right.
Picture roundButton(char const* sign, bool mouse, bool pressed)
{
    Canvas c(20, 20);
    uint32_t const colour = pressed ? (mouse ? 0x3A70A8 : 0x1E4470) : (mouse ? 0x4A86C0 : panel);
    c.ellipse(9, 9, 9, 9, colour, true);
    // The outline follows the disc, which would otherwise paint over it.
    c.ellipse(9, 9, 9, 9, paleBlue, false);
    int const shift = pressed ? 1 : 0;
    // The 5 x 7 glyph covers columns 7 to 11 and rows 6 to 12, which centres it on the disc's
    // middle at (9, 9).
    c.text(7 + shift, 6 + shift, sign, Colors::white);
    return single(c);
}

Canvas sizedDrive(int w, int h, void (*draw)(Canvas&, int, int, int, int))
{
    Canvas c(w, h);
    // The box keeps a margin at the sides and below and a fifth of the height above. For 32 x 32
    // that is a box of 28 x 24 at (2, 6).
    int const margin = std::max(1, w / 16);
    draw(c, margin, h / 5, w - 2 * margin, h - h / 5 - margin);
    return c;
}

// The 64 x 51 chooser pictures: plain, several, greyed and under the mouse.
Picture chooser(void (*draw)(Canvas&, int, int, int, int), char form)
{
    Canvas c(64, 51);
    // The form is 'm' for several, 'g' for greyed and 'h' for under the mouse; any other character
    // gives the plain picture. For 'm' the rear shape is drawn first, so the front one overlaps
    // it.
    if (form == 'm') {
        draw(c, 14, 6, 44, 30);
        draw(c, 6, 16, 44, 30);
    } else {
        draw(c, 8, 10, 48, 33);
    }
    if (form == 'g')
        c.greyed();
    if (form == 'h') {
        // Two frames, one inside the other, make a border two pixels wide.
        c.frame(0, 0, 64, 51, hover);
        c.frame(1, 1, 62, 49, hover);
    }
    return single(c);
}

Picture gear(int size)
{
    Canvas c(size, size);
    int const centre = size / 2;
    int const outer = size / 2 - 1;
    for (int tooth = 0; tooth < 8; ++tooth) {
        double const angle = tooth * 3.14159265 / 4;
        // The teeth are small discs on a circle, one each eighth of a turn. At size 32 they lie 11
        // pixels from the centre with radius 3, and the body of radius 11 drawn next hides their
        // inner halves.
        int const x = centre + int(std::lround(std::cos(angle) * (outer - size / 8)));
        int const y = centre + int(std::lround(std::sin(angle) * (outer - size / 8)));
        c.ellipse(x, y, std::max(1, size / 10), std::max(1, size / 10), metalDark, true);
    }
    c.ellipse(centre, centre, outer * 3 / 4, outer * 3 / 4, metal, true);
    c.ellipse(centre, centre, outer * 3 / 4, outer * 3 / 4, metalDark, false);
    c.ellipse(centre, centre, std::max(1, size / 6), std::max(1, size / 6), navy, true);
    return single(c);
}

Picture cycle()
{
    Canvas c(32, 32);
    ring(c, 15, 15, 13, driveColour, 3);
    // Cuts the ring open at both sides, in rows 13 to 17, to make room for the arrow heads. It has
    // to come before they are drawn.
    c.clear(0, 13, 32, 5);
    drawArrow(c, 24, 13, 8, 8, driveColour, driveColour);
    Canvas flipped(8, 8);
    // drawArrow points only to the right, so the left head is built by columns: one pixel at
    // column 0, then 3, 5 and 7 pixels, all centred on row 4.
    for (int i = 0; i < 4; ++i)
        flipped.fill(i, 4 - i, 1, 2 * i + 1, imageColour);
    // paste skips transparent pixels, so the ring stays visible around the head.
    c.paste(flipped, 0, 10);
    return single(c);
}

// An animation of the given frames, each drawn by draw (canvas, frame number).
Picture animation(int width, int height, int frames, uint16_t delay, std::function<void(Canvas&, int)> const& draw)
{
    Picture picture;
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    for (int frame = 0; frame < frames; ++frame) {
        // Each frame starts on an empty canvas and has to be drawn whole, since the GIF writer
        // clears a frame before the next one.
        Canvas c(width, height);
        draw(c, frame);
        picture.frames.push_back(GifFrame { c.pixels(), delay });
    }
    return picture;
}

// A busy wheel of eight dots; frame i lights dot i.
Picture busyWheel()
{
    // Eight frames of 12 hundredths of a second make one turn in just under a second.
    return animation(32, 32, 8, 12, [](Canvas& c, int frame) {
        for (int dot = 0; dot < 8; ++dot) {
            double const angle = dot * 3.14159265 / 4;
            int const x = 16 + int(std::lround(std::cos(angle) * 11));
            int const y = 16 + int(std::lround(std::sin(angle) * 11));
            // The dot before the lit one is pale, like a trail: in frame 0 dot 0 is white and dot
            // 7 pale. As y grows downwards, the light runs clockwise.
            uint32_t const colour = dot == frame ? Colors::white : (dot + 1) % 8 == frame ? paleBlue : panel;
            c.ellipse(x, y, 3, 3, colour, true);
        }
    });
}

// A sheep that trots on the spot: the legs swing and the body bobs.
Picture sheep()
{
    return animation(48, 40, 8, 15, [](Canvas& c, int frame) {
        // The pose depends on frame % 4 alone: the body is raised in steps 1 and 2, and the legs
        // change sides after step 1. Eight frames therefore show the step cycle twice.
        int const bob = (frame % 4 == 1 || frame % 4 == 2) ? 1 : 0;
        int const swing = (frame % 4 < 2) ? 2 : -2;
        int const legTop = 27 - bob;
        for (int leg = 0; leg < 4; ++leg) {
            int const x = 13 + leg * 6;
            // Neighbouring legs swing in opposite directions.
            int const offset = (leg % 2 == 0) ? swing : -swing;
            // The hips rise with the body while the feet stay on row 36. The legs are drawn first,
            // so that the fleece covers them where they meet.
            c.line(x, legTop, x + offset, 36, Colors::black);
            c.line(x + 1, legTop, x + 1 + offset, 36, Colors::black);
        }
        for (int puff = 0; puff < 5; ++puff)
            c.ellipse(14 + puff * 5, 18 - bob + (puff % 2), 6, 6, 0xF4F4F0, true);
        c.ellipse(24, 20 - bob, 14, 8, 0xF4F4F0, true);
        c.ellipse(24, 20 - bob, 14, 8, 0xB8B8B0, false);
        c.ellipse(39, 15 - bob, 5, 4, 0x303030, true);
        c.point(41, 14 - bob, Colors::white);
        c.line(36, 11 - bob, 34, 9 - bob, 0x303030);
    });
}

Picture logo()
{
    Canvas c(232, 40);
    drawDrive(c, 2, 8, 36, 26);
    // The dark copy, two pixels right and down, is the shadow; it comes first so that the white
    // letters lie on top.
    c.text(50, 8, "KORVANE", 0x1E4470, 4);
    c.text(48, 6, "KORVANE", Colors::white, 4);
    return single(c);
}

// The Keenmove tile's icon: a drive with a green band of used areas, or every
// block marked when it is off.
Picture keenmove(char state)
{
    Canvas c(32, 32);
    drawDrive(c, 2, 6, 28, 22);
    // 'n' marks two separate areas. The other states mark one broad block, and 'd' then greys the
    // whole picture.
    if (state == 'n') {
        c.fill(4, 14, 6, 12, imageColour);
        c.fill(14, 14, 4, 12, imageColour);
    } else {
        c.fill(4, 14, 20, 12, driveColour);
    }
    if (state == 'd')
        c.greyed();
    return single(c);
}

Picture speedometer()
{
    Canvas c(24, 24);
    c.ellipse(11, 13, 10, 10, panel, true);
    c.ellipse(11, 13, 10, 10, paleBlue, false);
    // Cuts off the lower part of the disc. The base line lies on row 18, inside the cleared area,
    // so it has to be drawn afterwards.
    c.clear(0, 18, 24, 6);
    c.fill(2, 18, 20, 1, paleBlue);
    c.line(11, 13, 18, 7, hover);
    c.ellipse(11, 13, 1, 1, Colors::white, true);
    return single(c);
}

Picture formatIcon()
{
    // sizedDrive returns the canvas, not a finished picture, so the bolt can be drawn over the
    // drive.
    Canvas c = sizedDrive(16, 16, drawDrive);
    c.line(9, 0, 6, 5, hover);
    c.line(6, 5, 10, 5, hover);
    c.line(10, 5, 7, 10, hover);
    return single(c);
}

Picture windowIcon()
{
    Canvas c(16, 16);
    c.ellipse(7, 7, 7, 7, panel, true);
    drawDrive(c, 3, 4, 10, 8);
    return single(c);
}

// The copy-type arrow beside the chooser's three rows of tiles (51 pixels high,
// 15 apart): from the source kind's row at the left to the target kind's row at
// the right, bending between them; tail and head in the kinds' colours.
Picture typeArrow(char source, char target)
{
    constexpr int rowHeight = 51;
    constexpr int rowGap = 15;
    constexpr int headHeight = 20;
    constexpr int bend = 8;
    Canvas c(40, 3 * rowHeight + 2 * rowGap);
    auto middle = [](char kind) {
        int const row = kind == 'd' ? 0 : kind == 'p' ? 1 : 2;
        // The middles of the rows lie at 25, 91 and 157.
        return row * (rowHeight + rowGap) + rowHeight / 2;
    };
    int const from = middle(source);
    int const to = middle(target);
    uint32_t const tail = kindColour(source);
    if (from != to) {
        // Equals the tail thickness that drawArrow works out from headHeight, 20 / 3 = 6, so the
        // bent pieces join without a step.
        int const shaft = headHeight / 3;
        // Runs from column 1 to column 13, the right edge of the upright piece, which fills the
        // corner.
        c.fill(1, from - shaft / 2, bend + shaft - 1, shaft, tail);
        int const top = std::min(from, to) - shaft / 2;
        // Starting at the upper of the two rows serves both directions. From 'd' to 'i' it covers
        // rows 22 to 159, the full thickness of both level pieces.
        c.fill(bend, top, shaft, std::abs(to - from) + shaft, tail);
    }
    // A straight arrow begins at the left edge, a bent one at the upright piece.
    int const start = from == to ? 1 : bend;
    drawArrow(c, start, to - headHeight / 2, c.width() - 1 - start, headHeight, tail, kindColour(target));
    return single(c);
}

Picture smallArrow(int kind)
{
    Canvas c(16, 16);
    if (kind == 1) {
        drawArrow(c, 1, 3, 14, 10, panel, panel);
    } else if (kind == 2) {
        // The arrow pointing down is drawn by rows, from 12 pixels wide down to 2; the last turn
        // has width 0 and draws nothing.
        for (int i = 0; i < 7; ++i)
            c.fill(2 + i, 5 + i, 12 - 2 * i, 1, panel);
    } else {
        // Two arrows in boxes that overlap by two columns, which gives a double arrow.
        drawArrow(c, 0, 3, 9, 10, panel, panel);
        drawArrow(c, 7, 3, 9, 10, panel, panel);
    }
    return single(c);
}

Picture empty16()
{
    Canvas c(16, 16);
    c.frame(1, 1, 14, 14, metal);
    return single(c);
}

}

Picture makePicture(std::string const& fileName)
{
    // The table is built at the first call and holds functions, so only the picture asked for is
    // drawn.
    static std::map<std::string, std::function<Picture()>> const makers = {
        { "korvane.logo.gif", logo },
        { "dummyicon.gif", empty16 },
        { "opticon.gif", [] { return gear(16); } },
        { "opticonbig.gif", [] { return gear(32); } },
        { "arrow1.gif", [] { return smallArrow(1); } },
        { "arrow2.gif", [] { return smallArrow(2); } },
        { "arrow3.gif", [] { return smallArrow(3); } },
        { "cycle32.gif", cycle },
        { "harddisk16.gif", [] { return single(sizedDrive(16, 16, drawDrive)); } },
        { "harddisk32.gif", [] { return single(sizedDrive(32, 32, drawDrive)); } },
        { "harddisk64x51.gif", [] { return chooser(drawDrive, ' '); } },
        { "harddisk.mult.64x51.gif", [] { return chooser(drawDrive, 'm'); } },
        { "grayharddisk64x51.gif", [] { return chooser(drawDrive, 'g'); } },
        { "harddisk64x51mouse.gif", [] { return chooser(drawDrive, 'h'); } },
        { "image16.gif", [] { return single(sizedDrive(16, 16, drawImage)); } },
        { "image32.gif", [] { return single(sizedDrive(32, 32, drawImage)); } },
        { "image64x51.gif", [] { return chooser(drawImage, ' '); } },
        { "grayimage64x51.gif", [] { return chooser(drawImage, 'g'); } },
        { "image64x51mouse.gif", [] { return chooser(drawImage, 'h'); } },
        { "partition16.gif", [] { return single(sizedDrive(16, 16, drawPartition)); } },
        { "partition32.gif", [] { return single(sizedDrive(32, 32, drawPartition)); } },
        { "partition64x51.gif", [] { return chooser(drawPartition, ' '); } },
        { "partition.mult.64x51.gif", [] { return chooser(drawPartition, 'm'); } },
        { "graypartition64x51.gif", [] { return chooser(drawPartition, 'g'); } },
        { "partition64x51mouse.gif", [] { return chooser(drawPartition, 'h'); } },
        { "bthelp.gif", [] { return roundButton("?", false, false); } },
        { "bthelp-m.gif", [] { return roundButton("?", true, false); } },
        { "bthelp-mp.gif", [] { return roundButton("?", true, true); } },
        { "bthelp-p.gif", [] { return roundButton("?", false, true); } },
        { "btclose.gif", [] { return roundButton("X", false, false); } },
        { "btclose-m.gif", [] { return roundButton("X", true, false); } },
        { "btclose-mp.gif", [] { return roundButton("X", true, true); } },
        { "btclose-p.gif", [] { return roundButton("X", false, true); } },
        { "btspeedtest.gif", speedometer },
        { "korvane.keenmoveon.gif", [] { return keenmove('n'); } },
        { "korvane.keenmoveoff.gif", [] { return keenmove('f'); } },
        { "korvane.keenmovedisabled.gif", [] { return keenmove('d'); } },
        { "korvane.icon.16.aura.gif", windowIcon },
        { "format16.gif", formatIcon },
        { "run.gif", busyWheel },
        { "korvane.sheep.ani.gif", sheep },
    };
    auto found = makers.find(fileName);
    if (found != makers.end())
        return found->second();
    // The copy-type arrows "arrow_SD.gif": S and D are d, p or i.
    if (fileName.size() == 12 && fileName.compare(0, 6, "arrow_") == 0 && fileName.compare(8, 4, ".gif") == 0) {
        char const source = fileName[6], target = fileName[7];
        std::string const kinds = "dpi";
        if (kinds.find(source) != std::string::npos && kinds.find(target) != std::string::npos)
            return typeArrow(source, target);
    }
    // A picture without frames tells the caller that nobody draws this name; the image maker's
    // main then stops with an error.
    return Picture();
}
