// The message boxes on the real standard dialog: scripted keys and clicks answer
// them, the answers reach the controller and the boxes close.
#include "app/dialogs/MessageBoxes.h"

#include "app/model/AppResources.h"
#include "app/model/CopyKinds.h"
#include "app/model/CopySetup.h"
#include "app/model/ResourceNames.h"
#include "app/model/TextFormat.h"
#include "app/tests/MessageBoxFixtures.h"
#include "disk/DriveList.h"
#include "disk/tests/support/TableBuilder.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/Scheduler.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "platform/oswindows/PointerShapes.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace WidgetKeys;

class MessageBoxesLiveTest : public CompoundHarness {
protected:
    MessageBoxesLiveTest()
    {
        setUpCompoundLibrary(files, true);
        setNumberedCatalogue();
    }
    ~MessageBoxesLiveTest() override
    {
        for (Ref<Frame> const& shown : popups())
            shown->visible(false);
        MessageBoxes::release();
        TextCatalog::setGlobal(Ref<TextCatalog>());
    }

    // The one box open now, drawn and read by the user.
    Ref<Frame> openBox()
    {
        std::vector<Ref<Frame>> const shown = popups();
        EXPECT_EQ(shown.size(), 1u);
        readBoxes();
        return shown.empty() ? Ref<Frame>() : shown.back();
    }

    // The main loop has drawn the boxes shown (its due timers run then), and the
    // user reads them for the time a box takes no input.
    void readBoxes()
    {
        Scheduler::get()->runDue();
        now += StdDialog::inputGuardMs;
    }

    // A press and release inside button i of the box's button bar.
    void clickButton(Ref<Frame> const& box, uint32_t i)
    {
        Ref<Comp> const panel = box->content()->comp()->child(0)->comp();
        Point const p = panel->child(1)->comp()->child(i)->comp()->screenPos();
        pointer(box, MouseEv::move, p.x + 2, p.y + 2);
        pointer(box, MouseEv::press, p.x + 2, p.y + 2);
        pointer(box, MouseEv::release, p.x + 2, p.y + 2);
    }

    FakeEmbeddedFiles files { kernel };
    Ref<RecordingController> controller { new RecordingController() };
};

}

TEST_F(MessageBoxesLiveTest, KeysAndClicksAnswerTheBoxes)
{
    struct Case {
        char const* name;
        void (*open)(Ref<Frame>, Ref<RecordingController>);
        std::vector<uint32_t> keys;
        int click; // button index, -1 none
        char const* call;
    } const cases[] = {
        { "tables: enter",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askPartitionTableAdjustment(f, c); },
          { enter },
          -1,
          "adjustPartitionTables 00" },
        { "tables: right, enter",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askPartitionTableAdjustment(f, c); },
          { right, enter },
          -1,
          "adjustPartitionTables 10" },
        { "tables: escape",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askPartitionTableAdjustment(f, c); },
          { escape },
          -1,
          "adjustPartitionTables 01" },
        { "summary: start",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::copySummary(f, c, Ref<CopySetup>()); },
          {},
          1,
          "setupCopy 1110" },
        { "cancel: escape",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askCancelCopy(f, c, true); },
          { escape },
          -1,
          "resume" },
        { "cancel: stop",
          [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askCancelCopy(f, c, false); },
          {},
          1,
          "stopCopy" },
        { "quit: no", [](Ref<Frame> f, Ref<RecordingController> c) { MessageBoxes::askQuit(f, c); }, {}, 1, "" },
        { "notice: enter",
          [](Ref<Frame> f, Ref<RecordingController>) { MessageBoxes::sourceDriveMissing(f); },
          { enter },
          -1,
          "" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        controller->calls.clear();
        c.open(frame, controller);
        Ref<Frame> const box = openBox();
        ASSERT_TRUE(box);
        for (uint32_t code : c.keys)
            key(box, code);
        if (c.click >= 0)
            clickButton(box, uint32_t(c.click));
        EXPECT_EQ(controller->calls,
                  std::string(c.call).empty() ? std::vector<std::string>() : std::vector<std::string> { c.call });
        EXPECT_FALSE(box->isVisible());
        EXPECT_TRUE(popups().empty());
    }
}

// A box stays until answered: opening it does not wait, and the controller hears
// nothing until the user acts.
TEST_F(MessageBoxesLiveTest, BoxesDoNotBlock)
{
    MessageBoxes::askQuit(frame, controller);
    MessageBoxes::sourceDriveMissing(frame);
    EXPECT_EQ(popups().size(), 2u);
    readBoxes();
    EXPECT_TRUE(controller->calls.empty());
    key(popups().front(), enter);
    EXPECT_EQ(controller->calls, std::vector<std::string> { "finishProgram" });
    EXPECT_EQ(popups().size(), 1u);
}

