#include "gui/base/tests/CompName.h"
#include "gui/widgets/ListFld.h"
#include "gui/widgets/ScrollBarEv.h"
#include "gui/widgets/ScrollViewImpl.h"
#include "gui/widgets/tests/TestTheme.h"
#include "gui/widgets/tests/WidgetWindow.h"

namespace {

std::string text(Point p)
{
    return std::to_string(p.x) + "," + std::to_string(p.y);
}
std::string text(Dim d)
{
    return std::to_string(d.width) + "x" + std::to_string(d.height);
}

// A scroll view of 200 x 150 at (20, 10); bars 16 thick with arrows of 16 x 16.
class ScrollViewTest : public WidgetTest {
protected:
    ScrollViewTest()
        : WidgetTest(Dim(400, 300), withTheme)
    {
        for (uint32_t part : { 2, 3, 4, 5, 8, 9, 10, 12, 13, 14 })
            theme->at(part)->natural = Dim(16, 16);
    }

    void build(uint32_t w, uint32_t h, bool autoHide, uint32_t mode = View::fit)
    {
        content = FixedSize::make(w, h);
        view = View::create(content, mode);
        scroll = ScrollView::create(view, autoHide, autoHide);
        ASSERT_TRUE(scroll);
        parts = static_cast<ScrollViewImpl*>(scroll.get());
        place(scroll, 20, 10, 200, 150);
        settle();
    }

    // "page/total@value" of a bar, with "off" for a disabled one and "-" for one out of the table.
    std::string bar(Ref<ScrollBar> const& b, bool shown)
    {
        if (!shown)
            return "-";
        return std::to_string(b->page()) + "/" + std::to_string(b->total()) + "@" + std::to_string(b->value())
            + (b->comp()->isEnabled() ? "" : " off");
    }
    std::string bars() { return bar(parts->barH(), parts->shownH()) + " " + bar(parts->barV(), parts->shownV()); }

