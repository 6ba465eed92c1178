#include "gui/base/tests/CompName.h"
#include "gui/widgets/ScrollBarEv.h"
#include "gui/widgets/ScrollBarImpl.h"
#include "gui/widgets/tests/TestTheme.h"
#include "gui/widgets/tests/WidgetWindow.h"

namespace {

class Reports : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        EXPECT_EQ(event->type().get(), ScrollBarEv::evType().get());
        ids.push_back(static_cast<int>(event->id()));
    }
    std::vector<int> ids;
};

std::string text(Point p)
{
    return std::to_string(p.x) + "," + std::to_string(p.y);
}
std::string text(Dim d)
{
    return std::to_string(d.width) + "x" + std::to_string(d.height);
}

std::string thumb(Ref<ScrollSlider> const& slider)
{
    return std::to_string(slider->thumbPos().x) + "," + std::to_string(slider->thumbPos().y) + " "
        + std::to_string(slider->thumbSize().width) + "x" + std::to_string(slider->thumbSize().height);
}

// Theme parts: arrows 16 x 20 (20 x 16 across), thumbs of 60, 30 and 10 along
// the bar, all 16 thick.
class ScrollBarTest : public WidgetTest {
protected:
    ScrollBarTest()
        : WidgetTest(Dim(400, 300), withTheme)
    {
        std::pair<uint32_t, Dim> const sizes[] = { { 2, Dim(20, 16) },  { 3, Dim(20, 16) },  { 4, Dim(16, 20) },
                                                   { 5, Dim(16, 20) },  { 8, Dim(10, 16) },  { 9, Dim(30, 16) },
                                                   { 10, Dim(60, 16) }, { 12, Dim(16, 10) }, { 13, Dim(16, 30) },
                                                   { 14, Dim(16, 60) } };
        for (auto const& size : sizes)
            theme->at(size.first)->natural = size.second;
    }

    // A vertical bar of 16 x 240 at (300, 10): its track is 200 long, from y 30.
    void build(uint32_t orientation, uint32_t step, uint32_t page, uint32_t total)
    {
        bar = ScrollBar::create(orientation, 77, step, page, total);
        ASSERT_TRUE(bar);
        bar->onChange()->ins(reports);
        ScrollBarImpl* parts = static_cast<ScrollBarImpl*>(bar.get());
        slider = parts->slider();
        start = parts->startArrow();
        end = parts->endArrow();
        if (orientation == ScrollBar::vertical)
            place(bar, 300, 10, 16, 240);
        else
            place(bar, 10, 200, 240, 16);
        settle();
    }

    Ref<Reports> reports { new Reports() };
    Ref<ScrollBar> bar;
    Ref<ScrollSlider> slider;
    Ref<ThemableButton> start, end;
};

TEST_F(ScrollBarTest, SettersKeepThePageAndValueInsideTheTotal)
{
    build(ScrollBar::vertical, 10, 100, 1000);
    EXPECT_EQ(bar->value(), 0u); // the second value of create is not a position
    struct Step {
        char what; // v value, p page, t total
        uint32_t to;
        uint32_t value, page, total;
    } const steps[] = {
        { 'v', 950, 900, 100, 1000 }, // no further than total - page
        { 't', 500, 400, 100, 500 },  { 'p', 600, 400, 100, 500 }, // a page larger than the total is ignored
        { 'p', 50, 400, 50, 500 },    { 'v', 4294967295u, 450, 50, 500 },
        { 'p', 100, 400, 100, 500 }, // a longer page pulls the value back
        { 't', 30, 0, 30, 30 }, // the page shrinks with the total
        { 'v', 1000, 0, 30, 30 },     { 't', 0, 0, 0, 0 },
    };
    int line = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(line++);
        if (step.what == 'v')
            bar->value(step.to);
        else if (step.what == 'p')
            bar->page(step.to);
        else
            bar->total(step.to);
        EXPECT_EQ(bar->value(), step.value);
        EXPECT_EQ(bar->page(), step.page);
        EXPECT_EQ(bar->total(), step.total);
    }
    bar->step(7);
    EXPECT_EQ(bar->step(), 7u);
    EXPECT_EQ(bar->orientation(), 1u);
    EXPECT_TRUE(reports->ids.empty()); // set by the program: no reports
}

