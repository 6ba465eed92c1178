// The speed test on the real toolkit: its window shows the waiting form, then the
// result or the failure form; keys and the button close it; a second test while
// one runs only brings the running one back; the drives are only read. The
// measurements run on a clock that each read moves on, so no test waits for time.
#include "app/dialogs/SpeedTestDialog.h"

#include "app/model/CopyKinds.h"
#include "app/model/SpeedMeasure.h"
#include "app/model/TextFormat.h"
#include "app/tests/MessageBoxFixtures.h"
#include "app/tests/SpeedTestDrive.h"
#include "app/wizard/DriveSelectPage.h"
#include "app/wizard/ImageSelectPage.h"
#include "app/wizard/PartitionSelectPage.h"
#include "app/wizard/WizardWindow.h"
#include "disk/DriveList.h"
#include "gui/compound/TextButton.h"
#include "gui/compound/TextCheckButton.h"
#include "gui/compound/TextList.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/ImageButton.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// A page's owner that only keeps the speed test.
class SpeedTestOwner : public Object, public SelectionListener {
public:
    explicit SpeedTestOwner(Ref<SpeedTestDialog> tests)
        : m_tests(tests)
    {
    }
    void selectionChanged() override {}
    Ref<SpeedTestDialog> speedTest() override { return m_tests; }

private:
    Ref<SpeedTestDialog> m_tests;
};

// The first widget of that class in the tree below the component.
template <class Widget> Ref<Widget> findIn(Ref<ContainerInt> const& at)
{
    if (Widget* found = dynamic_cast<Widget*>(at.get()))
        return Ref<Widget>(found);
    Ref<Comp> const comp = at->comp();
    for (uint32_t i = 0; comp && i < comp->count(); ++i)
        if (Ref<Widget> found = findIn<Widget>(comp->child(i)))
            return found;
    return Ref<Widget>();
}

class NoControl : public Object, public WizardControl {
public:
    void next() override {}
    void back() override {}
    void start() override {}
    void requestCancel() override {}
    void unused() override {}
    void close() override {}
};

class SpeedTestDialogTest : public CompoundHarness {
protected:
    SpeedTestDialogTest()
    {
        setUpCompoundLibrary(files, false);
        setNumberedCatalogue();
        answerSpeedClock(kernel);
    }
    ~SpeedTestDialogTest() override
    {
        waitForJob();
        speedTest->release();
        DriveList::replace(Ref<TList<Ref<Disk>>>());
        TextCatalog::setGlobal(Ref<TextCatalog>());
    }

    // Lists a drive over each device, "D0", "D1", ...
    void listDrives(std::vector<Ref<SpeedTestDrive>> const& devices)
    {
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        for (uint32_t i = 0; i < devices.size(); ++i) {
            devices[i]->setDescription(4, "D" + std::to_string(i));
            list->ins(i, Disk::create(devices[i], String::create("IDE000")));
        }
        DriveList::replace(list);
    }

    // Lets the job take the application lock until it has ended.
    void waitForJob() { waitForJob(speedTest); }
    void waitForJob(Ref<SpeedTestDialog> const& tests)
    {
        while (tests->running()) {
            app->unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            app->lock();
        }
    }

    // The texts of the speed test window; "<closed>" when it is not open.
    Texts window()
    {
        std::vector<Ref<Frame>> const shown = popups();
        if (shown.empty())
            return { "<closed>" };
        EXPECT_EQ(1u, shown.size());
        Texts out;
        for (std::string const& line : drawn(shown.back()))
            if (line.compare(0, 6, "text '") == 0)
                out.push_back(line.substr(6, line.rfind('\'') - 6));
        return out;
    }

    // The window's button: in the last row of the form shown.
    Ref<TextButton> closeButton()
    {
        Ref<Comp> const form = speedTest->dialog()->comp()->child(0)->comp();
        Ref<Comp> const row = form->child(form->count() - 1)->comp();
        return row->count() ? Ref<TextButton>(dynamic_cast<TextButton*>(row->child(0).get())) : Ref<TextButton>();
    }
    std::string buttonText()
    {
        Ref<TextButton> const button = closeButton();
        return button ? toText(button->text()) : "<no button>";
    }
    void clickClose()
    {
        Ref<Frame> const shown = speedTest->dialog()->frame();
        Point const p = closeButton()->comp()->screenPos();
        pointer(shown, MouseEv::move, p.x + 2, p.y + 2);
        pointer(shown, MouseEv::press, p.x + 2, p.y + 2);
        pointer(shown, MouseEv::release, p.x + 2, p.y + 2);
    }

