// The copy screen on the real toolkit: what it draws for the values, the
// percentage, the status, the icons and the run indicator.
#include "app/wizard/ProgressPanel.h"

#include "app/model/AppResources.h"
#include "app/model/TextFormat.h"
#include "app/tests/AppWindowHarness.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives every image a handle of its own, so the drawing log tells them apart.
class NumberingFactory final : public BitmapFactoryInt {
public:
    Ref<Image> createImage(Dim size, uint32_t const*) override { return Ref<Image>(new FakeImage(++m_made, size)); }

private:
    uint32_t m_made = 100;
};

std::string fileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t handleOf(AppImage image)
{
    return appImage(image)->serverHandle();
}

struct Drawn {
    std::string text;
    int32_t x;
    int32_t y;
    std::string colour;
};

class ProgressPanelTest : public AppWindowHarness {
protected:
    ProgressPanelTest()
        : files(new FakeEmbeddedFiles(kernel))
    {
        // The build's pictures; no fonts, so the texts stay in the test font.
#define FILE_NAME(name, file) file,
        char const* const pictures[] = { APP_IMAGE_LIST(FILE_NAME) APP_ANIMATION_LIST(FILE_NAME) };
#undef FILE_NAME
        for (char const* name : pictures)
            files->add(name, fileBytes(std::string(KORVANE_PICTURE_DIR) + "/" + name));
        Ref<TextCatalog> catalogue = TextCatalog::global();
        loadResources(Ref<BitmapFactoryInt>(new NumberingFactory()));
        TextCatalog::setGlobal(catalogue);
        panel = ProgressPanel::create();
        EXPECT_TRUE(panel);
        show(panel, 0, 0, 640, 380);
    }
    ~ProgressPanelTest() override
    {
        panel->stop();
        releaseResources();
    }

    // Everything the panel draws when painted whole.
    std::vector<std::string> drawnWhole()
    {
        settle();
        surface->drawn.clear();
        impl(root)->invalidateAll();
        settle();
        return surface->drawn;
    }
    std::vector<Drawn> textsAt()
    {
        std::vector<Drawn> out;
        for (std::string const& line : drawnWhole()) {
            if (line.compare(0, 6, "text '") != 0)
                continue;
            size_t const end = line.find('\'', 6);
            Drawn d;
            d.text = line.substr(6, end - 6);
            std::sscanf(line.c_str() + end + 2, "%d,%d", &d.x, &d.y);
            d.colour = line.substr(line.rfind(' ') + 1);
            out.push_back(d);
        }
        return out;
    }
    bool shows(std::string const& text)
    {
        for (Drawn const& d : textsAt()) {
            if (d.text == text)
                return true;
        }
        return false;
    }
    // The handles of the images drawn, in drawing order.
    std::vector<uint32_t> images()
    {
        std::vector<uint32_t> out;
        for (std::string const& line : drawnWhole()) {
            if (line.compare(0, 7, "image #") == 0)
                out.push_back(uint32_t(std::stoul(line.substr(7))));
        }
        return out;
    }
    // The frame of "run.gif" the indicator shows; -1 for none.
    int runFrameShown()
    {
        Ref<ImageList> frames = appAnimation(AppAnimation::run);
        for (uint32_t handle : images()) {
            for (uint32_t i = 0; i < frames->count(); ++i) {
                if (frames->get(i)->serverHandle() == handle)
                    return int(i);
            }
        }
        return -1;
    }
    // Filled and empty segments of the bar.
    std::pair<int, int> barSegments()
    {
        install.theme->paints.clear();
        drawnWhole();
        std::pair<int, int> count(0, 0);
        for (std::string const& paint : install.theme->paints) {
            if (paint.compare(0, 3, "16 ") == 0)
                ++count.first;
            if (paint.compare(0, 3, "17 ") == 0)
                ++count.second;
        }
        return count;
    }

    std::unique_ptr<FakeEmbeddedFiles> files;
    Ref<ProgressPanel> panel;
};

// Each value follows its caption in its table's row: 0, 2, 3, 7 in the left
// table, 4, 5, 6, 1 in the right one after the icons; values in black.
TEST_F(ProgressPanelTest, EachValueFollowsItsCaption)
{
    for (uint32_t index = 0; index < 9; ++index)
        panel->setValue(index, String::create(("v" + std::to_string(index)).c_str()));
    std::string order;
    for (std::string const& line : drawnWhole()) {
        if (line.compare(0, 6, "text '") == 0) {
            order += line.substr(6, line.find('\'', 6) - 6) + " ";
            if (line[6] == 'v') {
                EXPECT_EQ("#000000", line.substr(line.rfind(' ') + 1)) << line;
            }
        } else if (line.compare(0, 6, "image ") == 0) {
            order += "| ";
        }
    }
    EXPECT_EQ("T12: v0 T14: v2 T15: v3 T19: v7 | | T16: v4 T17: v5 T18: v6 T13: v1 ", order);
}