// A second click that reaches a box already answered (its press and release were
// on their way when the first click closed it) answers nothing: the copy's set-up
// runs once.
TEST_F(MessageBoxesLiveTest, AClickOnAnAnsweredBoxAnswersNothing)
{
    MessageBoxes::copySummary(frame, controller, Ref<CopySetup>());
    Ref<Frame> const box = openBox();
    ASSERT_TRUE(box);
    clickButton(box, 1);
    EXPECT_FALSE(box->isVisible());
    clickButton(box, 1);
    EXPECT_EQ(controller->calls, std::vector<std::string> { "setupCopy 1110" });
}

// An answered box is gone before its answer runs, however long that takes, and
// the window below shows again where it stood, the pointer over it in the wait
// shape until the answer ran; a second click made meanwhile, reaching the windows
// once the answer ran, answers nothing: the question the answer opened waits for
// its own answer.
TEST_F(MessageBoxesLiveTest, AnAnsweredBoxClosesBeforeItsAnswerRuns)
{
    // The main window's surface and painter: the window manager exposes what a box
    // uncovers, and the window paints it.
    class Exposing final : public DrawLog, public CompPainter {
    public:
        void collectDamage() override
        {
            if (exposed)
                addDamage(exposed);
            exposed = Ref<Region>();
        }
        void paint(Ref<DrawSurface> const&, Rect) override { painted = true; }
        Ref<Region> exposed;
        bool painted = false;
    };
    Ref<Exposing> const below(new Exposing());
    impl(frame->content())->setSurface(below);
    frame->content()->comp()->setPainter(below);
    class SlowSetup : public RecordingController {
    public:
        explicit SlowSetup(std::function<void()> run)
            : m_run(std::move(run))
        {
        }
        void setupCopy(bool a, bool b, bool c, bool d) override
        {
            RecordingController::setupCopy(a, b, c, d);
            m_run();
        }

    private:
        std::function<void()> m_run;
    };
    Ref<Frame> summary;
    bool summaryShown = true;
    bool belowShown = false;
    uint32_t pointerMeanwhile = PointerShapes::arrow;
    uint32_t secondClickAt = 0;
    Ref<SlowSetup> slow(new SlowSetup([&] {
        summaryShown = summary->isVisible();
        belowShown = below->painted;
        pointerMeanwhile = frame->impl()->win()->cursor();
        // The set-up takes a while; the second click is made meanwhile.
        now += 400;
        secondClickAt = now;
        now += 400;
        MessageBoxes::askResize(frame, 0, Ref<String>());
    }));
    MessageBoxes::setAnswerControl(slow);
    MessageBoxes::copySummary(frame, slow, Ref<CopySetup>());
    summary = openBox();
    ASSERT_TRUE(summary);
    Ref<Comp> const startButton = summary->content()->comp()->child(0)->comp()->child(1)->comp()->child(1)->comp();
    Point const start(summary->pos().x + startButton->screenPos().x + 2,
                      summary->pos().y + startButton->screenPos().y + 2);

    below->exposed = Region::create(
        Rect(Point(summary->pos().x - frame->pos().x, summary->pos().y - frame->pos().y), summary->size()));
    below->painted = false;
    clickButton(summary, 1);
    EXPECT_FALSE(summaryShown);
    EXPECT_TRUE(belowShown) << "the main window was not drawn again where the summary stood";
    EXPECT_EQ(pointerMeanwhile, uint32_t(PointerShapes::wait));
    EXPECT_EQ(frame->impl()->win()->cursor(), uint32_t(PointerShapes::arrow));
    EXPECT_FALSE(summary->isVisible());
    std::vector<Ref<Frame>> const shown = popups();
    ASSERT_EQ(shown.size(), 1u);
    Ref<Frame> const resize = shown.back();
    // The second click reaches the windows after the set-up, as queued input does:
    // the main window at Start copy's place, and the question at each of its
    // buttons, wherever the question lies.
    std::vector<std::pair<Ref<Frame>, Point>> clicks { { frame,
                                                         Point(start.x - frame->pos().x, start.y - frame->pos().y) } };
    Ref<Comp> const bar = resize->content()->comp()->child(0)->comp()->child(1)->comp();
    for (uint32_t i = 0; i < bar->count(); ++i) {
        Point const at = bar->child(i)->comp()->screenPos();
        clicks.push_back({ resize, Point(at.x + 2, at.y + 2) });
    }
    for (auto const& [window, in] : clicks) {
        for (uint32_t id : { MouseEv::move, MouseEv::press, MouseEv::release })
            window->input(Ref<Object>(), Ref<Event>(new MouseEv(id, in, Point(), 0, secondClickAt)));
    }
    EXPECT_TRUE(resize->isVisible());
    EXPECT_EQ(slow->calls, std::vector<std::string> { "setupCopy 1110" });
    readBoxes();
    clickButton(resize, 2);
    EXPECT_EQ(slow->calls, (std::vector<std::string> { "setupCopy 1110", "setupCancelled" }));
    EXPECT_FALSE(resize->isVisible());
}