TEST_F(ScrollBarTest, ThumbFollowsPageShareAndValueAtTheBoundaries)
{
    build(ScrollBar::vertical, 10, 100, 1000);
    struct Case {
        uint32_t length; // of the track
        uint32_t page, total, value;
        char const* thumb;
    } const cases[] = {
        { 200, 100, 1000, 0, "0,0 16x20" },
        { 200, 100, 1000, 450, "0,90 16x20" },
        { 200, 100, 1000, 900, "0,180 16x20" },
        { 200, 1, 1000, 999, "0,190 16x10" }, // never shorter than the smallest thumb
        { 200, 0, 1000, 1000, "0,190 16x10" }, // a page of 0 counts as 1
        { 200, 1000, 1000, 0, "0,0 16x200" }, // nothing to scroll
        { 200, 0, 0, 0, "0,0 16x200" },
        { 200, 0, 10, 10, "0,180 16x20" }, // ...and the last value then stops at the end
        { 6, 100, 1000, 900, "0,0 16x10" }, // the smallest thumb does not fit: no room to move
        { 200, 2000000000u, 4000000000u, 1000000000u, "0,50 16x100" }, // products need 64 bits
    };
    int line = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(line++);
        impl(slider)->setSize(16, c.length);
        bar->total(4000000000u);
        bar->page(c.page);
        bar->total(c.total);
        bar->page(c.page);
        bar->value(c.value);
        settle(); // the resize recomputes the thumb
        EXPECT_EQ(thumb(slider), c.thumb);
    }
}

TEST_F(ScrollBarTest, HeldArrowStepsAtOnceAfterHalfASecondThenEveryTenth)
{
    build(ScrollBar::vertical, 10, 100, 1000);
    runAt(1000);
    mouseTo(end, MouseEv::press, 5, 5);
    EXPECT_EQ(bar->value(), 10u);
    struct Tick {
        uint32_t at, value;
    } const ticks[] = { { 1499, 10 }, { 1500, 20 }, { 1599, 20 }, { 1600, 30 }, { 1700, 40 } };
    for (auto const& tick : ticks) {
        runAt(tick.at);
        EXPECT_EQ(bar->value(), tick.value) << tick.at;
    }
    mouseTo(end, MouseEv::release, 5, 5);
    runAt(2000);
    EXPECT_EQ(bar->value(), 40u);
    EXPECT_EQ(reports->ids, (std::vector<int> { 1, 1, 1, 1 }));

    // Towards the start: from 3 with a step of 10 to 0, not to a wrapped value.
    bar->value(3);
    mouseTo(start, MouseEv::press, 5, 5);
    mouseTo(start, MouseEv::release, 5, 5);
    EXPECT_EQ(bar->value(), 0u);
    EXPECT_EQ(reports->ids.back(), 0);
    // At the end a step still reports, the value stays.
    bar->value(900);
    mouseTo(end, MouseEv::press, 5, 5);
    mouseTo(end, MouseEv::release, 5, 5);
    EXPECT_EQ(bar->value(), 900u);
    EXPECT_EQ(reports->ids, (std::vector<int> { 1, 1, 1, 1, 0, 1 }));
    EXPECT_FALSE(start->comp()->isFocusable());
    EXPECT_FALSE(end->comp()->isFocusable());
}

TEST_F(ScrollBarTest, PressedTrackPagesUntilTheThumbReachesThePoint)
{
    build(ScrollBar::vertical, 10, 100, 1000); // thumb 20 long, 180 of free length
    runAt(1000);
    mouseTo(slider, MouseEv::press, 8, 150);
    struct Tick {
        uint32_t at, value;
    } const ticks[] = { { 1000, 100 }, { 1500, 200 }, { 1600, 300 }, { 1700, 400 },
                        { 1800, 500 }, { 1900, 600 }, { 2000, 700 }, // the thumb (140..159) covers the point now
                        { 2100, 700 }, { 2600, 700 } };
    for (auto const& tick : ticks) {
        runAt(tick.at);
        EXPECT_EQ(bar->value(), tick.value) << tick.at;
    }
    mouseTo(slider, MouseEv::release, 8, 150);
    EXPECT_EQ(reports->ids, std::vector<int>(7, 3));

    // Upwards; dragging off the track stops the paging, back before the thumb resumes it.
    reports->ids.clear();
    runAt(3000);
    mouseTo(slider, MouseEv::press, 8, 10);
    EXPECT_EQ(bar->value(), 600u);
    mouseTo(slider, MouseEv::drag, 30, 10);
    runAt(3500);
    runAt(3600);
    EXPECT_EQ(bar->value(), 600u);
    mouseTo(slider, MouseEv::drag, 8, 10);
    EXPECT_EQ(bar->value(), 500u);
    runAt(3700);
    EXPECT_EQ(bar->value(), 400u);
    mouseTo(slider, MouseEv::release, 8, 10);
    runAt(3800);
    EXPECT_EQ(bar->value(), 400u);
    EXPECT_EQ(reports->ids, std::vector<int>(3, 2));
}

