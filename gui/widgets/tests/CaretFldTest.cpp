#include "gui/widgets/CaretFld.h"
#include "gui/base/Scheduler.h"
#include "gui/widgets/tests/WidgetWindow.h"

namespace {

using Lines = std::vector<std::string>;

class Sizes : public Object, public CompSizer {
public:
    void size(Dim* out, uint32_t kind) override { *out = Dim(30 + kind, 12 + kind); }
};

// A caret field of 50 x 20 at (10, 5) whose caret is 2 x 10 at (3, 2).
class CaretFldTest : public WidgetTest {
protected:
    CaretFldTest()
        : WidgetTest(Dim(200, 50), withFont)
    {
        TestClock::now() = 1000;
        field = CaretFld::create();
        field->pos(Point(3, 2));
        field->size(Dim(2, 10));
        show(field->comp(), 10, 5, 50, 20);
    }
    ~CaretFldTest() override { field = Ref<CaretFld>(); }

    // The damage waiting for the next repaint, in window coordinates.
    std::string damage()
    {
        if (!surface->damaged || surface->damaged->isEmpty())
            return "none";
        Rect bounds;
        surface->damaged->bounds(&bounds);
        return DrawingSurface::box(bounds);
    }

    Ref<CaretFld> field;
};

TEST_F(CaretFldTest, LayersCoverTheWholeAndTheWholeAsksWhatTheContentAsks)
{
    EXPECT_EQ(field->comp()->count(), 2u);
    EXPECT_TRUE(field->content()->is(field->comp()->child(0)));
    for (uint32_t i = 0; i < 2; ++i) {
        CompImpl* layer = impl(field->comp()->child(i));
        EXPECT_EQ(DrawingSurface::box(Rect(layer->pos(), layer->size())), "0,0-49,19");
    }
    Ref<Sizes> sizes(new Sizes());
    field->content()->setSizer(sizes);
    impl(field->content())->invalidateLayout(true);
    for (uint32_t kind = 0; kind < 2; ++kind) {
        Dim whole = impl(field->comp())->sizeOf(kind, 1, 1);
        EXPECT_EQ(whole.width, 30 + kind);
        EXPECT_EQ(whole.height, 12 + kind);
    }
    EXPECT_EQ(field->period(), 300u);
}

TEST_F(CaretFldTest, StartedCaretBlinksEveryPeriodAndStopHidesIt)
{
    EXPECT_TRUE(repainted().empty());
    field->start();
    EXPECT_EQ(damage(), "13,7-14,16");
    EXPECT_EQ(repainted(), Lines { "fill 3,2-4,11 #000000" });
    field->start(); // running already: the blinking keeps its pace
    struct Tick {
        uint32_t time;
        bool drawn;
    };
    for (Tick const& t : { Tick { 1299, false }, Tick { 1300, false }, Tick { 1600, true }, Tick { 1900, false } }) {
        SCOPED_TRACE(t.time);
        surface->drawn.clear();
        runAt(t.time);
        settle();
        EXPECT_EQ(surface->drawn, t.drawn ? Lines { "fill 3,2-4,11 #000000" } : Lines {});
    }
    field->stop();
    EXPECT_EQ(damage(), "13,7-14,16");
    EXPECT_TRUE(repainted().empty());
    EXPECT_TRUE(Scheduler::get()->isIdle());
    field->stop();
    EXPECT_EQ(damage(), "none");
    // The phase is not reset: started again, the caret begins hidden.
    field->start();
    EXPECT_TRUE(repainted().empty());
    runAt(2500);
    EXPECT_EQ(repainted(), Lines { "fill 3,2-4,11 #000000" });
}

TEST_F(CaretFldTest, MovingOrResizingRepaintsTheOldPlaceAndDrawsOnlyInsideTheLayer)
{
    field->start();
    settle();
    field->pos(Point(20, 4));
    EXPECT_EQ(damage(), "13,7-14,16");
    field->pos(Point(20, 4));
    EXPECT_EQ(damage(), "13,7-14,16");
    surface->drawn.clear();
    settle();
    field->size(Dim(3, 12));
    EXPECT_EQ(damage(), "30,9-31,18");
    struct Place {
        Point pos;
        char const* drawn; // nullptr: nothing
    };
    for (Place const& p : { Place { Point(20, 4), "fill 20,4-22,15 #000000" },
                            Place { Point(48, 15), "fill 48,15-49,19 #000000" }, Place { Point(50, 0), nullptr },
                            Place { Point(-3, -12), nullptr }, Place { Point(-2, -11), "fill 0,0-0,0 #000000" } }) {
        SCOPED_TRACE(DrawingSurface::xy(p.pos));
        field->pos(p.pos);
        settle();
        impl(field->comp())->repaintAll();
        EXPECT_EQ(repainted(), p.drawn ? Lines { p.drawn } : Lines {});
    }
}

}
