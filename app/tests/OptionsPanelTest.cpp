#include "app/wizard/OptionsPanel.h"

#include "app/dialogs/RadixDigitFilter.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/tests/WidgetWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The panel filling a 640 x 300 window.
struct PanelWindow {
    PanelWindow()
    {
        panel = OptionsPanel::create();
        h.place(panel, 0, 0, 640, 300);
        h.settle();
    }

    // A component of the tree by its child indexes from the panel's root.
    Ref<Comp> at(std::initializer_list<uint32_t> path)
    {
        Ref<Comp> comp = panel->comp();
        for (uint32_t index : path) {
            Ref<ContainerInt> child = comp ? comp->child(index) : Ref<ContainerInt>();
            comp = child ? child->comp() : Ref<Comp>();
        }
        return comp;
    }
    // Row 1 of the root holds the general, source and target columns; a device
    // column holds its caption, eight boxes and the two number rows (label,
    // spacer, field).
    Ref<Comp> rangeField(uint32_t column, uint32_t row) { return at({ 1, column, 9 + row, 2 }); }

    // The position of a component in the window.
    Point place(Ref<Comp> comp)
    {
        Point at;
        while (comp && !comp->is(h.root)) {
            CompImpl* item = CompImpl::of(comp);
            at.x += item->pos().x;
            at.y += item->pos().y;
            Ref<ContainerInt> parent = comp->parent();
            comp = parent ? parent->comp() : Ref<Comp>();
        }
        return at;
    }

    WidgetWindow h { Dim(640, 300), WidgetWindow::withTheme | WidgetWindow::withFont };
    Ref<OptionsPanel> panel;
};

TEST(OptionsPanelTest, StatesAfterConstruction)
{
    PanelWindow window;
    ASSERT_TRUE(window.panel);
    std::string states, enabled;
    for (uint32_t i = 0; i < 26; ++i) {
        states += window.panel->option(i) ? '1' : '0';
        enabled += window.panel->optionEnabled(i) ? '1' : '0';
    }
    //                 0123456789012345678901234
    EXPECT_EQ(states, "00111111111100111111000000");
    EXPECT_EQ(enabled, "11111111111110111111100110");
    EXPECT_FALSE(window.rangeField(1, 0)->isEnabled());
    EXPECT_FALSE(window.rangeField(2, 1)->isEnabled());
}

TEST(OptionsPanelTest, UnusedNumbersChangeNothing)
{
    PanelWindow window;
    for (uint32_t i : { 22u, 25u, 100u }) {
        SCOPED_TRACE(i);
        window.panel->setOptionEnabled(i, true);
        window.panel->setOption(i, true);
        EXPECT_FALSE(window.panel->option(i));
        EXPECT_FALSE(window.panel->optionEnabled(i));
    }
    window.panel->setOption(12, true);
    window.panel->setOptionEnabled(4, false);
    EXPECT_TRUE(window.panel->option(12));
    EXPECT_FALSE(window.panel->optionEnabled(4));
}

TEST(OptionsPanelTest, ImageKindsSwitchOffWhatCannotApply)
{
    struct Case {
        uint32_t source;
        uint32_t target;
        bool keen;
        bool sourceRange;
        bool targetRange;
    } const cases[] = {
        { 1, 1, true, true, true },
        { 3, 1, false, false, true },
        { 2, 3, false, true, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + "," + std::to_string(c.target));
        PanelWindow window;
        window.panel->setOptionEnabled(13, true);
        window.panel->setOptionEnabled(21, true);
        window.panel->setOption(23, true);
        window.panel->setup(c.source, c.target);
        EXPECT_EQ(c.keen, window.panel->optionEnabled(23));
        EXPECT_TRUE(window.panel->option(23));
        EXPECT_EQ(c.sourceRange, window.panel->optionEnabled(13));
        EXPECT_EQ(c.targetRange, window.panel->optionEnabled(21));
        // The device options stay as they were.
        EXPECT_TRUE(window.panel->optionEnabled(6));
        EXPECT_TRUE(window.panel->optionEnabled(20));
    }
}