namespace {

// The boxes as the product lays them out on the 640 x 480 screen: its fonts, its
// catalogue in the language its product texts name, and drives as the copy walks
// use: #1 of 16 MB with two FAT16 partitions, #2 of 32 MB; #3 of 24 MB whose FAT16
// from 4 MB on does not fit #4 of 12 MB.
class ProductBoxesTest : public CompoundHarness {
protected:
    ProductBoxesTest()
    {
        setUpCompoundLibrary(files, true);
        files.add("kvx_b13.fnt", builtFont("kvx_b13.fnt"));
        files.add(AppFiles::catalogue, fileText(std::string(KORVANE_RESOURCE_DIR) + "/" + AppFiles::catalogue));
        Ref<TList<Ref<Disk>>> const drives = TList<Ref<Disk>>::create();
        drives->ins(0, drive(16, "fixture.img", { rawEntry(0x06, 2048, 8192), rawEntry(0x06, 10240, 22528) }));
        drives->ins(1, drive(32, "target.img", {}));
        drives->ins(2, drive(24, "SRC", { rawEntry(0x06, 4 * 2048, 16 * 2048) }));
        drives->ins(3, drive(12, "DST", {}));
        DriveList::replace(drives);
        MessageBoxes::setAnswerControl(controller);
    }
    ~ProductBoxesTest() override
    {
        for (Ref<Frame> const& shown : popups())
            shown->visible(false);
        MessageBoxes::release();
        releaseResources();
        DriveList::replace(TList<Ref<Disk>>::create());
    }

