#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/LayoutEv.h"
#include "gui/base/tests/RecordingSurface.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Painted {
    std::string name;
    Rect area; // component coordinates
    Rect clipBounds; // window coordinates
    Point origin;
};

std::string text(Painted const& p)
{
    auto r = [](Rect x) {
        return std::to_string(x.left) + "," + std::to_string(x.top) + "," + std::to_string(x.right) + ","
            + std::to_string(x.bottom);
    };
    return p.name + " " + r(p.area) + " clip " + r(p.clipBounds) + " at " + std::to_string(p.origin.x) + ","
        + std::to_string(p.origin.y);
}

class NamedPainter : public Object, public CompPainter {
public:
    NamedPainter(std::vector<std::string>* log, std::string name, RecordingSurface* surface)
        : m_log(log)
        , m_name(name)
        , m_surface(surface)
    {
    }
    void paint(Ref<DrawSurface> const&, Rect area) override
    {
        Rect bounds;
        m_surface->clip->bounds(&bounds);
        m_log->push_back(text({ m_name, area, bounds, m_surface->origin }));
    }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
    RecordingSurface* m_surface;
};

class Events : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        Ref<LayoutEv> layout = LayoutEv::cast(event);
        ids.push_back(layout ? static_cast<int>(layout->id()) : -1);
    }
    std::vector<int> ids;
};

// A window of 100 x 80 with root, a panel a (10,10 40x30) holding c (5,5 10x10),
// and b (30,20 40x30) overlapping a. No layout moves them: each has a null layout.
class CompTest : public ::testing::Test {
protected:
    CompTest()
    {
        surface = Ref<RecordingSurface>(new RecordingSurface());
        root = make("root", 0, 0, 100, 80);
        a = make("a", 10, 10, 40, 30);
        b = make("b", 30, 20, 40, 30);
        c = make("c", 5, 5, 10, 10);
        impl(root)->setSurface(surface);
        root->ins(a);
        root->ins(b);
        a->ins(c);
        impl(root)->setAttached(true);
        impl(root)->setClip(Region::create(Rect(0, 0, 99, 79)));
        runPasses();
        log.clear();
    }

    static CompImpl* impl(Ref<Comp> const& comp) { return static_cast<CompImpl*>(comp.get()); }

    Ref<Comp> make(std::string name, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        Ref<Comp> comp = Comp::create();
        comp->setLayout(Ref<Layout>());
        impl(comp)->setPos(x, y);
        impl(comp)->setSize(w, h);
        Ref<NamedPainter> painter(new NamedPainter(&log, name, surface.get()));
        comp->setPainter(painter);
        painters.push_back(painter);
        return comp;
    }

    // One pass of the main loop over the root, then the window damage.
    void runPasses()
    {
        for (uint32_t kind : CompImpl::passOrder)
            impl(root)->runPending(kind);
        Ref<Region> damage;
        surface->damage(&damage);
        if (!damage->isEmpty())
            impl(root)->repaintRegion(damage, true);
    }

    FakeKernel& kernel = FakeKernel::start();
    std::vector<std::string> log;
    std::vector<Ref<NamedPainter>> painters;
    Ref<RecordingSurface> surface;
    Ref<Comp> root, a, b, c;
};

TEST_F(CompTest, FirstPassPaintsEverythingInInsertionOrder)
{
    Ref<Comp> fresh = Comp::create();
    impl(fresh)->setSize(5, 5);
    Ref<NamedPainter> painter(new NamedPainter(&log, "fresh", surface.get()));
    fresh->setPainter(painter);
    root->ins(fresh);
    runPasses();
    EXPECT_EQ(log, (std::vector<std::string> { "fresh 0,0,4,4 clip 0,0,4,4 at 0,0" }));
}

TEST_F(CompTest, LeafRepaintTouchesOnlyItsRectangle)
{
    impl(c)->repaintAll();
    runPasses();
    EXPECT_EQ(log, (std::vector<std::string> { "c 0,0,9,9 clip 15,15,24,24 at 15,15" }));
}

