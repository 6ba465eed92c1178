#include "app/wizard/WizardWindow.h"

#include "app/model/AppResources.h"
#include "app/tests/AppWindowHarness.h"
#include "app/tests/DriveListFixture.h"
#include "app/tests/FrameTexts.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/TableBuilder.h"
#include "gui/base/AppImpl.h"
#include "gui/base/tests/TestClock.h"
#include "gui/compound/CompoundResources.h"
#include "gui/compound/TextList.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string>* g_calls = nullptr;

void note(std::string const& call)
{
    if (g_calls)
        g_calls->push_back(call);
}

// The window whose next step Next shows, as the controller would; none: Next only notes.
WizardWindow* g_advancing = nullptr;

class RecordingControl : public Object, public WizardControl {
public:
    void next() override
    {
        note("next");
        if (g_advancing)
            g_advancing->showPage(g_advancing->step() + 1);
    }
    void back() override
    {
        note("back");
        if (g_advancing && g_advancing->step() > 0)
            g_advancing->showPage(g_advancing->step() - 1);
    }
    void start() override { note("start"); }
    void requestCancel() override { note("requestCancel"); }
    void unused() override { note("unused"); }
    void close() override { note("close"); }
};

// The window with its help viewer and product information replaced by notes.
class TestWizard : public WizardWindow {
public:
    explicit TestWizard(Ref<WizardControl> control)
        : WizardWindow(control)
    {
    }
    void showHelp() override
    {
        uint32_t src = 0, dst = 0;
        kinds(&src, &dst);
        note(std::string("help ") + str(helpPage(step(), src, dst)));
    }
    void showProductInfo() override { note("productInfo"); }
};

} // namespace

namespace {

std::string fileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The images and fonts of the build, so that the buttons have their sizes; the
// test catalogue stays the global one.
void loadResourcesOfTheBuild(FakeEmbeddedFiles& files)
{
#define FILE_NAME(name, file) file,
    char const* const pictures[] = { APP_IMAGE_LIST(FILE_NAME) };
    char const* const fonts[] = { APP_FONT_LIST(FILE_NAME) };
#undef FILE_NAME
    for (char const* name : pictures)
        files.add(name, fileBytes(std::string(KORVANE_PICTURE_DIR) + "/" + name));
    for (char const* name : fonts)
        files.add(name, fileBytes(std::string(KORVANE_FONT_DIR) + "/" + name));
    Ref<TextCatalog> catalogue = TextCatalog::global();
    Ref<BitmapFactoryInt> bitmaps(new KeepingFactory());
    loadResources(bitmaps);
    CompoundResources::setUp(bitmaps);
    TextCatalog::setGlobal(catalogue);
}

class WizardWindowTest : public AppWindowHarness {
protected:
    WizardWindowTest()
        : files(new FakeEmbeddedFiles(kernel))
    {
        loadResourcesOfTheBuild(*files);
        answerHosting(kernel, false);
        listPlainDrives(5);
        g_calls = &calls;
        wizard = Ref<TestWizard>(new TestWizard(Ref<WizardControl>(new RecordingControl())));
        show(wizard, 0, 0, 600, 380);
    }
    ~WizardWindowTest() override
    {
        g_calls = nullptr;
        g_advancing = nullptr;
        DriveList::replace(Ref<TList<Ref<Disk>>>());
        releaseResources();
    }

    static bool visible(Ref<ContainerInt> const& item) { return impl(item)->isVisible(); }
    static bool enabled(Ref<ContainerInt> const& item) { return item->comp()->isEnabled(); }

    std::string header() { return str(wizard->headerLabel()->text()); }

    // Back, action and Next as "B+ A- N+e": shown (+) or hidden (-), and Next's
    // enabled state (e) or not (d).
    std::string buttons()
    {
        auto sign = [](bool on) { return on ? "+" : "-"; };
        return std::string("B") + sign(visible(wizard->back())) + " A" + sign(visible(wizard->actionButton())) + " N"
            + sign(visible(wizard->next())) + (enabled(wizard->next()) ? "e" : "d");
    }