// A value as wide as its column stands apart from the widest caption before it,
// as from every other one: a caption never runs into its number.
TEST_F(ProgressPanelTest, ValuesStandApartFromTheirCaptions)
{
    for (uint32_t index = 0; index < 8; ++index)
        panel->setValue(index, String::create("260.096"));
    settle();
    // The row of values: the left table, the icons, the right table.
    Ref<Comp> const row = panel->comp()->child(1)->comp();
    for (uint32_t t : { 0u, 2u }) {
        SCOPED_TRACE(t);
        Ref<Comp> const table = row->child(t)->comp();
        // Captions in the first column, values in the second.
        int32_t firstColumn = 1 << 20;
        for (uint32_t i = 0; i < table->count(); ++i)
            firstColumn = std::min(firstColumn, impl(table->child(i))->pos().x);
        int32_t captionsEnd = 0;
        int32_t valuesStart = 1 << 20;
        uint32_t values = 0;
        for (uint32_t i = 0; i < table->count(); ++i) {
            CompImpl* const item = impl(table->child(i));
            if (item->pos().x > firstColumn) {
                valuesStart = std::min(valuesStart, item->pos().x);
                ++values;
            } else {
                captionsEnd = std::max(captionsEnd, item->pos().x + int32_t(item->size().width));
            }
        }
        EXPECT_EQ(values, 4u);
        EXPECT_GE(valuesStart - captionsEnd, 6);
    }
}

TEST_F(ProgressPanelTest, NumbersShowTheirDigitGroupsAndClearedValuesNothing)
{
    panel->setNumber(0, 1234567);
    std::string const grouped = str(groupedNumber(1234567));
    EXPECT_EQ("1T0234T0567", grouped);
    EXPECT_TRUE(shows(grouped));
    panel->clearValue(0);
    EXPECT_FALSE(shows(grouped));
    panel->setValue(3, String::create("x"));
    panel->reset();
    EXPECT_FALSE(shows("x"));
}

// The percentage in white with the bar beside it: 100 fills every segment, 40
// two fifths, and clearing empties both.
TEST_F(ProgressPanelTest, PercentFollowsTheBar)
{
    struct Case {
        int percent; // -1 cleared
        char const* text;
        int filled;
    } const cases[] = { { 100, "100%", 20 }, { 40, "40%", 8 }, { -1, nullptr, 0 }, { 0, "0%", 0 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.percent);
        if (c.percent < 0)
            panel->clearPercent();
        else
            panel->setPercent(uint32_t(c.percent));
        std::vector<Drawn> const drawn = textsAt();
        bool percentShown = false;
        for (Drawn const& d : drawn) {
            if (d.text.find('%') != std::string::npos) {
                percentShown = true;
                EXPECT_EQ(c.text ? c.text : "", d.text);
                EXPECT_EQ("#ffffff", d.colour);
            }
        }
        EXPECT_EQ(c.text != nullptr, percentShown);
        std::pair<int, int> const segments = barSegments();
        EXPECT_EQ(c.filled, segments.first);
        EXPECT_EQ(20, segments.first + segments.second);
    }
}

TEST_F(ProgressPanelTest, StatusLineShowsUntilCleared)
{
    panel->setStatus(String::create("Copying"));
    bool white = false;
    for (Drawn const& d : textsAt())
        white = white || (d.text == "Copying" && d.colour == "#ffffff");
    EXPECT_TRUE(white);
    panel->clearStatus();
    EXPECT_FALSE(shows("Copying"));
}

TEST_F(ProgressPanelTest, IconsFollowTheKindsAndSeveralTargets)
{
    struct Case {
        uint32_t source, target;
        bool multi;
        AppImage sourceIcon, targetIcon;
    } const cases[] = {
        { 1, 1, false, AppImage::harddisk64, AppImage::harddisk64 },
        { 1, 1, true, AppImage::harddisk64, AppImage::harddiskMulti64 },
        { 2, 2, true, AppImage::partition64, AppImage::partitionMulti64 },
        { 2, 3, false, AppImage::partition64, AppImage::image64 },
        { 3, 1, false, AppImage::image64, AppImage::harddisk64 },
        { 1, 3, true, AppImage::harddisk64, AppImage::image64 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + std::to_string(c.target) + (c.multi ? " multi" : ""));
        panel->setIcons(c.source, c.target, c.multi);
        std::vector<uint32_t> const shown = images();
        ASSERT_EQ(2u, shown.size());
        EXPECT_EQ(handleOf(c.sourceIcon), shown[0]);
        EXPECT_EQ(handleOf(c.targetIcon), shown[1]);
    }
}

// The indicator steps through the frames of "run.gif" every 100 ms while running
// and animating, starts again after the last, holds when not animating, and
// shows nothing after a reset until the next step.
TEST_F(ProgressPanelTest, RunIndicatorStepsWhileAnimating)
{
    uint32_t const count = appAnimation(AppAnimation::run)->count();
    ASSERT_GT(count, 1u);
    uint32_t now = 0;
    auto step = [&now] { runAt(now += 100); };
    EXPECT_EQ(-1, runFrameShown());
    panel->setAnimating(true);
    step();
    EXPECT_EQ(-1, runFrameShown()) << "not running";
    panel->start();
    EXPECT_TRUE(panel->isRunning());
    for (uint32_t i = 0; i < count; ++i) {
        step();
        EXPECT_EQ(int(i), runFrameShown());
    }
    step();
    EXPECT_EQ(0, runFrameShown());
    panel->setAnimating(false);
    EXPECT_FALSE(panel->isAnimating());
    step();
    step();
    EXPECT_EQ(0, runFrameShown());
    panel->reset();
    step();
    EXPECT_EQ(-1, runFrameShown());
    panel->setAnimating(true);
    step();
    EXPECT_EQ(1, runFrameShown());
    panel->stop();
    EXPECT_FALSE(panel->isRunning());
    step();
    EXPECT_EQ(1, runFrameShown());
}

}
