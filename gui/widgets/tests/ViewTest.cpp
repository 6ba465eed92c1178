/*
 * Checks how View sizes its content in the fit, fitWidth and fitHeight modes, and which sizes the
 * View itself reports. The first test runs a table of cases through a headless window; the second
 * reads the hints without placing the views.
 */
#include "gui/widgets/View.h"
#include "gui/base/tests/CompName.h"
#include "gui/widgets/tests/WidgetWindow.h"

namespace {

std::string text(Dim d)
{
    return std::to_string(d.width) + "x" + std::to_string(d.height);
}

class ViewTest : public WidgetTest {
protected:
    ViewTest()
        : WidgetTest(Dim(400, 300))
    {
    }
};

// The content's size for each mode and view size; the content prefers 150 x 80 and
// is limited to that unless it may expand.
TEST_F(ViewTest, ModesSizeTheContent)
{
    // w and h are the view's size, content the size expected inside it. fitWidth takes the view's
    // width even past the preferred 150: 300x200 gives 300x80.
    struct Case {
        uint32_t mode;
        bool expand;
        uint32_t w, h;
        char const* content;
    } const cases[] = {
        { View::fit, false, 100, 50, "150x80" }, // smaller view: the preferred size
        { View::fit, false, 200, 100, "150x80" }, // larger: no more than the maximum
        { View::fit, true, 200, 100, "200x100" }, // an expanding content fills the view
        { View::fit, true, 100, 100, "150x100" },      { View::fitWidth, false, 100, 50, "100x80" },
        { View::fitWidth, false, 300, 200, "300x80" }, { View::fitHeight, false, 100, 50, "150x50" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        Ref<FixedSize> content = FixedSize::make(150, 80);
        impl(content)->setExpand(c.expand, c.expand);
        Ref<View> view = View::create(content, c.mode);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->content().get(), content.get());
        place(view, 0, 0, c.w, c.h);
        // Placing sets only the view's own bounds; the pending passes must run before the content
        // is measured.
        settle();
        EXPECT_EQ(text(impl(content)->size()), c.content);
        EXPECT_EQ(impl(content)->pos().x, 0);
        EXPECT_EQ(impl(content)->pos().y, 0);
        // Leaves the root without this view before the next case places its own.
        root->del(view);
    }
}

TEST_F(ViewTest, SizeHintsFollowTheModeAndTheViewClips)
{
    Ref<View> fit = View::create(FixedSize::make(150, 80), View::fit);
    Ref<View> wide = View::create(FixedSize::make(150, 80), View::fitWidth);
    // Kinds 0, 1 and 2 are minimum, preferred and maximum. The minimum stays 1x1 although the
    // content reports 150x80 for every kind.
    EXPECT_EQ(text(impl(fit)->sizeOf(0, 1, 1)), "1x1");
    EXPECT_EQ(text(impl(fit)->sizeOf(1, 1, 1)), "150x80");
    EXPECT_EQ(text(impl(fit)->sizeOf(2, 1, 1)), "150x80");
    EXPECT_EQ(text(impl(wide)->sizeOf(0, 1, 1)), "1x1");
    EXPECT_EQ(text(impl(wide)->sizeOf(1, 1, 1)), "100x100");
    // 4294967295 is the largest uint32_t.
    EXPECT_EQ(text(impl(wide)->sizeOf(2, 1, 1)), "4294967295x4294967295");
    EXPECT_TRUE(fit->comp()->isClipped());
    EXPECT_TRUE(fit->comp()->isTransparent());
    EXPECT_EQ(nameOf(fit), "View");
    EXPECT_EQ(fit->comp()->count(), 1u);
}

}
