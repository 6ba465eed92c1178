#pragma once

// Headless tests of the compound widgets: an application (popups are windows of
// the process) with a main frame at (40, 30) of 300 x 200 on the 640 x 480 test
// screen. Every frame draws on one drawing log; fonts of known widths name
// themselves in what they draw ("N:" the normal font, "B:" the bold one, nothing
// for the widget default). Input goes through the frames as the window system's would.
#include "gui/base/AppImpl.h"
#include "gui/base/CompImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/MouseGrabber.h"
#include "gui/base/tests/RecordingSurface.h"
#include "gui/base/tests/TestFont.h"
#include "gui/compound/CellStyleTable.h"
#include "gui/compound/CompoundResources.h"
#include "gui/widgets/WidgetFont.h"
#include "runtime/Sys.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Writes each drawing call as a line in the painter's coordinates:
// "fill 0,0,9,9 #ffffff", "hline 1-7 0 #c0c0c0", "vline 0 1-5 #c0c0c0",
// "text 'B:Ok' 0,0 #000000", "image 32x32 0,0,31,31".
class DrawLog : public RecordingSurface {
public:
    void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override
    {
        note("hline " + std::to_string(x1) + "-" + std::to_string(x2) + " " + std::to_string(y), colour);
    }
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override
    {
        note("vline " + std::to_string(x) + " " + std::to_string(y1) + "-" + std::to_string(y2), colour);
    }
    void fillRect(Rect rect, uint32_t colour) override { note("fill " + corners(rect), colour); }
    void drawImage(Ref<Image> image, Rect, Rect destination) override
    {
        images.push_back(image.get());
        Dim const size = image ? image->size() : Dim();
        drawn.push_back("image " + std::to_string(size.width) + "x" + std::to_string(size.height) + " "
                        + corners(destination));
    }
    void text(std::string const& text, Point at, uint32_t colour)
    {
        note("text '" + text + "' " + std::to_string(at.x) + "," + std::to_string(at.y), colour);
    }
    static std::string corners(Rect r)
    {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + ","
            + std::to_string(r.bottom);
    }

    std::vector<std::string> drawn;
    std::vector<Image*> images; // every image drawn, in order

private:
    void note(std::string const& what, uint32_t colour)
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", colour & 0xFFFFFFu);
        drawn.push_back(what + " #" + hex);
    }
};

// The test font of known widths; it writes its name before each text it draws.
class NamedFont : public TestFont {
public:
    explicit NamedFont(std::string name)
        : m_name(std::move(name))
    {
    }
    void drawText(Ref<DrawSurface> surface, Point at, Ref<String> text, uint32_t colour) override
    {
        if (auto* log = dynamic_cast<DrawLog*>(surface.get()))
            log->text(m_name + plain(text), at, colour);
    }

private:
    std::string m_name;
};

class CompoundHarness : public ::testing::Test {
protected:
    using Lines = std::vector<std::string>;

    CompoundHarness()
    {
        kernel.answer(KernelCall::sysInfo, [this](KernelCallBlock& block) {
            block.result = block.sysArgs[0] == 0 ? now : 0;
            block.errorCode = 0;
        });
        font = Ref<NamedFont>(new NamedFont(""));
        normal = Ref<NamedFont>(new NamedFont("N:"));
        bold = Ref<NamedFont>(new NamedFont("B:"));
        fontSet(font);
        app = AppImpl::create();
        app->lock();
        frame = Frame::create(String::create("main"));
        frame->setPos(40, 30);
        frame->setSize(300, 200);
        surface = Ref<DrawLog>(new DrawLog());
        impl(frame->content())->setLayout(Ref<Layout>());
        impl(frame->content())->setSurface(surface);
        firstId = frame->winId();
    }
    ~CompoundHarness() override
    {
        // Frames still alive draw on the log no more.
        for (uint32_t id = firstId; id < firstId + 200; ++id)
            if (Ref<Frame> const kept = app->getFrame(id))
                impl(kept->content())->setSurface(Ref<DrawSurface>());
        app->unlock();
        fontSet(Ref<Font>());
        kernel.reset();
    }

