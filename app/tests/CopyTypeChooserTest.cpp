#include "app/wizard/CopyTypeChooser.h"

#include "app/tests/AppWindowHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t up = 0x55, left = 0x56, down = 0x57, right = 0x58, space = 71;

class CopyTypeChooserTest : public AppWindowHarness {
protected:
    CopyTypeChooserTest()
    {
        chooser = CopyTypeChooser::create();
        show(chooser, 0, 0, 600, 380);
    }

    Ref<ContainerInt> area() { return chooser->comp()->child(0); }
    // Tile 0 drive, 1 partition, 2 image of the source (false) or target column.
    Ref<ContainerInt> tile(bool target, uint32_t i)
    {
        return area()->comp()->child(target ? 2 : 0)->comp()->child(i * 2);
    }

    void clickTile(bool target, uint32_t i) { clickOn(tile(target, i)); }
    void pointAt(bool target, uint32_t i)
    {
        CompImpl* at = impl(tile(target, i));
        Point const o = at->screenPos();
        move(o.x + int32_t(at->size().width / 2), o.y + int32_t(at->size().height / 2));
        settle();
    }
    void press(uint32_t code)
    {
        keyTo(area(), code);
        settle();
    }

    // The kinds as "1>1", then the highlighted tile as "sD", "tP", "-" (none).
    std::string state()
    {
        std::string out = std::to_string(chooser->sourceKind()) + ">" + std::to_string(chooser->targetKind());
        std::vector<std::string> const drawn = texts();
        // Labels draw in tile order: source drive, partition, image, then the target column.
        static char const* const names[6] = { "sD", "sP", "sI", "tD", "tP", "tI" };
        std::string lit = "-";
        uint32_t label = 0;
        for (std::string const& line : drawn) {
            if (label < 6
                && (line.rfind("T58 ", 0) == 0 || line.rfind("T56 ", 0) == 0 || line.rfind("Image ", 0) == 0)) {
                if (line.find("#cee7ff") != std::string::npos)
                    lit = names[label];
                ++label;
            }
        }
        return out + " " + lit;
    }

    Ref<CopyTypeChooser> chooser;
};

TEST_F(CopyTypeChooserTest, StartsDriveToDriveAndFocusHighlightsTheFirstFreeSourceTile)
{
    // The area is the frame's only focusable component, so it has the focus.
    EXPECT_EQ(state(), "1>1 sP");
    // Pressing outside both columns changes nothing.
    click(300, 5);
    settle();
    EXPECT_EQ(state(), "1>1 sP");
}

// Scripted clicks and pointer moves: the kinds and the highlight after each step.
TEST_F(CopyTypeChooserTest, ClicksSelectKindsAndRefuseTheImagePair)
{
    struct Step {
        char what; // c click, m move
        bool target;
        uint32_t tile;
        char const* expected;
    } const steps[] = {
        { 'm', false, 1, "1>1 sP" }, // over an unselected tile: highlighted
        { 'm', false, 0, "1>1 sP" }, // over the selected tile: the highlight stays
        { 'c', false, 1, "2>1 -" }, // chosen: no tile but the chosen one stands out
        { 'c', true, 2, "2>3 -" },   { 'c', false, 2, "2>3 sI" }, // image to image refused
        { 'c', true, 1, "2>2 -" },   { 'c', false, 2, "3>2 -" }, // source image allowed now
        { 'm', true, 2, "3>2 tI" },  { 'c', true, 2, "3>2 tI" }, // refused: nothing changes
        { 'c', true, 0, "3>1 -" },   { 'm', true, 0, "3>1 -" }, // the selected tile under the pointer
    };
    for (Step const& step : steps) {
        if (step.what == 'c')
            clickTile(step.target, step.tile);
        else
            pointAt(step.target, step.tile);
        EXPECT_EQ(state(), step.expected) << step.what << step.target << step.tile;
    }
}

TEST_F(CopyTypeChooserTest, KeysMoveTheHighlightAndSpaceSelects)
{
    area()->comp()->requestFocus();
    settle();
    struct Step {
        uint32_t key;
        char const* expected;
    } const steps[] = {
        { left, "1>1 sP" }, // focus gave the first unselected source tile; left does nothing there
        { up, "1>1 sP" }, // the drive tile above is selected
        { down, "1>1 sI" },  { down, "1>1 sI" }, // bottom
        { up, "1>1 sP" },    { right, "1>1 tP" }, // target drive is selected: partition
        { right, "1>1 tP" }, // already in the target column
        { space, "1>2 tD" }, // chosen; highlight moves to the drive tile
        { down, "1>2 tI" }, // partition selected: skipped
        { space, "1>3 tD" }, { left, "1>3 sP" },  { down, "1>3 sI" }, { space, "1>3 sI" }, // image to image refused
        { 0x10, "1>3 sI" }, // other keys do nothing
    };
    for (Step const& step : steps) {
        press(step.key);
        EXPECT_EQ(state(), step.expected) << step.key;
    }
}

TEST_F(CopyTypeChooserTest, SetKindsSelectTheirTiles)
{
    chooser->setSourceKind(2);
    chooser->setTargetKind(3);
    EXPECT_EQ(state(), "2>3 sP");
    // A click then starts from the kinds set.
    clickTile(false, 0);
    EXPECT_EQ(state(), "1>3 -");
}

} // namespace