TEST_F(CompTest, OverlapsPaintLaterChildrenOnTopAndHitTheFirst)
{
    impl(root)->repaintAll();
    runPasses();
    EXPECT_EQ(
        log,
        (std::vector<std::string> { "root 0,0,99,79 clip 0,0,99,79 at 0,0", "a 0,0,39,29 clip 0,0,99,79 at 10,10",
                                    "c 0,0,9,9 clip 0,0,99,79 at 15,15", "b 0,0,39,29 clip 0,0,99,79 at 30,20" }));
    EXPECT_TRUE(a->is(root->childAt(35, 25)));
    EXPECT_TRUE(b->is(root->childAt(60, 45)));
    EXPECT_FALSE(root->childAt(95, 5));
}

// A window shown is painted whole once: that paint answers what the window
// manager exposed of it too, which is not painted again (blanking the window and
// drawing it slowly anew, a flicker the user sees).
TEST_F(CompTest, AWholePaintOfTheWindowTakesItsExposedDamage)
{
    impl(root)->repaintAll();
    surface->addDamage(Region::create(Rect(0, 0, 99, 79)));
    runPasses();
    EXPECT_EQ(
        log,
        (std::vector<std::string> { "root 0,0,99,79 clip 0,0,99,79 at 0,0", "a 0,0,39,29 clip 0,0,99,79 at 10,10",
                                    "c 0,0,9,9 clip 0,0,99,79 at 15,15", "b 0,0,39,29 clip 0,0,99,79 at 30,20" }));
}

TEST_F(CompTest, InvalidatedRegionRepaintsOnlyWhatItMeets)
{
    // The strip where a and b overlap, in a's coordinates.
    a->invalidate(Region::create(Rect(20, 10, 39, 29)));
    runPasses();
    EXPECT_EQ(log,
              (std::vector<std::string> { "root 30,20,49,39 clip 30,20,49,39 at 0,0",
                                          "a 20,10,39,29 clip 30,20,49,39 at 10,10",
                                          "b 0,0,19,19 clip 30,20,49,39 at 30,20" }));
}

TEST_F(CompTest, TransparentComponentRepaintsItsParentBehindIt)
{
    c->setTransparent(true);
    impl(c)->repaintAll();
    runPasses();
    EXPECT_EQ(
        log,
        (std::vector<std::string> { "a 5,5,14,14 clip 15,15,24,24 at 10,10", "c 0,0,9,9 clip 15,15,24,24 at 15,15" }));
}

TEST_F(CompTest, TransparentComponentInAScrolledParentRepaintsWhereItIs)
{
    a->setOffset(0, 10);
    runPasses();
    log.clear();
    c->setTransparent(true);
    impl(c)->repaintAll();
    runPasses();
    // c shows at window rows 5..14 now: the parent's background there, then c itself.
    EXPECT_EQ(log,
              (std::vector<std::string> { "a 5,0,14,4 clip 15,5,24,14 at 10,0", "c 0,0,9,9 clip 15,5,24,14 at 15,5" }));
}

TEST_F(CompTest, HiddenAndEmptyComponentsPaintNothing)
{
    impl(b)->setVisible(false);
    runPasses();
    EXPECT_EQ(log,
              (std::vector<std::string> { "root 0,0,99,79 clip 0,0,99,79 at 0,0", "a 0,0,39,29 clip 0,0,99,79 at 10,10",
                                          "c 0,0,9,9 clip 0,0,99,79 at 15,15" }));
    log.clear();
    impl(a)->setSize(0, 30);
    runPasses();
    EXPECT_EQ(log, (std::vector<std::string> { "root 0,0,99,79 clip 0,0,99,79 at 0,0" }));
}

TEST_F(CompTest, MoveRepaintsParentAndFiresMoveOnlyWithAHandler)
{
    Ref<Events> events(new Events());
    impl(c)->setPos(20, 5);
    runPasses();
    // The parent covers the old place and repaints its children with it; the
    // whole-area work of the child was cleared by the parent's.
    EXPECT_EQ(
        log,
        (std::vector<std::string> { "a 0,0,39,29 clip 10,10,49,39 at 10,10", "c 0,0,9,9 clip 10,10,49,39 at 30,15" }));
    c->onMove()->ins(events);
    c->onResize()->ins(events);
    impl(c)->setPos(21, 5);
    impl(c)->setSize(11, 10);
    runPasses();
    EXPECT_EQ(events->ids, (std::vector<int> { 1, 0 }));
}

