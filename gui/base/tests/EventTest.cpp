#include "gui/base/ActionEv.h"
#include "gui/base/DisplayEv.h"
#include "gui/base/EventNode.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinStateEv.h"
#include "gui/base/WindowEv.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class Recorder : public Object, public EventHdlr {
public:
    Recorder(std::vector<std::string>* log, std::string name)
        : m_log(log)
        , m_name(name)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        m_log->push_back(m_name + ":" + std::to_string(event->id()));
        if (then)
            then();
    }
    std::function<void()> then;

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

class Counts : public Object, public EventNodeHdlr {
public:
    void count(Ref<EventNode> const&, uint32_t count) override { told.push_back(count); }
    std::vector<uint32_t> told;
};

Ref<Event> eventWithId(uint32_t id)
{
    Ref<Event> event(new Event());
    event->id(id);
    return event;
}

class EventTest : public ::testing::Test {
protected:
    FakeKernel& kernel = FakeKernel::start();
    std::vector<std::string> log;
};

TEST_F(EventTest, FiresInInsertionOrderAndTwiceForADoubleInsert)
{
    Ref<EventNode> node = EventNode::create();
    Ref<Recorder> a(new Recorder(&log, "a"));
    Ref<Recorder> b(new Recorder(&log, "b"));
    node->ins(a);
    node->ins(b);
    node->ins(a);
    node->fire(eventWithId(7));
    node->fire(Ref<Event>());
    EXPECT_EQ(log, (std::vector<std::string> { "a:7", "b:7", "a:7" }));
}

TEST_F(EventTest, DeliveryUsesTheListAsItWasWhenFired)
{
    Ref<EventNode> node = EventNode::create();
    Ref<Recorder> first(new Recorder(&log, "first"));
    Ref<Recorder> second(new Recorder(&log, "second"));
    Ref<Recorder> late(new Recorder(&log, "late"));
    first->then = [&] {
        node->del(second);
        node->ins(late);
    };
    node->ins(first);
    node->ins(second);
    node->fire(eventWithId(1));
    first->then = nullptr;
    node->fire(eventWithId(2));
    EXPECT_EQ(log, (std::vector<std::string> { "first:1", "second:1", "first:2", "late:2" }));
}

TEST_F(EventTest, DeadHandlersAreSkippedButStillCounted)
{
    Ref<EventNode> node = EventNode::create();
    Ref<Recorder> kept(new Recorder(&log, "kept"));
    {
        Ref<Recorder> dropped(new Recorder(&log, "dropped"));
        node->ins(dropped);
    }
    node->ins(kept);
    node->fire(eventWithId(3));
    EXPECT_EQ(log, (std::vector<std::string> { "kept:3" }));
    EXPECT_EQ(node->count(), 2u);
}

TEST_F(EventTest, CountIsReportedAfterEachChangeOnly)
{
    Ref<Counts> counts(new Counts());
    Ref<EventNode> node = EventNode::create(counts);
    Ref<Recorder> a(new Recorder(&log, "a"));
    Ref<Recorder> b(new Recorder(&log, "b"));
    Ref<Recorder> stranger(new Recorder(&log, "s"));
    node->ins(a);
    node->ins(b);
    node->del(stranger);
    node->del(a);
    node->del(b);
    EXPECT_EQ(counts->told, (std::vector<uint32_t> { 1, 2, 1, 0 }));
}

TEST_F(EventTest, CastRecognisesOnlyItsOwnClass)
{
    Ref<Event> key(new KeyEv(KeyEv::press, 13, 0, '\r', 5));
    Ref<Event> mouse(new MouseEv(MouseEv::move, Point(1, 2), Point(0, 1), 9));
    Ref<Event> window(new WindowEv(WindowEv::closeRequest));
    Ref<Event> action(new ActionEv(String::create("ok")));
    Ref<Event> state(new WinStateEv(1, 42));
    Ref<Event> display(new DisplayEv());

    EXPECT_TRUE(KeyEv::cast(key));
    EXPECT_FALSE(MouseEv::cast(key));
    EXPECT_TRUE(MouseEv::cast(mouse));
    EXPECT_FALSE(KeyEv::cast(mouse));
    EXPECT_FALSE(KeyEv::cast(window));
    EXPECT_FALSE(MouseEv::cast(window));
    EXPECT_FALSE(ActionEv::cast(window));
    EXPECT_TRUE(ActionEv::cast(action));
    EXPECT_TRUE(WinStateEv::cast(state));
    EXPECT_TRUE(DisplayEv::cast(display));
    EXPECT_FALSE(DisplayEv::cast(state));
    EXPECT_FALSE(KeyEv::cast(Ref<Event>()));

    // A class is known by its type object, not by its name.
    Ref<Event> impostor(new Event());
    impostor->type(EvType::create(String::create("KeyEv")));
    EXPECT_FALSE(KeyEv::cast(impostor));
}

TEST_F(EventTest, EventsCarryTheirFields)
{
    Ref<KeyEv> key(new KeyEv(KeyEv::release, 65, 3, 'a', 77));
    EXPECT_EQ(key->id(), 1u);
    EXPECT_FALSE(key->consumed());
    key->consumed(true);
    KeyEv copy(*key);
    EXPECT_TRUE(copy.consumed());
    EXPECT_EQ(copy.key(), 65u);
    EXPECT_EQ(copy.chr(), 'a');
    EXPECT_EQ(copy.type(), key->type());

    MouseEv bare(MouseEv::left, 4);
    EXPECT_EQ(bare.button(), 0u);
    EXPECT_EQ(bare.pos().x, 0);

    WindowEv resize(WindowEv::resizeRequest, Dim(30, 40));
    EXPECT_TRUE(resize.type().isEmpty());
    EXPECT_EQ(resize.size.width, 30u);
    EXPECT_EQ(WinStateEv(2, 42).winid(), 42u);
    EXPECT_TRUE(ActionEv().cmd().isEmpty());
}

}
