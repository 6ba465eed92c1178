/*
 * Feeds hand-made mouse events straight into a tree of components, or walks the focus over one,
 * and compares the outcome with an exact list. The fixture gives each component it makes fixed
 * bounds and hangs one recorder on its six mouse channels. The recorders write into one shared
 * log, so the log also shows in which order parent and child hear an event. The focus tests
 * collect the names the walk returns instead. The last test takes a page out of the tree from
 * inside a handler while its event is still being delivered.
 */
#include "gui/base/CompImpl.h"
#include "gui/base/FocusWalk.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/CompName.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes one line per event, with the position in the component's own coordinates, such as "B move
// 10,12". The log belongs to the fixture and must outlive the handler.
class Heard : public Object, public EventHdlr {
public:
    Heard(std::vector<std::string>* log, std::string name)
        : m_log(log)
        , m_name(name)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        // The event's id is the index into this table, so the order of the names has to follow the
        // ids of MouseEv.
        static char const* const kinds[] = { "press", "release", "move", "enter", "leave", "drag" };
        Ref<MouseEv> mouse = MouseEv::cast(event);
        std::string line = m_name + " " + kinds[mouse->id()];
        // The tests build enter and leave events without a point, so those lines stop after the
        // kind.
        if (mouse->id() != MouseEv::entered && mouse->id() != MouseEv::left)
            line += " " + std::to_string(mouse->pos().x) + "," + std::to_string(mouse->pos().y);
        m_log->push_back(line);
    }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

// The cast is unchecked and relies on the component being a CompImpl underneath.
CompImpl* impl(Ref<Comp> const& comp)
{
    return static_cast<CompImpl*>(comp.get());
}

class InputTest : public ::testing::Test {
protected:
    // The position is relative to the parent, and an empty parent makes the component a root.
    // Children are added in the order of the calls, which is the order the focus walk follows.
    Ref<Comp> make(std::string name, Ref<Comp> const& parent, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        Ref<Comp> comp = Comp::create();
        // The tests place children by hand, so no layout is left that could move them.
        comp->setLayout(Ref<Layout>());
        comp->setName(String::create(name.c_str()));
        impl(comp)->setPos(x, y);
        impl(comp)->setSize(w, h);
        Ref<Heard> heard(new Heard(&log, name));
        // One handler serves all six channels, so the lines of a component keep the order in which
        // its events came.
        for (auto channel : { comp->onMousePress(), comp->onMouseRelease(), comp->onMouseMove(), comp->onMouseDrag(),
                              comp->onMouseEnter(), comp->onMouseLeave() })
            channel->ins(heard);
        handlers.push_back(heard);
        if (parent)
            parent->ins(comp);
        return comp;
    }

    FakeKernel& kernel = FakeKernel::start();
    // Declared before the handlers, which point to it, so that it is destroyed after them.
    std::vector<std::string> log;
    std::vector<Ref<Heard>> handlers;
};

TEST_F(InputTest, PointerMovingBetweenChildrenLeavesThenEnters)
{
    Ref<Comp> root = make("root", Ref<Comp>(), 0, 0, 100, 80);
    Ref<Comp> left = make("A", root, 0, 0, 50, 80);
    Ref<Comp> right = make("B", root, 50, 0, 50, 80);
    // This event has no point, so only the root hears it; A is entered by the first move.
    impl(root)->mouseEnter(Ref<MouseEv>(new MouseEv(MouseEv::entered, 1)));
    impl(root)->mouseMove(Ref<MouseEv>(new MouseEv(MouseEv::move, Point(10, 10), Point(), 2)));
    // Crossing from A to B, A hears the leave before B hears the enter. The move then reaches B at
    // 60 - 50 = 10 and the root at 60.
    impl(root)->mouseMove(Ref<MouseEv>(new MouseEv(MouseEv::move, Point(60, 12), Point(50, 2), 3)));
    impl(root)->mousePress(Ref<MouseEv>(new MouseEv(MouseEv::press, Point(61, 13), Point(), 1, 4)));
    // The point lies over A, yet the release goes to B, which had the press: 20 - 50 gives the
    // -30. A hears no enter, as no move follows.
    impl(root)->mouseRelease(Ref<MouseEv>(new MouseEv(MouseEv::release, Point(20, 13), Point(), 1, 5)));
    // Leaving runs from the inside out, the hovered child before the root, and neither child stays
    // hovered.
    impl(root)->mouseLeave(Ref<MouseEv>(new MouseEv(MouseEv::left, 6)));
    EXPECT_EQ(log,
              (std::vector<std::string> { "root enter", "A enter", "A move 10,10", "root move 10,10", //
                                          "A leave", "B enter", "B move 10,12", "root move 60,12", //
                                          "B press 11,13", "root press 61,13", //
                                          "B release -30,13", "root release 20,13", // to the hovered child
                                          "B leave", "root leave" }));
    EXPECT_FALSE(right->isHovered());
    EXPECT_FALSE(left->isHovered());
}