    // Steps 1 to n in order, as the controller walks them.
    void walkTo(uint32_t n)
    {
        for (uint32_t s = 1; s <= n; ++s)
            wizard->showPage(s);
        settle();
    }

    // Drives whose tables hold that many partitions of 1 MiB each, one after another
    // from block 1 to the end (no free space between them).
    static void partitionDrives(std::initializer_list<uint32_t> counts)
    {
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        for (uint32_t n : counts) {
            Ref<MemoryBlockDev> memory = MemoryBlockDev::create(n * 2048 + 1);
            std::vector<RawEntry> entries;
            for (uint32_t i = 0; i < n; ++i)
                entries.push_back(rawEntry(0x0C, 1 + 2048 * i, 2048));
            for (uint32_t i = 0; i < n; ++i)
                putEntry(*memory, 0, i, entries[i]);
            sign(*memory, 0);
            list->ins(list->count(), Disk::create(memory, String::create("IDE000")));
        }
        DriveList::replace(list);
    }

    // Clicks on the point at those times (press at t, release at t + 1); the page a
    // click brings is drawn drawMs later, once the clock gets there. The steps
    // shown after each click.
    std::vector<uint32_t> clicksWhilePagesDraw(Point at, std::vector<uint32_t> const& times, uint32_t drawMs)
    {
        std::vector<uint32_t> steps;
        bool drawing = false;
        uint32_t drawnAt = 0;
        for (uint32_t t : times) {
            if (drawing && drawnAt <= t) {
                time = drawnAt;
                settle();
                drawing = false;
            }
            uint32_t const before = wizard->step();
            time = t - 1;
            click(at.x, at.y);
            if (wizard->step() != before) {
                drawing = true;
                drawnAt = t + drawMs;
            }
            steps.push_back(wizard->step());
        }
        time = drawnAt;
        settle();
        return steps;
    }

    Point middleOf(Ref<ContainerInt> const& widget)
    {
        settle();
        CompImpl* const at = impl(widget);
        return Point(at->screenPos().x + int32_t(at->size().width / 2),
                     at->screenPos().y + int32_t(at->size().height / 2));
    }

    // Past the guard of the page last drawn: a user who looked at it.
    void lookAtThePage() { time += StdDialog::inputGuardMs + 1; }

    std::vector<std::string> takeCalls()
    {
        std::vector<std::string> out = calls;
        calls.clear();
        return out;
    }