    Ref<FixedSize> content;
    Ref<View> view;
    Ref<ScrollView> scroll;
    ScrollViewImpl* parts = nullptr;
};

TEST_F(ScrollViewTest, BarsFollowTheContentAndHideOrDisableWhenItFits)
{
    struct Case {
        uint32_t w, h;
        bool autoHide;
        char const* view;
        char const* bars;
    } const cases[] = {
        { 100, 50, true, "100x50", "- -" },
        { 300, 100, true, "200x100", "200/300@0 -" },
        { 100, 300, true, "100x150", "- 150/300@0" },
        { 300, 400, true, "184x134", "184/300@0 134/400@0" },
        { 100, 50, false, "100x134", "100/100@0 off 50/50@0 off" }, // the bars' cells take room
        { 300, 400, false, "184x134", "184/300@0 134/400@0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.autoHide ? " hiding" : ""));
        build(c.w, c.h, c.autoHide);
        EXPECT_EQ(text(impl(view)->size()), c.view);
        EXPECT_EQ(bars(), c.bars);
        root->del(scroll);
    }
    EXPECT_EQ(nameOf(scroll), "ScrollView");
}

// Setting the offset moves the content at once, as moving a bar does: snapped
// to the step, and only as far as the bar took the value.
TEST_F(ScrollViewTest, SettingTheOffsetMovesTheContent)
{
    build(300, 400, false);
    scroll->offset(40, 50);
    EXPECT_EQ(text(view->comp()->offset()), "40,50");
    scroll->stepV(16);
    scroll->offset(10, 40);
    EXPECT_EQ(text(view->comp()->offset()), "10,32");
    scroll->offset(1000, 0); // past the end: the bar keeps no such value
    EXPECT_EQ(view->comp()->offset().x, int32_t(parts->barH()->value()));
    settle();
    EXPECT_EQ(view->comp()->offset().x, int32_t(parts->barH()->value()));
}

TEST_F(ScrollViewTest, MovingABarMovesTheContentSnappedToItsStep)
{
    build(300, 400, false);
    Ref<ScrollBar> v = parts->barV();
    auto moved = [&](uint32_t value) {
        v->value(value);
        v->onChange()->fire(Ref<Event>(new ScrollBarEv(4, v)));
        settle();
        return text(view->comp()->offset());
    };
    EXPECT_EQ(moved(40), "0,40");
    scroll->stepV(16);
    EXPECT_EQ(moved(40), "0,32");
    EXPECT_EQ(v->value(), 40u);
    EXPECT_EQ(v->step(), 16u);

    // The next update snaps the page and the value too.
    content->set(300, 420);
    settle();
    EXPECT_EQ(bars(), "184/300@0 128/420@32");
    EXPECT_EQ(text(view->comp()->offset()), "0,32");
    EXPECT_EQ(text(scroll->offset()), "0,32");

    // A step of 0 does not snap.
    scroll->stepV(0);
    EXPECT_EQ(moved(45), "0,45");
    content->set(300, 430);
    settle();
    EXPECT_EQ(bars(), "184/300@0 134/430@45");

    scroll->offset(7, 1000); // the program moves the bars; limited by their range
    EXPECT_EQ(text(scroll->offset()), "7,296");
}

TEST_F(ScrollViewTest, SnappedPagesOfHugeOrEmptyContents)
{
    build(300, 40000000, false); // total x view does not fit in 32 bits
    scroll->stepV(16);
    content->set(300, 40000001);
    settle();
    EXPECT_EQ(bars(), "184/300@0 128/40000001@0");
    content->set(300, 0);
    settle();
    EXPECT_EQ(parts->barV()->page(), 0u);
    EXPECT_EQ(parts->barV()->total(), 0u);
}

TEST_F(ScrollViewTest, RequestsBringRectanglesIntoView)
{
    build(300, 400, false); // a view of 184 x 134 onto 300 x 400
    struct Step {
        int32_t x, y;
        uint32_t w, h, a, b;
        char const* offset;
    } const steps[] = {
        { 10, 10, 50, 20, 1, 4, "0,0" }, // already visible
        { 0, 200, 50, 20, 1, 4, "0,86" }, // below: its bottom edge at the view's bottom
        { 0, 50, 50, 20, 1, 4, "0,50" }, // above: its top at the top
        { 0, 100, 50, 300, 1, 4, "0,100" }, // higher than the view: the top edge...
        { 0, 100, 50, 300, 1, 6, "0,266" }, // ...the bottom edge...
        { 0, 100, 50, 300, 1, 5, "0,183" }, // ...or the middle
        { 250, 183, 40, 10, 1, 4, "106,183" }, // to the right
        { 0, 183, 300, 10, 2, 4, "116,183" }, // wider than the view, right edge
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.offset);
        content->comp()->showRect(step.x, step.y, step.w, step.h, step.a, step.b);
        settle();
        EXPECT_EQ(text(view->comp()->offset()), step.offset);
        EXPECT_EQ(text(scroll->offset()), step.offset);
    }
}

TEST_F(ScrollViewTest, ListSelectionScrollsIntoView)
{
    Ref<ListFld> list = ListFld::create();
    for (uint32_t i = 0; i < 10; ++i)
        list->ins(i, FixedSize::make(100, 20));
    view = View::create(list, View::fit);
    scroll = ScrollView::create(view, true, true);
    parts = static_cast<ScrollViewImpl*>(scroll.get());
    place(scroll, 20, 10, 200, 150);
    settle();
    EXPECT_EQ(bars(), "- 150/200@0");
    keyTo(list, 83); // End
    settle();
    EXPECT_EQ(list->selected(), 9);
    EXPECT_EQ(text(view->comp()->offset()), "0,50");
    EXPECT_EQ(bars(), "- 150/200@50");
    keyTo(list, 80); // Home
    settle();
    EXPECT_EQ(text(view->comp()->offset()), "0,0");
}

TEST_F(ScrollViewTest, WrappedContentGrowingBringsTheBarAtTheNextLayout)
{
    build(100, 100, true, View::fitWidth);
    EXPECT_EQ(text(impl(content)->size()), "200x100");
    EXPECT_EQ(bars(), "- -");
    content->set(100, 300);
    settle();
    EXPECT_EQ(text(impl(content)->size()), "184x300");
    EXPECT_EQ(bars(), "- 150/300@0");
}

TEST_F(ScrollViewTest, PaintsItsBackgroundBehindTheView)
{
    build(300, 400, false);
    surface->drawn.clear();
    scroll->background(0x00FF00);
    settle();
    EXPECT_EQ(surface->drawn, std::vector<std::string> { "fill 0,0-183,133 #00ff00" });
    EXPECT_EQ(scroll->background(), 0x00FF00u);
}

}