// A press makes the child it reaches the hovered one, so that its release goes
// back to it: also when no move led there (a window opened under a resting
// pointer) or the last move was heard over another child.
TEST_F(InputTest, TheReleaseGoesToThePressedChildWhateverTheMovesBefore)
{
    struct Case {
        char const* what;
        std::vector<Point> moves;
        std::vector<std::string> heard;
    } const cases[] = {
        { "no move before the press",
          {},
          { "B enter", "B press 11,13", "root press 61,13", "B release 12,14", "root release 62,14" } },
        { "the last move over the other child",
          { Point(10, 10) },
          { "A enter", "A move 10,10", "root move 10,10", "A leave", "B enter", "B press 11,13", "root press 61,13",
            "B release 12,14", "root release 62,14" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases share the fixture's log, while the tree is built anew so that no child starts
        // out hovered.
        log.clear();
        Ref<Comp> root = make("root", Ref<Comp>(), 0, 0, 100, 80);
        make("A", root, 0, 0, 50, 80);
        make("B", root, 50, 0, 50, 80);
        for (Point at : c.moves)
            impl(root)->mouseMove(Ref<MouseEv>(new MouseEv(MouseEv::move, at, Point(), 1)));
        // B starts at x 50, so 61 reaches it as 11. The hover moves before the press is heard: a
        // leave for A where A had it, then the enter for B.
        impl(root)->mousePress(Ref<MouseEv>(new MouseEv(MouseEv::press, Point(61, 13), Point(), 1, 2)));
        impl(root)->mouseRelease(Ref<MouseEv>(new MouseEv(MouseEv::release, Point(62, 14), Point(), 1, 3)));
        EXPECT_EQ(log, c.heard);
    }
}

// Of the eight focusable components five are stops; inside, hidden and disabled drop out. A parent
// comes before its children going forward and after them going backward.
TEST_F(InputTest, FocusWalksForwardAndBackwardOverQualifyingComponents)
{
    Ref<Comp> root = make("root", Ref<Comp>(), 0, 0, 100, 100);
    Ref<Comp> first = make("first", root, 0, 0, 10, 10);
    Ref<Comp> closed = make("closed", root, 0, 0, 10, 10); // not traversable
    Ref<Comp> inside = make("inside", closed, 0, 0, 5, 5);
    Ref<Comp> box = make("box", root, 0, 0, 10, 10);
    Ref<Comp> hidden = make("hidden", box, 0, 0, 5, 5);
    Ref<Comp> disabled = make("disabled", box, 0, 0, 5, 5);
    Ref<Comp> deep = make("deep", box, 0, 0, 5, 5);
    Ref<Comp> last = make("last", root, 0, 0, 10, 10);
    for (auto comp : { first, closed, inside, box, hidden, disabled, deep, last })
        comp->setFocusable(true);
    // closed stays a stop itself, but the walk does not go into it, which shuts out inside.
    closed->setFocusTraversable(false);
    impl(hidden)->setVisible(false);
    disabled->setEnabled(false);

    std::vector<std::string> forward;
    Ref<ContainerInt> at;
    // An empty start begins at the first stop. With five stops, the sixth step shows the wrap from
    // last to first.
    for (int i = 0; i < 6; ++i) {
        at = FocusWalk::next(root, at, false);
        forward.push_back(nameOf(at));
    }
    EXPECT_EQ(forward, (std::vector<std::string> { "first", "closed", "box", "deep", "last", "first" }));

    std::vector<std::string> backward;
    at = Ref<ContainerInt>();
    for (int i = 0; i < 6; ++i) {
        at = FocusWalk::next(root, at, true);
        backward.push_back(nameOf(at));
    }
    EXPECT_EQ(backward, (std::vector<std::string> { "last", "deep", "box", "closed", "first", "last" }));

    EXPECT_FALSE(FocusWalk::qualifies(root, inside));
    EXPECT_FALSE(FocusWalk::qualifies(root, hidden));
    EXPECT_TRUE(FocusWalk::qualifies(root, deep));
    // Ancestors count as well: deep is unchanged, but its disabled parent rules it out. This has
    // to come after the walks, which need box enabled.
    box->setEnabled(false);
    EXPECT_FALSE(FocusWalk::qualifies(root, deep));
}

TEST_F(InputTest, ASingleFocusableComponentStaysFocused)
{
    Ref<Comp> root = make("root", Ref<Comp>(), 0, 0, 100, 100);
    Ref<Comp> only = make("only", root, 0, 0, 10, 10);
    only->setFocusable(true);
    Ref<ContainerInt> at = FocusWalk::next(root, Ref<ContainerInt>(), false);
    EXPECT_EQ(nameOf(at), "only");
    // With no other stop to go to, the walk answers empty rather than the component it started
    // from.
    EXPECT_FALSE(FocusWalk::next(root, at, false));
    EXPECT_FALSE(FocusWalk::next(root, at, true));
}

// Takes a page out of its parent from inside a handler, as "Next" replaces the page.
class Replacer : public Object, public EventHdlr {
public:
    Replacer(Ref<Comp> parent, std::vector<std::string>* log)
        : m_parent(parent)
        , m_log(log)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const&) override
    {
        m_log->push_back("replaced");
        // Index 0 is the page, the root's only child. It goes while the delivery that called this
        // handler is still under way.
        m_parent->delAt(0);
    }

private:
    Ref<Comp> m_parent;
    std::vector<std::string>* m_log;
};

// The tree holds the page alone; a handler of its button drops it mid-delivery. The
// page and its button still hear the event, and nothing is touched once it is gone.
TEST_F(InputTest, AHandlerMayDropThePageThatIsDeliveringItsEvent)
{
    struct Case {
        uint32_t id;
        char const* heard;
    };
    Case const cases[] = { { MouseEv::press, "press" }, { MouseEv::release, "release" }, { MouseEv::drag, "drag" } };
    for (Case const& c : cases) {
        Ref<Comp> root = make("root", Ref<Comp>(), 0, 0, 100, 100);
        Ref<Replacer> replacer(new Replacer(root, &log));
        {
            // These references end with the block, so from then on the test itself no longer keeps
            // the page or the button alive.
            Ref<Comp> page = make("page", root, 0, 0, 100, 100);
            Ref<Comp> button = make("button", page, 10, 10, 20, 20);
            // Put in after the handler from make, so the button's own line is logged before
            // "replaced".
            for (auto channel : { button->onMousePress(), button->onMouseRelease(), button->onMouseDrag() })
                channel->ins(replacer);
        }
        // The move makes the button the hovered child, so that a release or drag finds its way
        // there. The lines it causes are cleared before the event under test.
        impl(root)->mouseMove(Ref<MouseEv>(new MouseEv(MouseEv::move, Point(15, 15), Point(), 1)));
        log.clear();
        Ref<MouseEv> event(new MouseEv(c.id, Point(15, 15), Point(), 1, 2));
        if (c.id == MouseEv::press)
            impl(root)->mousePress(event);
        else if (c.id == MouseEv::release)
            impl(root)->mouseRelease(event);
        else
            impl(root)->mouseDrag(event);
        std::string const heard = c.heard;
        // The button at 10,10 hears the point 15,15 as 5,5; the page and the root, both at 0,0,
        // hear it unchanged.
        EXPECT_EQ(log,
                  (std::vector<std::string> { "button " + heard + " 5,5", "replaced", "page " + heard + " 15,15",
                                              "root " + heard + " 15,15" }));
        EXPECT_EQ(root->count(), 0u);
    }
}

}