    static std::string titleOf(uint32_t index)
    {
        return "T204 " + toText(numberedWithSize(DriveList::disk(index), index));
    }
    static std::string toText(Ref<String> const& text)
    {
        std::string out(text ? text->length() : 0, ' ');
        if (!out.empty())
            text->copyTo(0, uint32_t(out.size()), &out[0]);
        return out;
    }

    // A press and release on the middle of a widget of the main frame.
    void clickOn(Ref<ContainerInt> const& widget)
    {
        CompImpl* at = impl(widget);
        Point const p = at->screenPos();
        click(p.x + int32_t(at->size().width / 2), p.y + int32_t(at->size().height / 2));
        settle();
    }

    FakeEmbeddedFiles files { kernel };
    Ref<SpeedTestDialog> speedTest = SpeedTestDialog::create();
};

}

TEST_F(SpeedTestDialogTest, OneDriveShowsWaitingThenResultOrFailure)
{
    struct Case {
        char const* name;
        uint32_t blocks;
        uint32_t answer;
        Texts result;
    } const cases[] = {
        // Ten reads of 256 blocks in 10 s: 2560 blocks x 1000 / 10000 / 2.
        { "full reads", 4096, 256, { "", "T18: 128 KB/s" } },
        // Every read short (200 blocks): counted, with the note that reads failed.
        { "short reads", 200, 256, { "", "T18: 100 KB/s", "T194" } },
        { "no block read", 4096, 0, { "", "T194", "T195", "T196" } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<SpeedTestDrive> device = SpeedTestDrive::create(c.blocks, 1000, c.answer);
        listDrives({ device });
        speedClock() = 0;
        device->close();
        speedTest->testListedDrive(frame, 0);
        EXPECT_EQ((Texts { titleOf(0), "T193" }), window());
        EXPECT_TRUE(speedTest->running());
        device->open();
        waitForJob();
        Texts expected = c.result;
        expected[0] = titleOf(0);
        EXPECT_EQ(expected, window());
        EXPECT_EQ("T197", buttonText());
        EXPECT_EQ(10u, device->starts().size());
        EXPECT_FALSE(device->attached()) << "the buffer stays attached";
        clickClose();
        EXPECT_EQ((Texts { "<closed>" }), window());
    }
}

TEST_F(SpeedTestDialogTest, SeveralDrivesAreReadTogetherAndSummed)
{
    // The slow drive sets the pace: cycles begin at 0, 1000, ... 10000 ms.
    Ref<SpeedTestDrive> slow = SpeedTestDrive::create(4096, 1000);
    Ref<SpeedTestDrive> fast = SpeedTestDrive::create(4096, 0);
    listDrives({ slow, fast });
    int32_t const indexes[] = { 0, 1 };
    uint32_t const numbers[] = { 0, 1 };
    speedTest->testListedDrives(frame, indexes, 2);
    waitForJob();
    // 11 cycles of two reads of 256 blocks in 10000 ms: 5632 x 1000 / 10000 / 2.
    EXPECT_EQ((Texts { toText(driveNumbersText(numbers, 2)), "T18: 281 KB/s" }), window());
    EXPECT_EQ(11u, slow->starts().size());
    EXPECT_EQ(11u, fast->starts().size());
    EXPECT_FALSE(slow->attached());
    EXPECT_FALSE(fast->attached());
}

TEST_F(SpeedTestDialogTest, MissingDriveStartsNoTest)
{
    Ref<SpeedTestDrive> device = SpeedTestDrive::create(4096, 1000);
    listDrives({ device });
    int32_t const withMissing[] = { 0, 3 };
    int32_t const withHeader[] = { -1, 0 };
    speedTest->testListedDrives(frame, withMissing, 2);
    speedTest->testListedDrives(frame, withHeader, 2);
    speedTest->testListedDrive(frame, -1);
    speedTest->testListedDrive(frame, 5);
    EXPECT_FALSE(speedTest->running());
    EXPECT_EQ((Texts { "<closed>" }), window());
    EXPECT_TRUE(device->starts().empty());
}

TEST_F(SpeedTestDialogTest, EscapeClosesTheWindowAndTheResultReopensIt)
{
    Ref<SpeedTestDrive> device = SpeedTestDrive::create(4096, 1000);
    Ref<SpeedTestDrive> other = SpeedTestDrive::create(4096, 1000);
    listDrives({ device, other });
    device->close();
    speedTest->testListedDrive(frame, 0);
    key(speedTest->dialog()->frame(), WidgetKeys::escape);
    EXPECT_EQ((Texts { "<closed>" }), window());
    // Another test while this one runs brings this one's window back.
    speedTest->testListedDrive(frame, 1);
    EXPECT_EQ((Texts { titleOf(0), "T193" }), window());
    key(speedTest->dialog()->frame(), WidgetKeys::escape);
    device->open();
    waitForJob();
    EXPECT_EQ((Texts { titleOf(0), "T18: 128 KB/s" }), window());
    EXPECT_TRUE(other->starts().empty());
    key(speedTest->dialog()->frame(), WidgetKeys::escape);
    EXPECT_EQ((Texts { "<closed>" }), window());
    // Once it has ended, a new test starts.
    speedTest->testListedDrive(frame, 1);
    waitForJob();
    EXPECT_EQ(10u, other->starts().size());
}

// The speed button of the selection pages tests the selected drive, or with
// Manymove on the target page the drives of all selected rows together; a
// selected row whose drive has gone starts nothing.
TEST_F(SpeedTestDialogTest, SelectionPagesTestTheirChoice)
{
    enum Page { drives, partitions, images };
    struct Case {
        char const* name;
        Page kind;
        bool target;
        bool manymove;
        std::vector<int32_t> rows; // drive indexes
        std::vector<bool> read;
        uint32_t listedAtClick = 3; // drives listed when the button is clicked
    } const cases[] = {
        { "drive page, source", drives, false, false, { 1 }, { false, true, false } },
        { "drive page, target", drives, true, false, { 2 }, { false, false, true } },
        { "drive page, Manymove", drives, true, true, { 0, 2 }, { true, false, true } },
        { "partition page, source", partitions, false, false, { 1 }, { false, true, false } },
        { "partition page, Manymove", partitions, true, true, { 1, 2 }, { false, true, true } },
        { "image page, source", images, false, false, { 1 }, { false, true, false } },
        { "image page, target", images, true, false, { 2 }, { false, false, true } },
        { "image page, Manymove", images, true, true, { 0, 2 }, { true, false, true } },
        { "image page, Manymove, a drive gone", images, true, true, { 0, 2 }, { false, false, false }, 2 },
        { "image page, nothing chosen", images, true, false, {}, { false, false, false } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Ref<SpeedTestDrive>> devices;
        for (int i = 0; i < 3; ++i)
            devices.push_back(SpeedTestDrive::create(4096, 1000));
        listDrives(devices);
        Ref<ContainerInt> page;
        Ref<DriveSelectPage> drivePage;
        Ref<PartitionSelectPage> partitionPage;
        Ref<ImageSelectPage> imagePage;
        Ref<SelectionListener> listener(new SpeedTestOwner(speedTest));
        if (c.kind == partitions)
            page = partitionPage = PartitionSelectPage::create(listener, c.target);
        else if (c.kind == images)
            page = imagePage = c.target ? Ref<ImageSelectPage>(ImageTargetPage::create(listener))
                                        : Ref<ImageSelectPage>(ImageSourcePage::create(listener));
        else
            page = drivePage = DriveSelectPage::create(listener, c.target);
        ASSERT_TRUE(page);
        place(page, 0, 0, 300, 200);
        // The image page's Manymove box and speed button are in its bottom bar.
        Ref<ContainerInt> const bar = imagePage ? page->comp()->child(1) : page;
        if (c.manymove)
            clickOn(findIn<TextCheckButton>(bar));
        for (int32_t drive : c.rows) {
            if (drivePage)
                drivePage->selectDrive(drive);
            else if (partitionPage)
                partitionPage->selectPartition(drive, 0);
            else
                imagePage->select(drive, 0);
        }
        if (imagePage) {
            ASSERT_EQ(c.rows.empty() ? -1 : c.rows.back(), imagePage->selectedDrive());
        }
        if (c.listedAtClick < devices.size())
            listDrives(std::vector<Ref<SpeedTestDrive>>(devices.begin(), devices.begin() + c.listedAtClick));
        // The button's click as it raises it (without its picture it has no size to click on).
        Ref<ImageButton> const speedButton = findIn<ImageButton>(bar);
        ASSERT_TRUE(speedButton);
        speedButton->onClick()->fire(Ref<Event>(new ButtonEv(ButtonEv::clicked, Ref<ButtonInt>(speedButton))));
        waitForJob();
        for (uint32_t i = 0; i < devices.size(); ++i)
            EXPECT_EQ(c.read[i], !devices[i]->starts().empty()) << "drive " << i;
        impl(frame->content())->delAt(0);
        if (c.read == std::vector<bool>(devices.size(), false)) {
            EXPECT_EQ((Texts { "<closed>" }), window());
            continue;
        }
        Texts const shown = window();
        ASSERT_FALSE(shown.empty());
        if (c.manymove) {
            std::vector<uint32_t> numbers(c.rows.begin(), c.rows.end());
            EXPECT_EQ(toText(driveNumbersText(numbers.data(), uint32_t(numbers.size()))), shown[0]);
        } else {
            EXPECT_EQ(titleOf(uint32_t(c.rows[0])), shown[0]);
        }
        key(speedTest->dialog()->frame(), WidgetKeys::escape);
    }
}

// The wizard window keeps the speed test its pages' buttons start: the one a
// copy's set-up looks at.
TEST_F(SpeedTestDialogTest, TheWizardsPagesStartTheWizardsTest)
{
    Ref<SpeedTestDrive> device = SpeedTestDrive::create(4096, 1000);
    listDrives({ device });
    Ref<WizardWindow> wizard = WizardWindow::create(Ref<WizardControl>(new NoControl()));
    ASSERT_TRUE(wizard);
    place(wizard, 0, 0, 600, 380);
    wizard->setKinds(SideKind::drive, SideKind::drive, false);
    wizard->showPage(WizardStep::source);
    wizard->selectSource(0);
    Ref<ImageButton> const speedButton = findIn<ImageButton>(wizard->page());
    ASSERT_TRUE(speedButton);
    speedButton->onClick()->fire(Ref<Event>(new ButtonEv(ButtonEv::clicked, Ref<ButtonInt>(speedButton))));
    Ref<SpeedTestDialog> const tests = wizard->speedTest();
    ASSERT_TRUE(tests);
    EXPECT_TRUE(tests->dialog());
    EXPECT_FALSE(speedTest->dialog());
    waitForJob(tests);
    EXPECT_FALSE(device->starts().empty());
    tests->release();
}

TEST(SpeedMeasureTest, ReadsWrapBeforeTheEndAndTheRateCountsTheTicks)
{
    FakeKernel& kernel = FakeKernel::start();
    struct Case {
        char const* name;
        uint32_t blocks;
        uint32_t msPerRead;
        std::vector<uint32_t> starts;
        uint32_t rate;
        bool readError;
    } const cases[] = {
        { "wraps when the next request would reach the end",
          1024,
          1000,
          { 0, 256, 512, 0, 256, 512, 0, 256, 512, 0 },
          128,
          false },
        { "fewer than 512 blocks: block 0 over and over", 511, 2500, { 0, 0, 0, 0 }, 51, false },
        { "the last read crosses the ten seconds and counts", 4096, 3000, { 0, 256, 512, 768 }, 42, false },
        { "short drive: every read short", 100, 5000, { 0, 0 }, 10, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        answerSpeedClock(kernel);
        Ref<SpeedTestDrive> drive = SpeedTestDrive::create(c.blocks, c.msPerRead);
        bool readError = !c.readError;
        EXPECT_EQ(c.rate, measureDrive(drive, &readError));
        EXPECT_EQ(c.readError, readError);
        EXPECT_EQ(c.starts, drive->starts());
        EXPECT_FALSE(drive->attached());
    }
    EXPECT_EQ(0u, SpeedMeasure::rateOf(100, 0));
    // Computed in 64 bits, handed out as the low 32 bits.
    EXPECT_EQ(uint32_t((uint64_t(0xFFFFFFFF) * 1000 * 8) >> 1), SpeedMeasure::rateOf(uint64_t(0xFFFFFFFF) * 8, 1));
    kernel.reset();
}