    std::unique_ptr<FakeEmbeddedFiles> files;
    std::vector<std::string> calls;
    Ref<TestWizard> wizard;
};

TEST_F(WizardWindowTest, StartsOnTheChooserWithOnlyNextShown)
{
    Ref<ContainerInt> chooser = wizard->page();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(wizard->step(), 0u);
    EXPECT_EQ(header(), "T3");
    EXPECT_EQ(buttons(), "B- A- N+e");
    wizard->showPage(0);
    EXPECT_EQ(wizard->page(), chooser);
    EXPECT_EQ(header(), "T3");
}

TEST_F(WizardWindowTest, HeaderButtonsSitAtTheRightAndNavigationKeepsItsWidth)
{
    walkTo(1);
    CompImpl* close = impl(wizard->close());
    int32_t const closeRight = close->screenPos().x + int32_t(close->size().width);
    EXPECT_GT(closeRight, 600 - 40);
    EXPECT_LE(closeRight, 600 - 10);
    CompImpl* back = impl(wizard->back());
    CompImpl* next = impl(wizard->next());
    EXPECT_LT(back->size().width, 200u);
    EXPECT_LT(back->screenPos().x, 40);
    EXPECT_GT(next->screenPos().x + int32_t(next->size().width), 600 - 40);
}

TEST_F(WizardWindowTest, EachStepShowsItsHeaderAndButtons)
{
    struct Case {
        uint32_t src, dst, step;
        char const* header;
        char const* buttons;
    };
    // The drive and partition pages are ready while a drive or partition of the
    // fixture drives may be chosen; the image pages only once an image is chosen.
    partitionDrives({ 1, 1, 1, 1, 1 });
    Case const cases[] = {
        { 1, 1, 1, "T6", "B+ A- N+e" },  { 2, 1, 1, "T7", "B+ A- N+e" },  { 3, 1, 1, "T370", "B+ A- N+d" },
        { 1, 1, 2, "T8", "B+ A- N+e" },  { 1, 2, 2, "T9", "B+ A- N+e" },  { 2, 3, 2, "T371", "B+ A- N+d" },
        { 1, 1, 4, "T11", "B+ A+ N-e" }, { 2, 2, 4, "T11", "B+ A+ N-e" },
    };
    for (Case const& c : cases) {
        Ref<TestWizard> fresh(new TestWizard(Ref<WizardControl>(new RecordingControl())));
        wizard = fresh;
        wizard->setKinds(c.src, c.dst, false);
        walkTo(c.step);
        SCOPED_TRACE("kinds " + std::to_string(c.src) + std::to_string(c.dst) + " step " + std::to_string(c.step));
        EXPECT_EQ(wizard->step(), c.step);
        EXPECT_TRUE(wizard->page());
        EXPECT_EQ(header(), c.header);
        EXPECT_EQ(buttons(), c.buttons);
    }
}

TEST_F(WizardWindowTest, OptionsKeepNextAsItWasAndTheChooserEnablesIt)
{
    // An image source page with no image chosen leaves Next disabled.
    wizard->setKinds(3, 1, false);
    walkTo(1);
    EXPECT_EQ(buttons(), "B+ A- N+d");
    wizard->showPage(3);
    EXPECT_EQ(header(), "T10");
    EXPECT_EQ(buttons(), "B+ A- N+d");
    wizard->selectionChanged();
    EXPECT_EQ(buttons(), "B+ A- N+d");
    wizard->showPage(0);
    EXPECT_EQ(header(), "T3");
    EXPECT_EQ(buttons(), "B- A- N+e");
}

TEST_F(WizardWindowTest, NextFollowsTheReadinessOfTheShownPage)
{
    // A drive page is ready while one of its drives may be chosen.
    walkTo(1);
    EXPECT_EQ(buttons(), "B+ A- N+e");
    wizard->selectSource(2);
    EXPECT_EQ(wizard->sourceIndex(), 2u);

    // The source drive is forbidden on the target page.
    wizard->showPage(2);
    EXPECT_EQ(buttons(), "B+ A- N+e");
    wizard->selectTarget(2);
    EXPECT_EQ(wizard->targetIndex(), uint32_t(-1));
    wizard->selectTarget(1);
    wizard->selectionChanged();
    EXPECT_EQ(buttons(), "B+ A- N+e");
    EXPECT_EQ(wizard->targetIndex(), 1u);

    // With the source as the only drive, the target page offers nothing.
    listPlainDrives(1);
    wizard->dropPages();
    wizard->showPage(0);
    wizard->showPage(1);
    wizard->selectSource(0);
    wizard->showPage(2);
    EXPECT_EQ(buttons(), "B+ A- N+d");
}

TEST_F(WizardWindowTest, PartitionTargetsRefuseOnlyTheSourcePartition)
{
    partitionDrives({ 4, 1 });
    wizard->setKinds(2, 2, false);
    walkTo(1);
    wizard->selectSourcePartition(3);
    EXPECT_EQ(wizard->sourcePartition(), 3u);
    wizard->showPage(2);
    struct Case {
        bool byDrive;
        uint32_t value;
        uint32_t chosen; // the target partition afterwards, -1 for none
    } const cases[] = { { false, 3, uint32_t(-1) }, { false, 2, 2 }, { true, 1, 0 } };
    for (Case const& c : cases) {
        // By drive: partition 0 of that drive; otherwise that partition of drive 0.
        if (c.byDrive)
            wizard->selectTarget(c.value);
        else
            wizard->selectTargetPartition(c.value);
        wizard->selectionChanged();
        EXPECT_EQ(wizard->targetPartition(), c.chosen) << c.byDrive << " " << c.value;
        EXPECT_EQ(buttons(), "B+ A- N+e");
    }
    EXPECT_EQ(valuesOf(wizard->targetPartitionList()), std::vector<int32_t> { 0 });

    // With the source as the only partition there is nothing to copy onto.
    wizard->dropPages();
    partitionDrives({ 1 });
    wizard->showPage(0);
    walkTo(1);
    wizard->selectSourcePartition(0);
    wizard->showPage(2);
    wizard->selectionChanged();
    EXPECT_EQ(buttons(), "B+ A- N+d");
}

TEST_F(WizardWindowTest, PagesKeepTheirChoicesUntilDropped)
{
    walkTo(1);
    Ref<ContainerInt> source = wizard->page();
    wizard->selectSource(4);
    wizard->showPage(2);
    EXPECT_NE(wizard->page(), source);
    wizard->showPage(1);
    EXPECT_EQ(wizard->page(), source);
    EXPECT_EQ(wizard->sourceIndex(), 4u);

    wizard->dropPages();
    EXPECT_EQ(wizard->sourceIndex(), 0u);
    wizard->showPage(0);
    wizard->showPage(1);
    EXPECT_NE(wizard->page(), source);
    EXPECT_EQ(wizard->sourceIndex(), uint32_t(-1));
}

// The image target's options last while the later steps are shown and start
// again when the source step is shown.
TEST_F(WizardWindowTest, ImageTargetOptionsStartAgainWithTheSourceStep)
{
    wizard->setKinds(1, 3, false);
    walkTo(2);
    Ref<ContainerInt> const target = wizard->page();
    // The plain image box: the sixth in the box that heads the page's second column.
    clickOn(target->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(5));
    ASSERT_TRUE(wizard->targetImageQuery1());
    wizard->showPage(3);
    wizard->showPage(2);
    EXPECT_TRUE(wizard->targetImageQuery1());
    wizard->showPage(1);
    wizard->showPage(2);
    EXPECT_EQ(wizard->page(), target);
    EXPECT_FALSE(wizard->targetImageQuery1());
}

TEST_F(WizardWindowTest, ForwardersAnswerNothingBeforeThePagesExist)
{
    EXPECT_EQ(valuesOf(wizard->targetList()).size(), 0u);
    EXPECT_EQ(wizard->sourceIndex(), 0u);
    EXPECT_EQ(wizard->targetPartition(), 0u);
    EXPECT_EQ(wizard->sourceImageName()->length(), 0u);
    EXPECT_FALSE(wizard->targetImageValid());
    wizard->selectSource(3);
    EXPECT_EQ(wizard->sourceIndex(), 0u);
}

TEST_F(WizardWindowTest, HostViewsFollowTheKindOfEachSide)
{
    // The drive pages have their volumes box only on the host.
    answerHosting(kernel, true);
    DriveList::beginScan();
    DriveList::appendHostDisk(hostDisk(0, "readwrite"));
    DriveList::afterScan();
    wizard->setKinds(1, 2, false);
    wizard->setSourceHostView(true);
    EXPECT_FALSE(wizard->sourceHostView()) << "no pages yet";
    walkTo(1);
    wizard->setSourceHostView(true);
    wizard->setSourcePartitionHostView(true);
    wizard->setTargetHostView(true);
    wizard->setTargetPartitionHostView(true);
    EXPECT_TRUE(wizard->sourceHostView());
    EXPECT_FALSE(wizard->sourcePartitionHostView());
    EXPECT_FALSE(wizard->targetHostView());
    EXPECT_TRUE(wizard->targetPartitionHostView());

    // The other kinds' pages kept their own state.
    wizard->setKinds(2, 1, false);
    EXPECT_FALSE(wizard->sourcePartitionHostView());
    EXPECT_FALSE(wizard->targetHostView());
}

TEST_F(WizardWindowTest, ClicksCallTheController)
{
    struct Case {
        uint32_t step;
        bool running;
        char const* button;
        char const* call;
    };
    Case const cases[] = {
        { 0, false, "next", "next" },    { 1, false, "back", "back" },
        { 4, false, "action", "start" }, { 4, true, "action", "requestCancel" },
        { 2, false, "close", "close" },  { 1, false, "help", "help korvane.srcdrv.hlp" },
    };
    for (Case const& c : cases) {
        wizard->showPage(0);
        walkTo(c.step);
        if (c.running)
            wizard->copyStarted();
        std::string const button = c.button;
        Ref<ContainerInt> target = button == "next" ? Ref<ContainerInt>(wizard->next())
            : button == "back"                      ? Ref<ContainerInt>(wizard->back())
            : button == "action"                    ? Ref<ContainerInt>(wizard->actionButton())
            : button == "close"                     ? Ref<ContainerInt>(wizard->close())
                                                    : Ref<ContainerInt>(wizard->help());
        takeCalls();
        clickOn(target);
        EXPECT_EQ(takeCalls(), std::vector<std::string> { c.call }) << c.button << " in step " << c.step;
        wizard->copyEnded();
    }
}

// A page takes clicks once it is drawn, never before: a second click on Next
// made before the next page showed takes nothing of that page (nor its Next),
// and a click on a row of a page not yet drawn selects nothing.
TEST_F(WizardWindowTest, APageTakesOnlyClicksMadeAfterItWasDrawn)
{
    g_advancing = wizard.get();
    // Next sits in the middle of the first step, at the right from the second on.
    Point const firstNext = middleOf(wizard->next());
    lookAtThePage();
    click(firstNext.x, firstNext.y);
    click(firstNext.x, firstNext.y);
    EXPECT_EQ(takeCalls(), std::vector<std::string> { "next" });
    EXPECT_EQ(wizard->step(), 1u);

    Point const next = middleOf(wizard->next());
    Ref<TextList> const list = findWidget<TextList>(wizard->page()->comp(), [](TextList&) { return true; });
    ASSERT_TRUE(list);
    Point const firstRow(impl(list)->screenPos().x + 20, impl(list)->screenPos().y + 5);
    lookAtThePage();
    click(next.x, next.y);
    click(next.x, next.y);
    EXPECT_EQ(takeCalls(), std::vector<std::string> { "next" });
    EXPECT_EQ(wizard->step(), 2u);
    wizard->showPage(0);
    settle();
    lookAtThePage();
    click(firstNext.x, firstNext.y);
    click(firstRow.x, firstRow.y);
    EXPECT_EQ(wizard->step(), 1u);
    EXPECT_EQ(wizard->sourceIndex(), noIndex) << "a row of a page not yet drawn took the click";
    settle();
    lookAtThePage();
    click(firstRow.x, firstRow.y);
    EXPECT_EQ(wizard->sourceIndex(), 0u);
    click(next.x, next.y);
    EXPECT_EQ(wizard->step(), 2u);
}

// Like a box, a page takes clicks only a moment (the guard) after it is drawn:
// clicks of a triple click on Back 300 ms apart, and a second click on Next
// 500 ms after the first, go on only when the page they land on was drawn that
// long before them.
TEST_F(WizardWindowTest, APageTakesClicksOnlyAGuardAfterItWasDrawn)
{
    g_advancing = wizard.get();
    struct Case {
        char const* button;
        uint32_t from;
        std::vector<uint32_t> times;
        uint32_t drawMs;
        std::vector<uint32_t> steps;
    };
    Case const cases[] = {
        { "back", 3, { 1000, 1300, 1600 }, 100, { 2, 1, 0 } }, { "back", 3, { 1000, 1300, 1600 }, 149, { 2, 1, 0 } },
        { "back", 3, { 1000, 1300, 1600 }, 150, { 2, 2, 1 } }, { "back", 3, { 1000, 1300, 1600 }, 200, { 2, 2, 1 } },
        { "back", 3, { 1000, 1300, 1600 }, 500, { 2, 2, 2 } }, { "next", 2, { 1000, 1500 }, 200, { 3, 4 } },
        { "next", 2, { 1000, 1500 }, 400, { 3, 3 } },          { "next", 2, { 1000, 1500 }, 600, { 3, 3 } },
    };
    for (Case const& c : cases) {
        g_advancing = nullptr;
        wizard->showPage(0);
        walkTo(c.from);
        g_advancing = wizard.get();
        Point const at = middleOf(std::string(c.button) == "back" ? Ref<ContainerInt>(wizard->back())
                                                                  : Ref<ContainerInt>(wizard->next()));
        EXPECT_EQ(clicksWhilePagesDraw(at, c.times, c.drawMs), c.steps)
            << c.button << " from step " << c.from << ", pages drawn " << c.drawMs << " ms after the click";
        time = 10000;
        settle();
        time = 0;
    }
}

// A page drawn part by part under load: a row of its list takes a click once the
// list has shown for the guard, while Next waits for the whole page.
TEST_F(WizardWindowTest, ARowTakesAClickOnceTheListHasShownWhileThePageIsStillDrawn)
{
    g_advancing = wizard.get();
    Point const firstNext = middleOf(wizard->next());
    lookAtThePage();
    click(firstNext.x, firstNext.y);
    ASSERT_EQ(wizard->step(), 1u);
    TestClock::now() = 1000;
    time = 1000;
    // One pass paints the page; the main loop has not yet found it all drawn.
    while (onePassOn(impl(root), surface)) {}
    Ref<TextList> const list = findWidget<TextList>(wizard->page()->comp(), [](TextList&) { return true; });
    ASSERT_TRUE(list);
    Point const firstRow(impl(list)->screenPos().x + 20, impl(list)->screenPos().y + 5);
    CompImpl* const nextAt = impl(wizard->next());
    Point const next(nextAt->screenPos().x + 5, nextAt->screenPos().y + 5);
    time = 1000 + StdDialog::inputGuardMs - 2;
    click(firstRow.x, firstRow.y);
    EXPECT_EQ(wizard->sourceIndex(), noIndex) << "a row took a click before the list had shown for the guard";
    click(firstRow.x, firstRow.y);
    EXPECT_EQ(wizard->sourceIndex(), 0u) << "the row of a shown list lost the click";
    takeCalls();
    click(next.x, next.y);
    EXPECT_EQ(takeCalls(), std::vector<std::string>()) << "Next took a click before the page was drawn";
}

TEST_F(WizardWindowTest, CopyStartAndEndSwitchTheActionButton)
{
    wizard->copyStarted();
    EXPECT_FALSE(wizard->isCopyRunning());

    walkTo(4);
    wizard->copyStarted();
    EXPECT_TRUE(wizard->isCopyRunning());
    EXPECT_FALSE(enabled(wizard->back()));
    EXPECT_EQ(str(wizard->actionButton()->text()), "T5");
    clickOn(wizard->back());
    clickOn(wizard->actionButton());
    EXPECT_EQ(takeCalls(), std::vector<std::string> { "requestCancel" });

    wizard->copyEnded();
    EXPECT_FALSE(wizard->isCopyRunning());
    EXPECT_TRUE(enabled(wizard->back()));
    EXPECT_EQ(str(wizard->actionButton()->text()), "T4");
    clickOn(wizard->actionButton());
    EXPECT_EQ(takeCalls(), std::vector<std::string> { "start" });
}

TEST_F(WizardWindowTest, KeysOnTheWindowOpenHelpInfoOrClose)
{
    struct Case {
        uint32_t src, step, key;
        char const* call;
    };
    Case const cases[] = {
        { 1, 0, 2, "help korvane.copytype.hlp" },
        { 2, 1, 2, "help korvane.srcpart.hlp" },
        { 1, 3, 2, "help korvane.options.hlp" },
        { 1, 2, 5, "productInfo" },
        { 1, 1, 1, "close" },
        { 1, 1, 3, "" },
    };
    for (Case const& c : cases) {
        wizard->showPage(0);
        wizard->setKinds(c.src, 1, false);
        walkTo(c.step);
        // Keys reach the window from whatever inside it has the focus.
        wizard->help()->comp()->requestFocus();
        settle();
        takeCalls();
        lookAtThePage();
        key(c.key);
        std::vector<std::string> const expected = *c.call ? std::vector<std::string> { c.call }
                                                          : std::vector<std::string> {};
        EXPECT_EQ(takeCalls(), expected) << "key " << c.key << " in step " << c.step;
    }
}

TEST_F(WizardWindowTest, HelpPagesByStepAndKind)
{
    struct Case {
        uint32_t step, src, dst;
        char const* page;
    } const cases[] = {
        { 0, 3, 3, "korvane.copytype.hlp" }, { 1, 1, 2, "korvane.srcdrv.hlp" },  { 1, 2, 1, "korvane.srcpart.hlp" },
        { 1, 3, 1, "korvane.srcimage.hlp" }, { 2, 2, 1, "korvane.dstdrv.hlp" },  { 2, 1, 2, "korvane.dstpart.hlp" },
        { 2, 1, 3, "korvane.dstimage.hlp" }, { 3, 1, 1, "korvane.options.hlp" }, { 4, 1, 1, "korvane.copyscreen.hlp" },
        { 1, 0, 1, "korvane.topics.hlp" },   { 2, 1, 4, "korvane.topics.hlp" },  { 5, 1, 1, "korvane.topics.hlp" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(str(WizardWindow::helpPage(c.step, c.src, c.dst)), c.page) << c.step << " " << c.src << " " << c.dst;
}

} // namespace

namespace {

// WCAG relative luminance of 0xRRGGBB.
double luminance(uint32_t colour)
{
    double sum = 0;
    double const weights[3] = { 0.2126, 0.7152, 0.0722 };
    for (int i = 0; i < 3; ++i) {
        double const c = double((colour >> (16 - 8 * i)) & 0xFF) / 255.0;
        sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double contrast(uint32_t a, uint32_t b)
{
    double const la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour of the product's theme file.
uint32_t themeColour(std::string const& key)
{
    std::ifstream in(KORVANE_RESOURCE_DIR "/flattheme.ini");
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_search(line, match, std::regex("^" + key + " *= *0x([0-9A-Fa-f]+)")))
            return uint32_t(std::stoul(match[1], nullptr, 16));
    }
    return 0xFFFFFFFF;
}

}

TEST_F(WizardWindowTest, NavigationTextsReadOnTheThemesButtonFaces)
{
    uint32_t const face = themeColour("face"), hoverFace = themeColour("faceHover"),
                   disabledFace = themeColour("faceDisabled");
    ASSERT_NE(face, 0xFFFFFFFFu);
    ASSERT_NE(hoverFace, 0xFFFFFFFFu);
    ASSERT_NE(disabledFace, 0xFFFFFFFFu);
    for (Ref<TextButton> button : { wizard->back(), wizard->actionButton(), wizard->next() }) {
        ASSERT_TRUE(button);
        std::string const name = str(button->text());
        EXPECT_GE(contrast(button->color(), face), 4.5) << name;
        EXPECT_GE(contrast(button->focusColor(), face), 4.5) << name;
        EXPECT_GE(contrast(button->hoverColor(), hoverFace), 4.5) << name;
        EXPECT_GE(contrast(button->hoverFocusColor(), hoverFace), 4.5) << name;
        EXPECT_GE(contrast(button->disabledColor(), disabledFace), 3.0) << name;
    }
}

// Every step of every kind of copy lays out within the main window's room for the
// wizard, in English and in German, with the build's fonts: the wizard asks for
// no more width than that and no shown control lies outside it.
TEST_F(WizardWindowTest, EveryStepFitsTheWindowInBothLanguages)
{
    // The main window's 640 x 480 less its insets, the logo strip and the summary;
    // the test theme's check boxes are narrower than the product theme's, which a
    // page of three columns of them needs to spare.
    constexpr uint32_t roomWidth = 620 - 20;
    constexpr uint32_t roomHeight = 330;
    files->add(AppFiles::catalogue, fileBytes(std::string(KORVANE_RESOURCE_DIR) + "/" + AppFiles::catalogue));
    Ref<IniFile> const ini = IniFile::create(String::create(AppFiles::catalogue));
    ASSERT_TRUE(ini);
    Ref<TextCatalog> const kept = TextCatalog::global();
    root->del(wizard);
    struct Kinds {
        uint32_t src, dst;
    } const kinds[] = { { 1, 1 }, { 1, 2 }, { 2, 1 }, { 2, 2 }, { 3, 1 }, { 1, 3 }, { 3, 2 }, { 2, 3 } };
    for (char const* language : { "en", "de" }) {
        Ref<TextCatalog> const texts = TextCatalog::fromIni(ini, String::create(language));
        ASSERT_TRUE(texts);
        TextCatalog::setGlobal(texts);
        for (Kinds const& k : kinds) {
            Ref<TestWizard> fresh(new TestWizard(Ref<WizardControl>(new RecordingControl())));
            show(fresh, 0, 0, roomWidth, roomHeight);
            fresh->setKinds(k.src, k.dst, false);
            for (uint32_t step = 0; step <= 4; ++step) {
                fresh->showPage(step);
                settle();
                SCOPED_TRACE(std::string(language) + " kinds " + std::to_string(k.src) + std::to_string(k.dst)
                             + " step " + std::to_string(step));
                // The main window's layout gives the wizard the width it asks for.
                EXPECT_LE(impl(fresh)->sizeOf(0, 3, 3).width, roomWidth);
                EXPECT_LE(impl(fresh)->sizeOf(1, 3, 3).width, roomWidth);
                // The shown controls that reach past the wizard's right edge.
                std::vector<std::string> outside;
                std::function<void(Ref<Comp> const&)> walk = [&](Ref<Comp> const& comp) {
                    for (uint32_t i = 0; i < comp->count(); ++i) {
                        Ref<Comp> const child = comp->child(i)->comp();
                        CompImpl* const item = CompImpl::of(child);
                        if (!item->isVisible() || item->size().width == 0)
                            continue;
                        int32_t const right = child->screenPos().x + int32_t(item->size().width);
                        if (right > int32_t(roomWidth))
                            outside.push_back(std::to_string(child->screenPos().x) + "+"
                                              + std::to_string(item->size().width));
                        walk(child);
                    }
                };
                walk(fresh->comp());
                EXPECT_EQ(outside, std::vector<std::string>());
            }
            root->del(fresh);
        }
    }
    TextCatalog::setGlobal(kept);
}

// The drive-information worker estimates the source on its own thread and, under
// the application lock, leads to the target step. Stands last: the application
// object it makes stays behind with the waiting box's frame and would keep the
// frames of later tests.
TEST_F(WizardWindowTest, DriveInformationLeadsToTheTargetStep)
{
    Ref<AppImpl> app = AppImpl::create();
    wizard->setKinds(1, 3, false);
    walkTo(1);
    app->lock();
    wizard->showDriveInfo(DriveList::disk(4));
    for (int i = 0; i < 60000 && wizard->step() != 2; ++i) {
        app->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app->lock();
    }
    EXPECT_EQ(wizard->step(), 2u);
    EXPECT_EQ(header(), "T371");
    // The waiting box's frame stays with the application, and with it this window:
    // the window lets go of its surface and of the wizard.
    root->del(wizard);
    app->unlock();
    dropFrameSurface(frame);
}
