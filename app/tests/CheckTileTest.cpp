#include "app/wizard/CheckTile.h"

#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

CheckTile::Lines texts(std::initializer_list<char const*> lines)
{
    CheckTile::Lines list = TVector<Ref<String>>::create();
    for (char const* line : lines)
        list->ins(list->count(), String::create(line));
    return list;
}

// A tile at (10,10) 100x30 with icons 1 (off), 2 (on), 3 (disabled) and
// another focusable component below it.
struct TileWindow {
    explicit TileWindow(bool selected = false, bool disabled = false)
    {
        for (uint32_t i = 0; i < 3; ++i)
            icons[i] = Ref<Image>(new FakeImage(i + 1, Dim(16, 16)));
        tile = Ref<CheckTile>(new CheckTile(selected, icons[0], texts({ "Off", "off line" }), icons[1],
                                            texts({ "On", "on line" }), icons[2], texts({ "Grey" })));
        h.place(tile, 10, 10, 100, 30);
        other = Comp::create();
        other->setFocusable(true);
        h.place(other, 10, 50, 20, 10);
        h.log->listen(tile->onChange(), "tile");
        if (disabled)
            tile->comp()->setEnabled(false);
        // The frame gives the first focusable component the focus; start without.
        h.frame->focus(other);
        h.paints();
    }

    // "icon N: text/colour, ..." of what the tile shows now.
    std::string look()
    {
        std::string out = "icon ";
        for (uint32_t i = 0; i < 3; ++i) {
            if (tile->shownIcon() == icons[i])
                out += std::to_string(i + 1);
        }
        out += ":";
        Ref<TVector<Ref<Label>>> lines = tile->lines();
        for (uint32_t i = 0; lines && i < lines->count(); ++i) {
            char colour[16];
            std::snprintf(colour, sizeof colour, "%06X", lines->get(i)->color());
            out += " " + toText(lines->get(i)->text()) + "/" + colour;
        }
        return out;
    }
    static std::string toText(Ref<String> const& text)
    {
        std::string out;
        for (uint32_t i = 0; text && i < text->length(); ++i)
            out += char(text->at(i));
        return out;
    }

    WidgetWindow h { Dim(160, 80), WidgetWindow::withTheme | WidgetWindow::withFont };
    Ref<Image> icons[3];
    Ref<CheckTile> tile;
    Ref<Comp> other;
};

TEST(CheckTileTest, BehaviourTable)
{
    struct Case {
        char const* what;
        bool selected;
        bool disabled;
        char const* steps;
        Lines events;
        bool selectedAfter;
        char const* look;
    } const cases[] = {
        { "press toggles on the press",
          false,
          false,
          "move 20 20; press 20 20",
          { "tile on" },
          true,
          "icon 2: On/FFFFFF on line/FFFFFF" },
        { "any button",
          true,
          false,
          "move 20 20; press 20 20 2",
          { "tile off" },
          false,
          "icon 1: Off/FFFFFF off line/FFFFFF" },
        { "twice",
          false,
          false,
          "move 20 20; press 20 20; release 20 20; press 20 20; release 20 20",
          { "tile on", "tile off" },
          false,
          "icon 1: Off/FFFFFF off line/FFFFFF" },
        { "space", false, false, "space", { "tile on" }, true, "icon 2: On/000000 on line/000000" },
        { "other keys", false, false, "down 41; up 41", {}, false, "icon 1: Off/000000 off line/000000" },
        { "moves and drags",
          false,
          false,
          "move 20 20; drag 40 20; move 150 70",
          {},
          false,
          "icon 1: Off/000000 off line/000000" },
        { "disabled ignores clicks and space",
          true,
          true,
          "move 20 20; press 20 20; space",
          {},
          true,
          "icon 3: Grey/5080B0" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        TileWindow window(c.selected, c.disabled);
        if (!c.disabled)
            window.h.frame->focus(window.tile->comp());
        window.h.script(c.steps);
        EXPECT_EQ(window.h.takeEvents(), c.events);
        EXPECT_EQ(window.tile->selected(), c.selectedAfter);
        // The focus stays with the tile after a press; these rows compare the
        // unfocused look, so the focus moves away first.
        if (std::string(c.look).find("000000") != std::string::npos)
            window.h.frame->focus(window.other);
        EXPECT_EQ(window.look(), c.look);
    }
}

TEST(CheckTileTest, FocusWhitensAndEnableFollows)
{
    TileWindow window;
    EXPECT_EQ(window.look(), "icon 1: Off/000000 off line/000000");
    window.h.frame->focus(window.tile->comp());
    EXPECT_EQ(window.look(), "icon 1: Off/FFFFFF off line/FFFFFF");
    window.h.frame->focus(window.other);
    EXPECT_EQ(window.look(), "icon 1: Off/000000 off line/000000");
    window.tile->comp()->setEnabled(false);
    EXPECT_EQ(window.look(), "icon 3: Grey/5080B0");
    window.tile->selected(true);
    EXPECT_EQ(window.look(), "icon 3: Grey/5080B0");
    window.tile->comp()->setEnabled(true);
    EXPECT_EQ(window.look(), "icon 2: On/000000 on line/000000");
}

TEST(CheckTileTest, SettingTheStateRaisesOnlyChangesAndNamesTheTile)
{
    TileWindow window(true);
    window.tile->selected(true);
    EXPECT_TRUE(window.h.takeEvents().empty());
    window.tile->selected(false);
    EXPECT_EQ(window.h.takeEvents(), (Lines { "tile off" }));
    Ref<CheckButtonEv> event = CheckButtonEv::cast(window.h.lastEvent);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->button().get(), static_cast<CheckButtonInt*>(window.tile.get()));
    EXPECT_EQ(window.look(), "icon 1: Off/000000 off line/000000");
}

}