    static CompImpl* impl(Ref<ContainerInt> const& item) { return CompImpl::of(item); }

    // The default looks with the test's fonts: bold for enabled rows, else normal.
    Ref<CellStyleTable> styles()
    {
        Ref<CellStyleTable> const defaults = defaultCellStyles();
        Ref<CellStyleTable> const table = CellStyleTable::create();
        for (uint32_t i = 0; i < CellStyleTable::size; ++i) {
            *table->at(i) = *defaults->at(i);
            table->at(i)->font = i & CellStyleTable::enabledBit ? Ref<Font>(bold) : Ref<Font>(normal);
        }
        return table;
    }

    // Puts the widget into the main frame at that place and size.
    void place(Ref<ContainerInt> const& widget, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        impl(frame->content())->ins(widget);
        impl(widget)->setPos(x, y);
        impl(widget)->setSize(w, h);
        settle(frame);
    }

    // Runs the passes of the frame's root and repaints its damage.
    void settle(Ref<Frame> const& which)
    {
        CompImpl* root = impl(which->content());
        for (int round = 0; round < 8; ++round) {
            bool worked = false;
            for (uint32_t kind : CompImpl::passOrder) {
                if (root->hasPending(kind)) {
                    root->runPending(kind);
                    worked = true;
                }
            }
            Ref<Region> damage;
            surface->damage(&damage);
            if (!damage->isEmpty()) {
                root->repaintRegion(damage, true);
                worked = true;
            }
            if (!worked)
                return;
        }
    }
    void settle() { settle(frame); }

    // What the next settle of the main frame draws.
    Lines repainted()
    {
        surface->drawn.clear();
        settle(frame);
        return surface->drawn;
    }

    // What the frame draws when it is painted whole.
    Lines drawn(Ref<Frame> const& which)
    {
        impl(which->content())->setSurface(surface);
        settle(which);
        surface->drawn.clear();
        surface->images.clear();
        impl(which->content())->repaintAll();
        settle(which);
        return surface->drawn;
    }

    // The frames shown now other than the main one, oldest first, drawing on the log.
    std::vector<Ref<Frame>> popups()
    {
        std::vector<Ref<Frame>> shown;
        for (uint32_t id = firstId + 1; id < firstId + 200; ++id) {
            Ref<Frame> const found = app->getFrame(id);
            if (found && found->isVisible()) {
                impl(found->content())->setSurface(surface);
                Dim const size = found->size();
                impl(found->content())->setSize(size.width, size.height);
                settle(found);
                shown.push_back(found);
            }
        }
        return shown;
    }

    void pointer(Ref<Frame> const& to, uint32_t id, int32_t x, int32_t y, uint32_t button = 0)
    {
        to->input(Ref<Object>(), Ref<Event>(new MouseEv(id, Point(x, y), Point(), button, ++now)));
    }
    void key(Ref<Frame> const& to, uint32_t code)
    {
        to->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, code, 0, 0, ++now)));
    }
    void key(uint32_t code) { key(frame, code); }
    void move(int32_t x, int32_t y) { pointer(frame, MouseEv::move, x, y); }
    void click(int32_t x, int32_t y)
    {
        move(x, y);
        pointer(frame, MouseEv::press, x, y);
        pointer(frame, MouseEv::release, x, y);
    }
    // A press that reaches no frame of the process, at a screen position.
    void pressElsewhere(int32_t x, int32_t y)
    {
        MouseGrabber::onPress()->fire(Ref<Event>(new MouseEv(MouseEv::press, Point(x, y), Point(), 0, ++now)));
    }

    static std::string at(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

    FakeKernel& kernel = FakeKernel::start();
    uint32_t now = 100;
    Ref<NamedFont> font;
    Ref<NamedFont> normal;
    Ref<NamedFont> bold;
    Ref<AppImpl> app;
    Ref<Frame> frame;
    Ref<DrawLog> surface;
    uint32_t firstId = 0;
};