// The sample frame: a (clipped) holds c, which holds d; b lies apart. Every
// change to a nested child must repaint exactly the damaged region: the parent's
// rectangle cut by the clipping ancestors, which holds what can be seen of the
// child's old and new places. Each component of the parent's subtree whose
// rectangle meets the region paints that part once, in tree order; nothing else paints.
class NestedRepaintTest : public CompTest {
protected:
    NestedRepaintTest()
    {
        impl(b)->setPos(60, 45);
        d = make("d", 2, 2, 4, 4);
        c->ins(d);
        a->setClipped(true);
        runPasses();
        log.clear();
    }

    struct Node {
        std::string name;
        Ref<Comp> comp;
        std::vector<Node> children;
    };

    Node tree() { return { "root", root, { { "a", a, { { "c", c, { { "d", d, {} } } } } }, { "b", b, {} } } }; }

    static Node const* find(Node const& node, Ref<Comp> const& comp)
    {
        if (node.comp == comp)
            return &node;
        for (Node const& child : node.children) {
            if (Node const* found = find(child, comp))
                return found;
        }
        return nullptr;
    }

    // Window coordinates, summed from the positions.
    static Rect placeOf(Ref<Comp> const& comp)
    {
        Point at;
        for (CompImpl* x = impl(comp); x; x = CompImpl::of(x->parent()))
            at = Point(at.x + x->pos().x, at.y + x->pos().y);
        return Rect(at, impl(comp)->size());
    }

    static bool meet(Rect x, Rect y, Rect* out)
    {
        if (x.isEmpty() || y.isEmpty() || !x.intersects(y))
            return false;
        *out = x.intersect(y);
        return true;
    }

    static bool holds(Rect outer, Rect inner)
    {
        return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right
            && outer.bottom >= inner.bottom;
    }

    // The window cut by every clipping ancestor of comp.
    Rect seenInside(Ref<Comp> const& comp)
    {
        Rect seen = placeOf(root);
        for (CompImpl* x = CompImpl::of(impl(comp)->parent()); x; x = CompImpl::of(x->parent())) {
            if (x->isClipped() && !meet(seen, placeOf(x->comp()), &seen))
                return Rect(0, 0, -1, -1);
        }
        return seen;
    }

    // What painting the damage must log, walking a subtree in paint order.
    void expect(Node const& node, Rect clip, std::vector<std::string>& out)
    {
        CompImpl* const x = impl(node.comp);
        Rect const place = placeOf(node.comp);
        Rect area;
        if (!x->isVisible() || (x->isClipped() && !meet(clip, place, &clip)) || !meet(place, clip, &area))
            return;
        Point const at(place.left, place.top);
        area.sub(at);
        out.push_back(text({ node.name, area, clip, at }));
        for (Node const& child : node.children)
            expect(child, clip, out);
    }

    Ref<Comp> d;
};

TEST_F(NestedRepaintTest, ChangesToANestedChildRepaintExactlyTheDamagedRegion)
{
    struct Step {
        char const* what;
        Ref<Comp> changed;
        std::function<void()> change;
    };
    Step const steps[] = {
        { "move c partly out of a", c, [&] { impl(c)->setPos(34, 24); } },
        { "hide c", c, [&] { impl(c)->setVisible(false); } },
        { "show c", c, [&] { impl(c)->setVisible(true); } },
        { "resize c", c, [&] { impl(c)->setSize(20, 8); } },
        { "move d inside c", d, [&] { impl(d)->setPos(1, 3); } },
        { "move c back", c, [&] { impl(c)->setPos(5, 5); } },
    };
    Node const all = tree();
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        Rect const before = placeOf(step.changed);
        step.change();
        log.clear();
        runPasses();

        Ref<Comp> const parent = impl(step.changed)->parent()->comp();
        Rect damage;
        ASSERT_TRUE(meet(placeOf(parent), seenInside(parent), &damage));
        for (Rect place : { before, placeOf(step.changed) }) {
            Rect seen;
            if (meet(place, seenInside(step.changed), &seen)) {
                EXPECT_TRUE(holds(damage, seen));
            }
        }
        std::vector<std::string> expected;
        expect(*find(all, parent), damage, expected);
        EXPECT_EQ(log, expected);
    }
}

