/*
 * Checks the widget event classes: which events a class's cast accepts, that asking a class twice
 * for its type object gives the same one, and that constructors, copies and assignment keep ids
 * and references. The two stub buttons only supply a non-empty reference whose pointer can be
 * compared; the tests never call their methods. Casting rests on the identity of the type object,
 * not on its name, so the cast test and the type object test guard the same rule from two sides.
 */
#include "gui/base/ActionEv.h"
#include "gui/base/Comp.h"
#include "gui/base/KeyEv.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/DialogEv.h"
#include "gui/widgets/ListFldEv.h"
#include "gui/widgets/RadioButtonEv.h"
#include "gui/widgets/RadioGroupEv.h"
#include "gui/widgets/ScrollBarEv.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

class FakeCheck : public Object, public CheckButtonInt {
public:
    Ref<Comp> comp() override { return Ref<Comp>(); }
    Ref<EventNode> onChange() override { return Ref<EventNode>(); }
    void selected(bool) override {}
    bool selected() override { return false; }
};

class FakeRadio : public Object, public RadioButtonInt {
public:
    Ref<Comp> comp() override { return Ref<Comp>(); }
    bool selected() override { return false; }
    void selected(bool) override {}
    Ref<EventNode> onChange() override { return Ref<EventNode>(); }
};

bool named(Ref<EvType> const& type, char const* name)
{
    return type->name()->equals(name);
}

class WidgetEventTest : public ::testing::Test {
protected:
    FakeKernel& kernel = FakeKernel::start();
};

// Each class casts only its own events: not another widget class's, not a base
// library's, not an empty Ref.
TEST_F(WidgetEventTest, CastMatchesOnlyTheClassTypeObject)
{
    Ref<CheckButtonInt> check(new FakeCheck());
    Ref<RadioButtonInt> radio(new FakeRadio());
    // The position in this array decides the expected result: entry 0 is the only one ButtonEv may
    // cast, entry 3 the only one RadioButtonEv may cast. Entries 4 and 5 are base library events
    // and must fail all four casts. A new entry needs a higher loop bound and must not shift the
    // first four.
    Ref<Event> events[] = {
        Ref<Event>(new ButtonEv(ButtonEv::clicked, Ref<ButtonInt>())),
        Ref<Event>(new CheckButtonEv(CheckButtonEv::cleared, check)),
        Ref<Event>(new DialogEv(Ref<Object>(), 3)),
        Ref<Event>(new RadioButtonEv(radio)),
        Ref<Event>(new ActionEv()),
        Ref<Event>(new KeyEv(0, 71, 0, ' ', 0)),
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ButtonEv::cast(events[i]).get() != nullptr, i == 0);
        EXPECT_EQ(CheckButtonEv::cast(events[i]).get() != nullptr, i == 1);
        EXPECT_EQ(DialogEv::cast(events[i]).get() != nullptr, i == 2);
        EXPECT_EQ(RadioButtonEv::cast(events[i]).get() != nullptr, i == 3);
    }
    EXPECT_FALSE(ButtonEv::cast(Ref<Event>()));
    // A successful cast returns the same object, not a copy.
    EXPECT_EQ(ButtonEv::cast(events[0]).get(), events[0].get());
}

TEST_F(WidgetEventTest, TypeObjectsAreOnePerClassUnderTheirNames)
{
    EXPECT_TRUE(named(ButtonEv::evType(), "ButtonEvType"));
    EXPECT_TRUE(named(CheckButtonEv::evType(), "CheckButtonEvType"));
    EXPECT_TRUE(named(DialogEv::evType(), "DialogEvType"));
    EXPECT_TRUE(named(RadioButtonEv::evType(), "RadioButtonEvType"));
    EXPECT_TRUE(named(ListFldEv::evType(), "ListFldEv"));
    EXPECT_TRUE(named(RadioGroupEv::evType(), "RadioGroupEv"));
    EXPECT_TRUE(named(ScrollBarEv::evType(), "ScrollBarEv"));
    // Two calls must yield one pointer, because a fresh type object per call would make the casts
    // fail.
    EXPECT_EQ(ButtonEv::evType().get(), ButtonEv::evType().get());

    // Another type object of the same name is not the class's.
    Ref<Event> lookalike(new Event());
    lookalike->type(EvType::create(String::create("ButtonEvType")));
    EXPECT_FALSE(ButtonEv::cast(lookalike));
}

TEST_F(WidgetEventTest, ConstructorsStoreIdAndReferencesAndCopiesKeepThem)
{
    Ref<CheckButtonInt> check(new FakeCheck());
    CheckButtonEv original(1, check);
    CheckButtonEv copy(original);
    EXPECT_EQ(copy.id(), 1u);
    EXPECT_EQ(copy.button().get(), check.get());
    // The copy must carry the class's type object too, or it could no longer be cast.
    EXPECT_EQ(copy.type().get(), CheckButtonEv::evType().get());

    ButtonEv empty(2, Ref<ButtonInt>());
    EXPECT_EQ(empty.id(), 2u);
    EXPECT_FALSE(empty.button());

    Ref<Object> dialog(new Object());
    DialogEv chosen(dialog, 7);
    EXPECT_EQ(chosen.id(), 7u);
    EXPECT_EQ(chosen.dialog().get(), dialog.get());
    EXPECT_FALSE(chosen.value());
    DialogEv entered(dialog, 8, String::create("42"));
    EXPECT_TRUE(entered.value()->equals("42"));
    // Assignment replaces the id as well as the value: 7 without a value becomes 8 with "42".
    chosen = entered;
    EXPECT_EQ(chosen.id(), 8u);
    EXPECT_TRUE(chosen.value()->equals("42"));

    RadioButtonEv radio(Ref<RadioButtonInt>(new FakeRadio()));
    // This constructor takes no id, so the event reports 0.
    EXPECT_EQ(radio.id(), 0u);

    ScrollBarEv dragged(4, Ref<ContainerInt>());
    EXPECT_EQ(dragged.id(), 4u);
    EXPECT_EQ(dragged.type().get(), ScrollBarEv::evType().get());
}

} // namespace
