// wincheck.exe: a program of the booted system with two windows of the window
// manager. It draws a line in each font into A and a GIF into B, repaints only what the
// window manager exposes, and follows the test's pointer script: A brought up by a
// click, B brought up and moved by a middle-button drag, A brought up again by a
// second click; a third click on A, in front already, ends the run.
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/osfontfile/WinFont.h"
#include "platform/osgiffile/GifFilterFactory.h"
#include "platform/osgraphics/RemoteBitmapFactory.h"
#include "platform/oswindows/Win.h"
#include "platform/oswindows/WinGroup.h"
#include "platform/oswindows/WinMan.h"
#include "platform/oswindows/tests/integration/WinCheckShared.h"
#include "runtime/String.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

using namespace WinCheck;

namespace {

struct Scene {
    Ref<Win> a;
    Ref<Win> b;
    Ref<Font> fonts[4];
    Ref<Image> picture;
};

Ref<Win> open(Ref<WinGroup> const& group, Placement const& place, char const* title)
{
    Ref<Win> window = Win::create(group, Ref<Win>(), String::create(title), 255);
    if (!window)
        return window;
    window->setRegion(Region::create(Rect(0, 0, place.width - 1, place.height - 1)));
    window->setPos(place.left, place.top);
    return window;
}

void paint(Scene const& scene, Win& window)
{
    Ref<DrawSurface> const surface = window.surface();
    if (!surface)
        return;
    bool const isA = &window == scene.a.get();
    Placement const& place = isA ? windowA : windowB;
    surface->setOrigin(0, 0);
    surface->fillRect(Rect(0, 0, place.width - 1, place.height - 1), place.colour);
    // The rest is drawn relative to an origin, as components paint.
    if (isA) {
        surface->setOrigin(textLeft, 0);
        for (int i = 0; i < 4; ++i) {
            if (scene.fonts[i])
                scene.fonts[i]->drawText(surface, Point(0, textTops[i]), String::create(text), textColours[i]);
        }
        return;
    }
    surface->setOrigin(gifLeft, gifTop);
    surface->drawImageAt(scene.picture, Point(0, 0));
    if (scene.fonts[1])
        scene.fonts[1]->drawText(surface, Point(0, captionTop - gifTop), String::create(caption), captionColour);
}

// The graphics of a fresh view, given back at once: the lower one first.
void probeGraphics(uint32_t* out)
{
    Ref<GfxConnection> const connection = GfxConnection::shared();
    GfxConnection::ViewHandles const view = connection ? connection->createView() : GfxConnection::ViewHandles();
    if (connection) {
        connection->releaseView(view.view);
        connection->releaseGraphic(view.graphic1);
        connection->releaseGraphic(view.graphic2);
    }
    out[0] = view.graphic1 < view.graphic2 ? view.graphic1 : view.graphic2;
    out[1] = view.graphic1 < view.graphic2 ? view.graphic2 : view.graphic1;
}

void say(char const* line)
{
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        *out << "wincheck: ok " << line << "\n";
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("wincheck");
    Ref<WinGroup> const group = WinGroup::create();
    checks.check(bool(group), "window group made");
    if (!group)
        return checks.finish();
    // Windows come and go all day: each gives its view and both graphics back, so a
    // fresh view gets the same graphics after a hundred windows as before them.
    uint32_t before[2], after[2];
    probeGraphics(before);
    for (int i = 0; i < 100; ++i)
        open(group, windowA, "passing");
    probeGraphics(after);
    checks.check(before[0] != 0 && before[0] == after[0] && before[1] == after[1],
                 "a hundred windows opened and closed leave no graphics in the server");
    Scene scene;
    scene.a = open(group, windowA, "A");
    scene.b = open(group, windowB, "B");
    checks.check(scene.a && scene.b && scene.a->id() != Win::noId && scene.a->id() != scene.b->id(),
                 "two windows opened");
    if (!scene.a || !scene.b)
        return checks.finish();
    for (int i = 0; i < 4; ++i) {
        scene.fonts[i] = WinFont::create(String::create(fontNames[i]));
        checks.check(bool(scene.fonts[i]), "font loaded");
    }
    Ref<ImageFilterFactoryInt> const filters = GifFilterFactory::create();
    Ref<BitmapFactoryInt> const bitmaps = RemoteBitmapFactory::create();
    Ref<GifDecoder> const decoder = filters && bitmaps ? filters->decoder(bitmaps, String::create(gifName))
                                                       : Ref<GifDecoder>();
    checks.check(decoder && decoder->next(), "GIF decoded");
    Ref<Image> const decoded = decoder ? decoder->image() : Ref<Image>();
    // The copy is what is drawn, so copying is part of what the screen shows.
    scene.picture = decoded ? decoded->copy() : Ref<Image>();
    checks.check(scene.picture && scene.picture->size().width == gifWidth && scene.picture->size().height == gifHeight,
                 "GIF image copied at its size");
    checks.check(decoder && !decoder->next(), "the GIF holds one image");

    Ref<WinMan> const manager = WinMan::create();
    Dim screen;
    if (manager)
        manager->screenSize(WinMan::currentDisplay, &screen);
    checks.check(screen.width == width && screen.height == height, "screen size from the window manager");

    scene.a->setVisible(true);
    scene.b->setVisible(true);
    paint(scene, *scene.a);
    paint(scene, *scene.b);

    int pressesA = 0, activationsA = 0, activationsB = 0;
    bool exposedA = false, exposedB = false;
    // Exposures between the second press on A and the third.
    int exposedInFront = 0;
    for (bool done = false, ready = false; !done;) {
        // The script starts once both windows took what showing them exposed.
        if (!ready && exposedA && exposedB) {
            say("ready");
            ready = true;
        }
        group->wait();
        WinMessage message;
        while (group->receive(&message)) {
            Win* const window = message.window == scene.a->id() ? scene.a.get()
                : message.window == scene.b->id()               ? scene.b.get()
                                                                : nullptr;
            if (!window)
                continue;
            switch (message.kind) {
            case WinMessageKind::exposed: {
                if (pressesA == 2)
                    ++exposedInFront;
                Ref<DrawSurface> const surface = window->surface();
                surface->collectDamage();
                Ref<Region> damage;
                surface->damage(&damage);
                if (damage && !damage->isEmpty()) {
                    (window == scene.a.get() ? exposedA : exposedB) = true;
                    // Only what was exposed is drawn again, as careful clients do.
                    surface->setClip(damage);
                    paint(scene, *window);
                    surface->setClip(Ref<Region>());
                }
                break;
            }
            case WinMessageKind::activated:
                ++(window == scene.a.get() ? activationsA : activationsB);
                break;
            case WinMessageKind::mousePress:
                checks.check(window == scene.a.get() && message.button == WinButton::left
                                 && message.x == clickA[0] - windowA.left && message.y == clickA[1] - windowA.top,
                             "a left press on A in its own coordinates");
                done = ++pressesA == 3;
                break;
            default:
                break;
            }
        }
    }
    Point at;
    scene.b->pos(&at);
    checks.check(at.x == movedLeft && at.y == movedTop, "B moved by the drag");
    checks.check(activationsA == 2 && activationsB == 1, "A, B and A again brought up and activated");
    checks.check(exposedA && exposedB, "both windows repainted exposed areas");
    checks.check(exposedInFront == 0, "a click on the window in front exposes nothing to draw again");
    Point pointer;
    uint32_t buttons = 0;
    manager->pointerPos(&pointer, &buttons);
    checks.check(pointer.x == clickA[0] && pointer.y == clickA[1], "the pointer where the script left it");
    say("drawn");
    return checks.finish();
}