// The range fields follow options 13 and 21 whenever the Keenmove choice changes.
TEST(OptionsPanelTest, RangeFieldsFollowTheirOptionsOnAKeenmoveChange)
{
    PanelWindow window;
    window.panel->setOptionEnabled(13, true);
    window.panel->setOption(13, true);
    EXPECT_FALSE(window.rangeField(1, 0)->isEnabled());
    window.panel->setOption(23, true);
    EXPECT_TRUE(window.rangeField(1, 0)->isEnabled());
    EXPECT_TRUE(window.rangeField(1, 1)->isEnabled());
    EXPECT_FALSE(window.rangeField(2, 0)->isEnabled());
    window.panel->setOption(13, false);
    window.panel->setOption(23, false);
    EXPECT_FALSE(window.rangeField(1, 0)->isEnabled());
}

TEST(OptionsPanelTest, NumbersRoundTripAndTypingTakesDigitsOnly)
{
    PanelWindow window;
    window.panel->setSourceNumbers(5, 4194303);
    window.panel->setTargetNumbers(0, 99);
    uint32_t first = 1, last = 1;
    window.panel->sourceNumbers(&first, &last);
    EXPECT_EQ(5u, first);
    EXPECT_EQ(4194303u, last);
    window.panel->targetNumbers(&first, &last);
    EXPECT_EQ(0u, first);
    EXPECT_EQ(99u, last);

    window.panel->setOptionEnabled(13, true);
    window.panel->setOption(13, true);
    window.panel->setOption(23, true);
    window.panel->setSourceNumbers(0, 0);
    Ref<Comp> field = window.rangeField(1, 0);
    Point at = window.place(field);
    window.h.click(at.x + 3, at.y + 3);
    window.h.type("1x2a34567890123");
    window.panel->sourceNumbers(&first, &last);
    // The letters are refused and the field stops at ten digits, wherever the
    // caret stood before the "0" already there.
    EXPECT_TRUE(first == 123456789u || first == 1234567890u) << first;
}

// A click on the tile or on its box changes both, and option 23 with them.
TEST(OptionsPanelTest, TileAndBoxChangeTogether)
{
    PanelWindow window;
    // The Keenmove box is the ninth item of the general column; the tile is its content.
    Ref<Comp> box = window.at({ 1, 0, 9 });
    ASSERT_TRUE(box);
    Point at = window.place(box);
    CompImpl* item = CompImpl::of(box);
    int32_t x = at.x + int32_t(item->size().width) - 4;
    int32_t y = at.y + int32_t(item->size().height) / 2;
    window.h.mouse(MouseEv::move, x, y);
    window.h.mouse(MouseEv::press, x, y);
    window.h.mouse(MouseEv::release, x, y);
    EXPECT_TRUE(window.panel->option(23));
    window.h.mouse(MouseEv::press, at.x + 2, y);
    window.h.mouse(MouseEv::release, at.x + 2, y);
    EXPECT_FALSE(window.panel->option(23));
}

TEST(OptionsPanelTest, RadixDigitFilter)
{
    struct Case {
        uint32_t radix;
        char in;
        char out;
    } const cases[] = {
        { 10, '0', '0' }, { 10, '9', '9' }, { 10, 'a', 0 },   { 10, 'A', 0 }, { 10, ' ', 0 }, { 10, '-', 0 },
        { 16, 'a', 'A' }, { 16, 'f', 'F' }, { 16, 'F', 'F' }, { 16, 'g', 0 }, { 16, 'G', 0 }, { 8, '7', '7' },
        { 8, '8', 0 },    { 8, '9', 0 },    { 12, 'b', 'B' }, { 12, 'c', 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.radix) + " " + c.in);
        Ref<RadixDigitFilter> filter(new RadixDigitFilter(c.radix));
        EXPECT_EQ(c.out, filter->filter(c.in));
    }
}

}