TEST_F(ScrollBarTest, DraggedThumbSetsTheValueWithinTheTrack)
{
    build(ScrollBar::vertical, 10, 100, 1000);
    mouseTo(slider, MouseEv::press, 8, 5); // on the thumb (0..19), 5 below its top
    struct Drag {
        int32_t y;
        uint32_t value;
        char const* thumb;
        size_t reports;
    } const drags[] = {
        { 95, 450, "0,90 16x20", 1 },
        { 95, 450, "0,90 16x20", 1 }, // no motion, no report
        { 1000, 900, "0,180 16x20", 2 },
        { -50, 0, "0,0 16x20", 3 },
    };
    for (auto const& drag : drags) {
        mouseTo(slider, MouseEv::drag, 8, drag.y);
        EXPECT_EQ(bar->value(), drag.value) << drag.y;
        EXPECT_EQ(thumb(slider), drag.thumb) << drag.y;
        EXPECT_EQ(reports->ids.size(), drag.reports) << drag.y;
    }
    mouseTo(slider, MouseEv::release, 8, 5);
    EXPECT_EQ(reports->ids, std::vector<int>(3, 4));

    // A horizontal thumb follows the pointer's motion.
    build(ScrollBar::horizontal, 10, 100, 1000);
    reports->ids.clear();
    mouseTo(slider, MouseEv::press, 5, 8);
    mouseTo(slider, MouseEv::drag, 50, 8, 0, Point(36, 0));
    EXPECT_EQ(bar->value(), 180u);
    EXPECT_EQ(thumb(slider), "36,0 20x16");

    // Nothing to scroll: the thumb fills the track and does not move.
    bar->page(1000);
    mouseTo(slider, MouseEv::release, 5, 8);
    mouseTo(slider, MouseEv::press, 5, 8);
    mouseTo(slider, MouseEv::drag, 90, 8, 0, Point(80, 0));
    EXPECT_EQ(bar->value(), 0u);
    EXPECT_EQ(thumb(slider), "0,0 200x16");
    EXPECT_EQ(reports->ids, std::vector<int> { 4 });
}

TEST_F(ScrollBarTest, ThemeDrawsArrowsTrackAndTheThumbThatFits)
{
    build(ScrollBar::vertical, 10, 100, 1000);
    EXPECT_EQ(nameOf(bar), "ScrollBar");
    EXPECT_EQ(nameOf(slider), "ScrollSlider");
    EXPECT_EQ(theme->paints,
              (std::vector<std::string> {
                  "4 ---ae- 16x20 @0,0 +0,0",
                  "12 ---ae- 16x20 @0,0 +0,0", // 30 and 60 do not fit
                  "11 ---ae- 16x180 @0,20 +0,20",
                  "5 ---ae- 16x20 @0,0 +0,0",
              }));
    EXPECT_EQ(text(impl(start)->pos()), "0,0");
    EXPECT_EQ(text(impl(slider)->pos()), "0,20");
    EXPECT_EQ(text(impl(slider)->size()), "16x200");
    EXPECT_EQ(text(impl(end)->pos()), "0,220");
    theme->paints.clear();
    bar->page(300); // a thumb of 60 with 140 to move in
    bar->value(350);
    runAt(0);
    mouseTo(slider, MouseEv::press, 8, 195); // after the thumb: pages once to 650
    settle();
    EXPECT_EQ(theme->paints,
              (std::vector<std::string> {
                  "11 ---ae- 16x130 @0,0 +0,0",
                  "14 ---ae- 16x60 @0,130 +0,0",
                  "11 -p-ae- 16x10 @0,190 +0,190",
              }));
    mouseTo(slider, MouseEv::release, 8, 195);
    theme->paints.clear();
    mouseTo(slider, MouseEv::press, 8, 150); // on the thumb
    settle();
    EXPECT_EQ(theme->paints,
              (std::vector<std::string> {
                  "11 ---ae- 16x130 @0,0 +0,0",
                  "14 -p-ae- 16x60 @0,130 +0,0",
                  "11 ---ae- 16x10 @0,190 +0,190",
              }));

    // The slider's thickness is the smallest thumb's, its length unbounded at most.
    Dim most = impl(slider)->sizeOf(2, 1, 1);
    EXPECT_EQ(most.width, 16u);
    EXPECT_EQ(most.height, 0xFFFFFFFFu);
}

TEST_F(ScrollBarTest, WithoutAThemeNothingIsDrawnAndTheBarStillWorks)
{
    themeSet(Ref<GuiwidgetsTheme>());
    build(ScrollBar::horizontal, 10, 100, 1000);
    EXPECT_TRUE(surface->drawn.empty());
    Dim least = impl(slider)->sizeOf(0, 1, 1);
    EXPECT_EQ(text(least), "0x0");
    impl(slider)->setSize(200, 16);
    bar->value(1); // recompute the thumb for the new size
    mouseTo(slider, MouseEv::press, 150, 8);
    EXPECT_EQ(bar->value(), 101u);
    mouseTo(slider, MouseEv::release, 150, 8);
    mouseTo(end, MouseEv::press, 0, 0);
    mouseTo(end, MouseEv::release, 0, 0);
    EXPECT_EQ(bar->value(), 111u);
    settle();
    EXPECT_TRUE(theme->paints.empty());
}

}