    static std::string fileText(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    static Ref<Disk> drive(uint32_t mib, char const* name, std::initializer_list<RawEntry> entries)
    {
        Ref<MemoryBlockDev> const memory = MemoryBlockDev::create(mib * 2048);
        memory->setDescription(4, name);
        if (entries.size() > 0)
            putTable(*memory, 0, entries);
        return Disk::create(memory, String::create("IDE000"));
    }

    // The product's resources with the product texts of that file, whose installed
    // language line chooses the catalogue's language.
    void useProductTexts(std::string const& path)
    {
        releaseResources();
        files.add(AppFiles::productTexts, fileText(path));
        loadResources(Ref<KeepingFactory>(new KeepingFactory()));
    }

    // The one box open now, drawn and read by the user.
    Ref<Frame> openBox()
    {
        std::vector<Ref<Frame>> const shown = popups();
        EXPECT_EQ(shown.size(), 1u);
        Scheduler::get()->runDue();
        now += 1000;
        return shown.empty() ? Ref<Frame>() : shown.back();
    }

    static Ref<Comp> buttonBar(Ref<Frame> const& box)
    {
        return box->content()->comp()->child(0)->comp()->child(1)->comp();
    }

    // Button i of the box, in screen pixels.
    static Rect buttonArea(Ref<Frame> const& box, uint32_t i)
    {
        Ref<Comp> const button = buttonBar(box)->child(i)->comp();
        Point const at = button->screenPos();
        Dim const size = CompImpl::of(button)->size();
        return Rect(Point(box->pos().x + at.x, box->pos().y + at.y), size);
    }

    FakeEmbeddedFiles files { kernel };
    // Opens the next box where the answer of a pair calls the controller.
    class Opener : public RecordingController {
    public:
        void setupCopy(bool a, bool b, bool c, bool d) override
        {
            RecordingController::setupCopy(a, b, c, d);
            openNext();
        }
        void stopCopy() override
        {
            RecordingController::stopCopy();
            openNext();
        }
        void adjustPartitionTables(bool showDialog, bool skip) override
        {
            RecordingController::adjustPartitionTables(showDialog, skip);
            openNext();
        }
        void openNext()
        {
            if (next)
                next();
        }
        std::function<void()> next;
    };
    Ref<Opener> controller { new Opener() };
};

}

// Where a box's button answers and opens the next box, no button of that box
// meets the answering button's area grown by 8 pixels, wherever the texts of the
// language put them: a second or third click of the same hand answers nothing.
// The failure box of a refused copy opens a second after its summary's answer,
// at the copy's first progress tick.
TEST_F(ProductBoxesTest, NoButtonOfTheNextBoxMeetsTheButtonThatOpenedIt)
{
    TestKit::ScratchDir const dir("product-boxes");
    ASSERT_TRUE(putFat16BootSector(dir, DriveList::disk(2), 4 * 2048, 16 * 2048));

    uint32_t const targetDrives[] = { 1, 3 };
    uint32_t const whole[] = { CopySetup::wholeDrive };
    auto setup = [&](uint32_t source, bool checked) {
        Ref<CopySetup> made(new CopySetup());
        made->sourceDrive = source;
        made->targetDrive = targetDrives[source / 2];
        made->targetDrives = &targetDrives[source / 2];
        made->targetPartitions = whole;
        made->fileSystemsChecked = checked;
        return made;
    };
    Ref<CopyRecord> const refused(new CopyRecord());
    uint8_t const signature[] = { 0x05, 0x12, 0x00, 0x37 };
    Ref<Frame> const main = frame;
    struct Pair {
        char const* what;
        std::function<void()> openFirst;
        uint32_t button;
        std::function<void()> openNext;
        // Opened a second after the answer rather than by it.
        bool later;
    } const pairs[] = {
        { "Start copy, then the resize question", [&] { MessageBoxes::copySummary(main, controller, setup(0, false)); },
          1,
          [&] {
              MessageBoxes::askResize(main, ResizeQuestion::namedPartition,
                                      numberedWithSize(DriveList::disk(0)->partition(1), 1));
          },
          false },
        { "Recommended, then the new signature", [&] { MessageBoxes::askPartitionTableAdjustment(main, controller); },
          0, [&] { MessageBoxes::diskSignatureChanged(main, signature); }, false },
        { "Cancel copy, then the wipe question", [&] { MessageBoxes::askCancelCopy(main, controller, false); }, 1,
          [&] {
              Ref<TList<Ref<String>>> const names = TList<Ref<String>>::create();
              names->ins(0, numberedWithSize(DriveList::disk(1), 1));
              MessageBoxes::askWipeIncompleteTarget(main, true, names);
          },
          false },
        { "Start copy of a refused copy, then its failure",
          [&] { MessageBoxes::copySummary(main, controller, setup(2, true)); }, 1,
          [&] { MessageBoxes::copyFailed(main, 0x1008 | MessageBoxes::fatalBit, refused); }, true },
    };
    for (char const* language : { "en", "de" }) {
        SCOPED_TRACE(language);
        useProductTexts(std::string(language) == "en" ? std::string(KORVANE_RESOURCE_DIR) + "/korvane.product.txt"
                                                      : std::string(KORVANE_LANGUAGE_DIR) + "/korvane.product.de.txt");
        for (Pair const& pair : pairs) {
            SCOPED_TRACE(pair.what);
            // The hand comes from elsewhere.
            click(10, 10);
            pair.openFirst();
            Ref<Frame> const first = openBox();
            ASSERT_TRUE(first);
            Rect const answering = buttonArea(first, pair.button);
            controller->next = pair.later ? std::function<void()>() : pair.openNext;
            Point const in(answering.left - first->pos().x + 2, answering.top - first->pos().y + 2);
            pointer(first, MouseEv::move, in.x, in.y);
            pointer(first, MouseEv::press, in.x, in.y);
            pointer(first, MouseEv::release, in.x, in.y);
            controller->next = std::function<void()>();
            if (pair.later) {
                now += 1000;
                pair.openNext();
            }
            Ref<Frame> const next = openBox();
            ASSERT_TRUE(next);
            ASSERT_NE(next.get(), first.get());
            Rect const kept(answering.left - 8, answering.top - 8, answering.right + 8, answering.bottom + 8);
            for (uint32_t i = 0; i < buttonBar(next)->count(); ++i) {
                Rect const met = buttonArea(next, i).intersect(kept);
                EXPECT_TRUE(met.isEmpty()) << "button " << i << " meets it over " << met.size().width << " x "
                                           << met.size().height << " pixels";
            }
            Rect const box(next->pos(), next->size());
            EXPECT_TRUE(box.intersect(Rect(0, 0, 639, 479)).size().equal(box.size())) << "the box leaves the screen";
            key(next, escape);
            EXPECT_TRUE(popups().empty());
        }
    }
}