TEST_F(CompTest, ClippedChildrenAreCutToTheirRectangle)
{
    a->setClipped(true);
    runPasses();
    Rect bounds;
    impl(a)->clip()->bounds(&bounds);
    EXPECT_EQ(text({ "a", bounds, bounds, Point() }), "a 10,10,49,39 clip 10,10,49,39 at 0,0");
    impl(c)->clip()->bounds(&bounds);
    EXPECT_EQ(bounds.right, 49);
}

TEST_F(CompTest, ScrollingMovesPixelsAndRepaintsTheUncoveredStrip)
{
    // The same offset marks the work but moves nothing.
    a->setOffset(0, 0);
    runPasses();
    EXPECT_TRUE(surface->copies.empty());
    EXPECT_TRUE(log.empty());

    a->setOffset(0, 10);
    runPasses();
    ASSERT_EQ(surface->copies.size(), 1u);
    // Rows 10..29 of a move up to row 0.
    EXPECT_EQ(surface->copies[0], (std::vector<int32_t> { 10, 20, 49, 39, 10, 10 }));
    // Only the bottom ten rows of a on screen are damaged and repainted.
    EXPECT_EQ(
        log,
        (std::vector<std::string> { "root 10,30,49,39 clip 10,30,49,39 at 0,0", "a 0,20,39,29 clip 10,30,49,39 at 10,0",
                                    "b 0,10,19,19 clip 10,30,49,39 at 30,20" }));

    // A jump beyond the size repaints the whole component.
    surface->copies.clear();
    log.clear();
    a->setOffset(0, 100);
    runPasses();
    EXPECT_TRUE(surface->copies.empty());
    EXPECT_EQ(log,
              (std::vector<std::string> { "root 10,10,49,39 clip 10,10,49,39 at 0,0",
                                          "a 0,0,39,29 clip 10,10,49,39 at 10,-90",
                                          "b 0,0,19,19 clip 10,10,49,39 at 30,20" }));
}

TEST_F(CompTest, TreeChangesAreGuarded)
{
    Ref<Comp> other = Comp::create();
    other->ins(c); // c already has a parent
    EXPECT_EQ(other->count(), 0u);
    root->del(c); // not a child of root
    EXPECT_EQ(a->count(), 1u);
    a->del(c);
    EXPECT_EQ(a->count(), 0u);
    EXPECT_FALSE(c->parent());
    EXPECT_FALSE(c->isAttached());
    EXPECT_FALSE(c->isShowing());
    EXPECT_TRUE(c->is(c->root()));
    EXPECT_TRUE(root->is(b->root()));
}

TEST_F(CompTest, SizesComeFromProviderLayoutOrCurrentSize)
{
    EXPECT_EQ(impl(c)->sizeOf(0, 1, 1).width, 10u);
    EXPECT_EQ(impl(c)->sizeOf(2, 3, 3).height, 10u);
    EXPECT_EQ(impl(c)->childSizeOf(5, 1, 1, 1).width, 0u);
}

}

namespace {

class Activity : public Object, public EventHdlr {
public:
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        Ref<ActiveEv> active = ActiveEv::cast(event);
        ids.push_back(active ? static_cast<int>(active->id()) : -1);
    }
    std::vector<int> ids;
};

TEST_F(CompTest, ActivationReachesChildrenAndRepeatsWithHandlers)
{
    Ref<Activity> heard(new Activity());
    c->onActive()->ins(heard);
    root->setActive(true);
    root->setActive(true);
    root->setActive(false);
    EXPECT_EQ(heard->ids, (std::vector<int> { 0, 0, 1 }));
    EXPECT_FALSE(c->isActive());

    Ref<Event> event;
    {
        Ref<Comp> gone = Comp::create();
        event = Ref<Event>(new ActiveEv(ActiveEv::activated, gone));
        EXPECT_TRUE(ActiveEv::cast(event)->comp());
    }
    EXPECT_FALSE(ActiveEv::cast(event)->comp());
}

}
