#include "app/dialogs/MessageBoxes.h"

#include "app/model/AppResources.h"
#include "app/model/ResourceNames.h"
#include "app/model/TextFormat.h"
#include "app/tests/MessageBoxFixtures.h"
#include "copyengine/CopyTask.h"
#include "disk/CopyObjects.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/TableBuilder.h"
#include "disk/tests/support/VolumeImages.h"
#include "gui/widgets/DialogEv.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string plain(Ref<String> const& text)
{
    std::string out;
    for (uint32_t i = 0; text && i < text->length(); ++i)
        out += text->at(i) == char(0x80) ? '_' : text->at(i);
    return out;
}

// A standard dialog that writes down how it was built: lines as "B:text" in the
// bold font, "text" in the dialog's own; the icon kind (-1 none); the buttons.
class RecordingDialog : public StdDialog {
public:
    RecordingDialog(Ref<String> title, uint32_t flags)
        : title(plain(title))
        , flags(flags)
        , channel(EventNode::create())
    {
    }
    void addText(Ref<String> text, Ref<Font> font, uint32_t) override { addText(text, font); }
    void addText(Ref<String> text, Ref<Font> font) override
    {
        lines.push_back((font && font == appFont(AppFont::bold) ? "B:" : "?:") + plain(text));
    }
    void addText(Ref<String> text) override { lines.push_back(plain(text)); }
    void setIconImage(Ref<Image>) override {}
    void setIcon(uint32_t kind) override { icon = int(kind); }
    void addButton(Ref<String> text) override { buttons.push_back(plain(text)); }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    Ref<Frame> frame() override { return Ref<Frame>(); }
    Ref<EventNode> onDialog() override { return channel; }

    // The user's answer: the id of the button, 0 for a box closed without one.
    void answer(uint32_t id) { channel->fire(Ref<Event>(new DialogEv(Ref<Object>(this), id))); }

    std::string title;
    uint32_t flags;
    int icon = -1;
    Lines lines;
    Lines buttons;
    bool shown = false;
    Ref<EventNode> channel;
};

std::vector<Ref<RecordingDialog>> g_made;

Ref<StdDialog> recordDialog(Ref<Frame>, Ref<String> title, uint32_t flags)
{
    Ref<RecordingDialog> dialog(new RecordingDialog(title, flags));
    g_made.push_back(dialog);
    return dialog;
}

// Catalogue text n reads "T<n>"; the application's fonts are the build's, so that
// bold lines can be told from the others.
class MessageBoxesTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        files.reset(new FakeEmbeddedFiles(FakeKernel::start()));
        for (char const* name : { "kvx_n7.fnt", "kvx_b7.fnt", "kvx_b13.fnt" }) {
            std::string const bytes = builtFont(name);
            ASSERT_FALSE(bytes.empty()) << name;
            files->add(name, bytes);
        }
        files->add(AppFiles::productTexts,
                   "p0\r\np1\r\np2\r\np3\r\n\r\np5\r\n\r\np7\r\np8\r\np9\r\nName\r\n"
                   "Version\r\nLang\r\n\r\np14\r\nBuild\r\nThanks\r\nline 17\r\nline 18\r\n");
        loadResources(Ref<KeepingFactory>(new KeepingFactory()));
        ASSERT_TRUE(appFont(AppFont::bold));
        setNumberedCatalogue();
        MessageBoxes::setDialogMaker(recordDialog);
        controller = Ref<RecordingController>(new RecordingController());
        MessageBoxes::setAnswerControl(controller);
    }
    void TearDown() override
    {
        MessageBoxes::release();
        MessageBoxes::setDialogMaker(nullptr);
        g_made.clear();
        releaseResources();
        DriveList::replace(TList<Ref<Disk>>::create());
        files.reset();
        DiskTest::TearDown();
    }

    Ref<RecordingDialog> last() { return g_made.empty() ? Ref<RecordingDialog>() : g_made.back(); }

    // Drives 0 and 1 of 100 and 60 MiB with partitions, drive 2 of 40 MiB.
    void fixtureDrives()
    {
        auto drive = [](uint32_t mib, char const* name, std::initializer_list<RawEntry> entries) {
            Ref<MemoryBlockDev> memory = MemoryBlockDev::create(mib * 2048);
            memory->setDescription(4, name);
            if (entries.size() > 0)
                putTable(*memory, 0, entries);
            return Disk::create(memory, str("IDE000"));
        };
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, drive(100, "SRC", { rawEntry(0x0C, 2048, 40 * 2048), rawEntry(0x07, 42 * 2048, 50 * 2048) }));
        list->ins(1, drive(60, "DST", { rawEntry(0x0C, 2048, 30 * 2048), rawEntry(0x83, 31 * 2048, 20 * 2048) }));
        list->ins(2, drive(40, "SMALL", {}));
        DriveList::replace(list);
    }

    std::unique_ptr<FakeEmbeddedFiles> files;
    Ref<RecordingController> controller;
};

// A copy of these kinds with no targets.
Ref<CopyRecord> copyOf(uint32_t sourceKind, uint32_t targetKind)
{
    Ref<CopyRecord> copy(new CopyRecord());
    copy->sourceKind = sourceKind;
    copy->targetKind = targetKind;
    return copy;
}

// A drive's image onto host volume C:, the only drive listed (on the host).
Ref<CopyRecord> onVolumeC()
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2048);
    memory->setDescription(7, "first\nlogical\nthird\n\n2\nsixth\nNTFS\nL\n1\n1\n3");
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    list->ins(0, Disk::create(memory, str("W32_VOL_BD2")));
    DriveList::replace(list);
    Ref<CopyRecord> copy = copyOf(1, 3);
    copy->targets->ins(0, CopyRecord::Target { 0, CopyRecord::noIndex, list->get(0) });
    return copy;
}

struct BoxCase {
    char const* name;
    std::function<void(Ref<CopyControl>)> open;
    char const* title;
    int icon;
    Lines lines;
    Lines buttons;
};

}

// Which box each operation shows: title, icon, flags, lines in order (bold marked),
// buttons; every box is shown and returns at once.
TEST_F(MessageBoxesTest, EachOperationShowsItsBox)
{
    Ref<Frame> const none;
    uint8_t const signature[] = { 0x05, 0x12, 0x00, 0x37 };
    std::vector<BoxCase> const cases = {
        { "startup",
          [&](Ref<CopyControl>) { MessageBoxes::startupNotice(none); },
          "T182",
          1,
          { "B:T183", "T184", "T185", "T186", "T187", "T188", "", "T189", "T190", "T191" },
          { "T192" } },
        { "range",
          [&](Ref<CopyControl>) { MessageBoxes::blockRangeInvalid(none); },
          "T212",
          1,
          { "B:T213", "T214", "T215", "T216" },
          { "T217" } },
        { "source drive",
          [&](Ref<CopyControl>) { MessageBoxes::sourceDriveMissing(none); },
          "T218",
          1,
          { "B:T219" },
          { "T220" } },
        { "target drive",
          [&](Ref<CopyControl>) { MessageBoxes::targetDriveMissing(none); },
          "T221",
          1,
          { "B:T222" },
          { "T223" } },
        { "source partition",
          [&](Ref<CopyControl>) { MessageBoxes::sourcePartitionMissing(none); },
          "T224",
          1,
          { "B:T225" },
          { "T226" } },
        { "target partition",
          [&](Ref<CopyControl>) { MessageBoxes::targetPartitionMissing(none); },
          "T227",
          1,
          { "B:T228" },
          { "T229" } },
        { "same device",
          [&](Ref<CopyControl>) { MessageBoxes::sameDeviceChosen(none); },
          "T321",
          0,
          { "T322", "T323" },
          { "T324" } },
        { "cancel one",
          [&](Ref<CopyControl> c) { MessageBoxes::askCancelCopy(none, c, false); },
          "T107",
          0,
          { "T108", "T109" },
          { "T111", "T112" } },
        { "cancel several",
          [&](Ref<CopyControl> c) { MessageBoxes::askCancelCopy(none, c, true); },
          "T107",
          0,
          { "T108", "T110" },
          { "T111", "T112" } },
        { "cancel finishing",
          [&](Ref<CopyControl> c) { MessageBoxes::askCancelFinishing(none, c); },
          "T113",
          0,
          { "T114", "T115", "T116" },
          { "T117", "T118" } },
        { "quit",
          [&](Ref<CopyControl> c) { MessageBoxes::askQuit(none, c); },
          "T119",
          0,
          { "T120" },
          { "T121", "T122" } },
        { "remove media",
          [&](Ref<CopyControl> c) { MessageBoxes::askRemoveMediaDirect(none, c); },
          "T256",
          0,
          { "T257", "T258", "T259", "T260", "", "T261" },
          { "T262", "T263" } },
        { "tables",
          [&](Ref<CopyControl> c) { MessageBoxes::askPartitionTableAdjustment(none, c); },
          "T264",
          0,
          { "T265", "T266", "T267" },
          { "T268", "T269", "T270" } },
        { "tables after an incomplete copy",
          [&](Ref<CopyControl> c) { MessageBoxes::askPartitionTableAdjustment(none, c, false); },
          "T264",
          0,
          { "T135", "T266", "T267" },
          { "T268", "T269", "T270" } },
        { "source lock C",
          [&](Ref<CopyControl>) { MessageBoxes::sourceLockFailed(none, str("C"), false); },
          "T305",
          0,
          { "B:T306C: T308", "T314", "T315", "T316" },
          { "T318", "T319", "T320" } },
        { "source lock CD note",
          [&](Ref<CopyControl>) { MessageBoxes::sourceLockFailed(none, str("CD"), true); },
          "T305",
          0,
          { "B:T310C: D: T312", "T314", "T315", "T317" },
          { "T318", "T319", "T320" } },
        { "target lock C",
          [&](Ref<CopyControl>) { MessageBoxes::targetLockFailed(none, str("C")); },
          "T305",
          0,
          { "B:T306C: T309", "T314", "T315" },
          { "T318", "T320" } },
        { "target lock CDE",
          [&](Ref<CopyControl>) { MessageBoxes::targetLockFailed(none, str("CDE")); },
          "T305",
          0,
          { "B:T310C: D: E: T313", "T314", "T315" },
          { "T318", "T320" } },
        { "resize 1",
          [&](Ref<CopyControl>) { MessageBoxes::askResize(none, 1, Ref<String>()); },
          "T325",
          1,
          { "B:T326", "B:T327", "T333", "", "T334" },
          { "T335", "T336", "T337" } },
        { "resize 2",
          [&](Ref<CopyControl>) { MessageBoxes::askResize(none, 2, str("#2 NTFS")); },
          "T325",
          1,
          { "B:T328", "B:Partition: #2 NTFS", "B:T329", "T330", "T333", "", "T334" },
          { "T335", "T336", "T337" } },
        { "resize 3",
          [&](Ref<CopyControl>) { MessageBoxes::askResize(none, 3, Ref<String>()); },
          "T325",
          1,
          { "B:T331", "B:T332", "T333", "", "T334" },
          { "T335", "T336", "T337" } },
        { "resize other",
          [&](Ref<CopyControl>) { MessageBoxes::askResize(none, 7, str("x")); },
          "T325",
          1,
          { "T333", "", "T334" },
          { "T335", "T336", "T337" } },
        { "wipe cancelled",
          [&](Ref<CopyControl>) { MessageBoxes::askWipeIncompleteTarget(none, true); },
          "T344",
          1,
          { "B:T345", "", "T347", "T348", "T349", "", "T350", "T351" },
          { "T352", "T353" } },
        { "wipe failed",
          [&](Ref<CopyControl>) { MessageBoxes::askWipeIncompleteTarget(none, false); },
          "T344",
          1,
          { "B:T346", "", "T347", "T348", "T349", "", "T350", "T351" },
          { "T352", "T353" } },
        { "wipe of two of several targets",
          [&](Ref<CopyControl>) {
              Ref<TList<Ref<String>>> names = TList<Ref<String>>::create();
              names->ins(0, str("#1 disk"));
              names->ins(1, str("#3 disk"));
              MessageBoxes::askWipeIncompleteTarget(none, false, names);
          },
          "T344",
          1,
          { "B:T346", "", "T347", "T348", "T349", "", "B:T476", "#1 disk", "#3 disk", "", "T350", "T351" },
          { "T352", "T353" } },
        { "signature",
          [&](Ref<CopyControl>) { MessageBoxes::diskSignatureChanged(none, signature); },
          "T363",
          1,
          { "B:T364", "T365", "", "T366", "B:05 12 00 37 " },
          { "T367" } },
        { "format missing",
          [&](Ref<CopyControl>) { MessageBoxes::formatTargetMissing(none); },
          "T426",
          1,
          { "B:T427" },
          { "T428" } },
        { "image no volume",
          [&](Ref<CopyControl>) { MessageBoxes::imageTargetRejected(none, 1); },
          "T429",
          0,
          { "T430" },
          { "T435" } },
        { "image no room",
          [&](Ref<CopyControl>) { MessageBoxes::imageTargetRejected(none, 0x1001); },
          "T429",
          0,
          { "T430", "T431" },
          { "T435" } },
        { "image no room fatal",
          [&](Ref<CopyControl>) { MessageBoxes::imageTargetRejected(none, 0x80001001); },
          "T429",
          0,
          { "T430", "T431" },
          { "T435" } },
        { "image exists",
          [&](Ref<CopyControl>) { MessageBoxes::imageTargetRejected(none, 0x1002); },
          "T429",
          0,
          { "T430", "T432" },
          { "T435" } },
        { "image cannot hold",
          [&](Ref<CopyControl>) { MessageBoxes::imageTargetRejected(none, 0x80001004); },
          "T429",
          0,
          { "T430", "T434" },
          { "T435" } },
        { "image unknown",
          [&](Ref<CopyControl>) { MessageBoxes::imageTargetRejected(none, 0x80001005); },
          "T429",
          0,
          { "T430" },
          { "T435" } },
        { "failed recoverable",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x1000, copyOf(1, 1)); },
          "T436",
          0,
          { "T439", "T440" },
          { "T444", "T445" } },
        { "failed fatal",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80001000, copyOf(1, 1)); },
          "T436",
          0,
          { "T439" },
          { "T446" } },
        { "failed image target",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80001002, copyOf(3, 3)); },
          "T436",
          0,
          { "T437", "T441" },
          { "T446" } },
        { "failed image source",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x1004, copyOf(3, 1)); },
          "T436",
          0,
          { "T438", "T443" },
          { "T444", "T445" } },
        { "restore refused",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80001006, copyOf(3, 1)); },
          "T436",
          0,
          { "T438", "T477", "T478" },
          { "T446" } },
        { "restore too large for a target",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80001008, copyOf(3, 1)); },
          "T436",
          0,
          { "T438", "T519", "T478" },
          { "T446" } },
        { "copy too large for a target",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80001008, copyOf(1, 1)); },
          "T436",
          0,
          { "T540", "T541" },
          { "T446" } },
        { "restore damaged part-way",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80001005, copyOf(3, 1)); },
          "T436",
          0,
          { "T438", "T442", "T479" },
          { "T446" } },
        { "images folder not made",
          [&](Ref<CopyControl>) {
              setHosted(true);
              MessageBoxes::copyFailed(none, 0x80001007, onVolumeC());
              setHosted(false);
          },
          "T436",
          0,
          { "T437", "T517 Volume C:." },
          { "T446" } },
        { "failed other",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80000007, copyOf(1, 2)); },
          "T436",
          0,
          {},
          { "T446" } },
    };
    for (BoxCase const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t const before = g_made.size();
        c.open(controller);
        ASSERT_EQ(g_made.size(), before + 1);
        Ref<RecordingDialog> const box = last();
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->icon, c.icon);
        EXPECT_EQ(box->flags, 5u);
        EXPECT_EQ(box->lines, c.lines);
        EXPECT_EQ(box->buttons, c.buttons);
        EXPECT_TRUE(box->shown);
        EXPECT_EQ(box->channel->count(), 1u);
    }
    EXPECT_TRUE(controller->calls.empty());
}

// The answer table: which controller call each answer makes; every answered box is
// closed, and answers outside a message's list, 0 included, start nothing before a copy.
TEST_F(MessageBoxesTest, AnswersCallTheController)
{
    Ref<Frame> const none;
    uint32_t const drives[] = { 0 };
    uint32_t const partitions[] = { 0 };
    struct AnswerCase {
        char const* name;
        std::function<void(Ref<CopyControl>)> open;
        std::vector<std::pair<uint32_t, char const*>> answers; // "" no call
    } const cases[] = {
        { "summary",
          [&](Ref<CopyControl> c) { MessageBoxes::copySummary(none, c, Ref<CopySetup>()); },
          { { 2, "setupCopy 1110" }, { 1, "" }, { 0, "" } } },
        { "cancel",
          [&](Ref<CopyControl> c) { MessageBoxes::askCancelCopy(none, c, false); },
          { { 2, "stopCopy" }, { 1, "resume" }, { 0, "resume" } } },
        { "cancel finishing",
          [&](Ref<CopyControl> c) { MessageBoxes::askCancelFinishing(none, c); },
          { { 2, "stopCopyFromQuestion" }, { 1, "resumeFromQuestion" }, { 0, "resumeFromQuestion" } } },
        { "quit",
          [&](Ref<CopyControl> c) { MessageBoxes::askQuit(none, c); },
          { { 1, "finishProgram" }, { 2, "" }, { 0, "" } } },
        { "report",
          [&](Ref<CopyControl> c) { MessageBoxes::copyReport(none, c, Ref<CopyReport>(new CopyReport())); },
          { { 1, "resetSetup" }, { 2, "finishProgram" }, { 0, "" } } },
        { "remove media",
          [&](Ref<CopyControl> c) { MessageBoxes::askRemoveMediaDirect(none, c); },
          { { 1, "removeMediaDirect" }, { 2, "afterCopy" }, { 0, "afterCopy" } } },
        { "tables",
          [&](Ref<CopyControl> c) { MessageBoxes::askPartitionTableAdjustment(none, c); },
          { { 1, "adjustPartitionTables 00" },
            { 2, "adjustPartitionTables 10" },
            { 3, "adjustPartitionTables 01" },
            { 0, "adjustPartitionTables 01" } } },
        { "source lock",
          [&](Ref<CopyControl>) { MessageBoxes::sourceLockFailed(none, str("C"), false); },
          { { 1, "setupCopy 1110" }, { 2, "setupCopy 0110" }, { 3, "setupCancelled" }, { 0, "setupCancelled" } } },
        { "target lock",
          [&](Ref<CopyControl>) { MessageBoxes::targetLockFailed(none, str("C")); },
          { { 1, "setupCopy 0110" }, { 2, "setupCancelled" }, { 0, "setupCancelled" } } },
        { "resize",
          [&](Ref<CopyControl>) { MessageBoxes::askResize(none, 1, Ref<String>()); },
          { { 1, "setupCopy 0001" }, { 2, "setupCopy 0000" }, { 3, "setupCancelled" }, { 0, "setupCancelled" } } },
        { "wipe",
          [&](Ref<CopyControl>) { MessageBoxes::askWipeIncompleteTarget(none, true); },
          { { 1, "wipeDisk 1" }, { 2, "wipeDisk 0" }, { 0, "wipeDisk 0" } } },
        { "signature",
          [&](Ref<CopyControl>) { MessageBoxes::diskSignatureChanged(none, nullptr); },
          { { 1, "showFinalReport" }, { 0, "showFinalReport" } } },
        { "recoverable",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x1000, copyOf(1, 1)); },
          { { 1, "continueAfterError 1" }, { 2, "continueAfterError 0" }, { 0, "continueAfterError 0" } } },
        { "fatal",
          [&](Ref<CopyControl>) { MessageBoxes::copyFailed(none, 0x80001000, copyOf(1, 1)); },
          { { 1, "finishCopy" }, { 0, "finishCopy" } } },
        { "format",
          [&](Ref<CopyControl>) { MessageBoxes::askFormatForImages(none, drives, partitions, 1); },
          { { 1, "formatMedia" }, { 2, "" }, { 0, "" } } },
        { "notice", [&](Ref<CopyControl>) { MessageBoxes::sourceDriveMissing(none); }, { { 1, "" }, { 0, "" } } },
    };
    for (AnswerCase const& c : cases) {
        for (auto const& answer : c.answers) {
            SCOPED_TRACE(std::string(c.name) + " answer " + std::to_string(answer.first));
            controller->calls.clear();
            c.open(controller);
            Ref<RecordingDialog> const box = last();
            ASSERT_TRUE(box->shown);
            box->answer(answer.first);
            EXPECT_EQ(controller->calls, std::string(answer.second).empty() ? Lines() : Lines { answer.second });
            EXPECT_FALSE(box->shown);
        }
    }
}

// The product information box runs the logo animation while it is open.
TEST_F(MessageBoxesTest, ProductInformationRunsTheLogoWhileOpen)
{
    controller->calls.clear();
    MessageBoxes::productInfo(Ref<Frame>());
    Ref<RecordingDialog> const box = last();
    EXPECT_EQ(box->title, "T157");
    EXPECT_EQ(box->icon, 1);
    // 10 bold, 11, 12, 13 and 15 when there; 4 to 9 after an empty line when any is
    // filled (4 bold, empty ones left out); then 16 bold and 17 on to the end.
    EXPECT_EQ(box->lines,
              (Lines { "B:Name", "Version", "Lang", "Build", "", "p5", "p7", "p8", "p9", "", "B:Thanks", "line 17",
                       "line 18" }));
    EXPECT_EQ(box->buttons, Lines { "T158" });
    EXPECT_EQ(controller->calls, Lines { "setLogoAnimation 1" });
    box->answer(1);
    EXPECT_EQ(controller->calls, (Lines { "setLogoAnimation 1", "setLogoAnimation 0" }));
}

// A box replaced by a newer one of the same message is no longer answered: its
// answer only closes it. Other messages' boxes stay answerable.
TEST_F(MessageBoxesTest, OnlyTheNewestBoxOfAMessageIsAnswered)
{
    MessageBoxes::askQuit(Ref<Frame>(), controller);
    Ref<RecordingDialog> const older = last();
    MessageBoxes::askCancelCopy(Ref<Frame>(), controller, false);
    Ref<RecordingDialog> const cancel = last();
    MessageBoxes::askQuit(Ref<Frame>(), controller);
    Ref<RecordingDialog> const newer = last();
    older->answer(1);
    EXPECT_TRUE(controller->calls.empty());
    EXPECT_FALSE(older->shown);
    EXPECT_TRUE(newer->shown);
    cancel->answer(2);
    newer->answer(1);
    EXPECT_EQ(controller->calls, (Lines { "stopCopy", "finishProgram" }));
    // The old box is forgotten once answered: a second answer does nothing.
    older->answer(1);
    EXPECT_EQ(controller->calls.size(), 2u);
}

// The copy summary names source and targets with their sizes and ranges and warns
// when the targets are smaller than the source (fixture drives of 100 and 60 MiB).
TEST_F(MessageBoxesTest, CopySummaryNamesTheCopyAndWarnsOfSmallerTargets)
{
    fixtureDrives();
    uint32_t const oneDrive[] = { 1 };
    uint32_t const whole[] = { CopySetup::wholeDrive };
    uint32_t const freeEntry[] = { 2 };
    uint32_t const nineDrives[] = { 1, 0, 1, 0, 1, 0, 1, 0, 1 };
    uint32_t const ninePartitions[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    auto setup = [&](uint32_t kind, uint32_t source, uint32_t target) {
        Ref<CopySetup> made(new CopySetup());
        made->sourceKind = made->targetKind = kind;
        made->sourceDrive = source;
        made->targetDrive = target;
        made->targetDrives = oneDrive;
        made->targetPartitions = whole;
        return made;
    };
    struct SummaryCase {
        char const* name;
        Ref<CopySetup> setup;
        Lines lines;
    };
    std::vector<SummaryCase> cases;
    // The source's second partition ends past the target's end: the copy will cut it.
    cases.push_back({ "drive to a smaller drive",
                      setup(1, 0, 1),
                      { "B:T23", "T58: #1 SRC (100 MB)", "", "B:T24", "T58: #2 DST (60 MB)", "", "B:T98", "T101",
                        "T10340T104", "T516#2", "B:T100" } });
    {
        Ref<CopySetup> larger = setup(1, 1, 0);
        larger->targetDrives = nullptr;
        cases.push_back(
            { "drive to a larger drive",
              larger,
              { "B:T23", "T58: #2 DST (60 MB)", "", "B:T24", "T58: #1 SRC (100 MB)", "", "B:T98", "B:T100" } });
    }
    {
        // A range of 1985 blocks of the source onto the free space of as many blocks
        // before the first partition: no warning.
        Ref<CopySetup> ranged = setup(2, 0, 1);
        ranged->sourcePartition = 1;
        ranged->targetPartition = 2;
        ranged->targetPartitions = freeEntry;
        ranged->sourceRange = true;
        ranged->sourceFirst = 100;
        ranged->sourceLast = 2084;
        cases.push_back(
            { "partition range",
              ranged,
              { "B:T23", "T58: #1 SRC (100 MB)", "T56: #2 !HPFS/NTFS T90 (50 MB)", "T30: 100 T31 2084 (1 MB)", "",
                "B:T24", "T58: #2 DST (60 MB)", "T56: #3 T86 (1 MB)", "", "B:T98", "B:T100" } });
    }
    {
        // Nine partitions on two drives: the list splits 5 + 4, the second line
        // indented under the first entry.
        Ref<CopySetup> many = setup(2, 0, 1);
        many->sourcePartition = 1;
        many->targetPartition = 0;
        many->targetCount = 9;
        many->targetDrives = nineDrives;
        many->targetPartitions = ninePartitions;
        Ref<Font> const normal = appFont(AppFont::normal);
        std::string const indent(normal->width(str("T57: ")), '_');
        cases.push_back({ "nine partitions",
                          many,
                          { "B:T23", "T58: #1 SRC (100 MB)", "T56: #2 !HPFS/NTFS T90 (50 MB)", "", "B:T24",
                            "T57: #1:2, #1:4, #1:6, #1:8, #2:1", indent + "#2:3, #2:5, #2:7, #2:9", "", "B:T99", "T102",
                            "T10350T104", "B:T100" } });
        Ref<CopySetup> eight = setup(2, 0, 1);
        eight->sourcePartition = 1;
        eight->targetPartition = 0;
        eight->targetCount = 8;
        eight->targetDrives = nineDrives;
        eight->targetPartitions = ninePartitions;
        cases.push_back(
            { "eight partitions",
              eight,
              { "B:T23", "T58: #1 SRC (100 MB)", "T56: #2 !HPFS/NTFS T90 (50 MB)", "", "B:T24",
                "T57: #1:2, #1:4, #1:6, #1:8, #2:1, #2:3, #2:5, #2:7", "", "B:T99", "T102", "T10350T104", "B:T100" } });
    }
    {
        Ref<CopySetup> image = setup(3, 0, 1);
        image->sourceKind = 1;
        image->targetPartition = 0;
        image->targetImageName = str("backup");
        cases.push_back({ "image target",
                          image,
                          { "B:T23", "T58: #1 SRC (100 MB)", "", "B:T24", "T58: #2 DST (60 MB)",
                            "T56: #1 !FAT32 LBA T90 (30 MB)", "Image: backup", "" } });
    }
    for (SummaryCase const& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBoxes::copySummary(Ref<Frame>(), controller, c.setup);
        EXPECT_EQ(last()->title, "T97");
        EXPECT_EQ(last()->icon, 0);
        EXPECT_EQ(last()->lines, c.lines);
        EXPECT_EQ(last()->buttons, (Lines { "T105", "T106" }));
    }
}

// An image as the image list shows it: its source's size and where its last
// file system ends.
class SizedImage : public ImageDescriptor {
public:
    SizedImage(uint64_t sourceBlocks, uint64_t fileSystemEnd)
        : m_sourceBlocks(sourceBlocks)
        , m_fileSystemEnd(fileSystemEnd)
    {
    }
    Ref<String> getName() override { return str("backup"); }
    uint64_t getDataSize() override { return 0; }
    uint32_t getKind() override { return ImageKind::Volume; }
    uint32_t isCompressed() override { return 0; }
    uint32_t* getDate(uint32_t* out) override { return out; }
    uint64_t getSourceSize() override { return m_sourceBlocks; }
    bool isUnfinished() override { return false; }
    bool getSizeLimits(uint64_t*, uint64_t*, uint64_t*) override { return false; }
    bool isPlainImage() override { return false; }
    bool hasAllBlocks() override { return true; }
    uint64_t getUnreadableBlocks() override { return 0; }
    bool getUnreadableRange(uint32_t, uint64_t*, uint64_t*) override { return false; }
    bool isCheckable() override { return true; }
    uint64_t getFileSystemEnd() override { return m_fileSystemEnd; }

private:
    uint64_t m_sourceBlocks;
    uint64_t m_fileSystemEnd;
};

// The summary's last part, after its last empty line: what the copy will do.
Lines summaryEnd(Lines const& lines)
{
    auto const empty = std::find(lines.rbegin(), lines.rend(), "");
    return Lines(empty.base(), lines.end());
}

// A copy that checks its file systems (a used-area copy, a restore) refuses a
// target too small for one before its first write: its summary says that nothing
// will be copied, and promises no overwriting and no cut. The source's second
// partition holds a 50 MiB FAT16 from 42 MiB on; the target drive has 60 MiB.
TEST_F(MessageBoxesTest, CopySummarySaysWhenTheCopyWillRefuseTheTarget)
{
    fixtureDrives();
    TestKit::ScratchDir const dir("summary-refusal");
    ASSERT_TRUE(putFat16BootSector(dir, DriveList::disk(0), 42 * 2048, 50 * 2048));

    uint32_t const oneDrive[] = { 1 };
    uint32_t const whole[] = { CopySetup::wholeDrive };
    uint32_t const firstPartition[] = { 0 };
    auto setup = [&](uint32_t sourceKind, uint32_t targetKind, bool checked) {
        Ref<CopySetup> made(new CopySetup());
        made->sourceKind = sourceKind;
        made->targetKind = targetKind;
        made->sourceDrive = 0;
        made->targetDrive = 1;
        made->targetDrives = oneDrive;
        made->targetPartitions = targetKind == SideKind::drive ? whole : firstPartition;
        made->targetPartition = targetKind == SideKind::drive ? CopySetup::wholeDrive : 0;
        made->fileSystemsChecked = checked;
        return made;
    };
    auto restore = [&](uint64_t fileSystemEnd) {
        Ref<CopySetup> made = setup(SideKind::image, SideKind::partition, true);
        made->sourceImageName = str("backup");
        made->sourceImage = Ref<ImageDescriptor>(new SizedImage(40 * 2048, fileSystemEnd));
        return made;
    };
    struct Case {
        char const* name;
        Ref<CopySetup> setup;
        Lines end;
    };
    Lines const cut = { "B:T98", "T101", "T10340T104", "T516#2", "B:T100" };
    for (Case const& c : {
             Case { "used-area copy", setup(SideKind::drive, SideKind::drive, true), { "B:T101", "T540", "T549" } },
             Case { "sector copy", setup(SideKind::drive, SideKind::drive, false), cut },
             // The image's file system of 40 MiB into a partition of 30 MiB.
             Case { "restore of a file system too large", restore(40 * 2048), { "B:T101", "T519", "T549" } },
             // A file system of 20 MiB fits; the image's last 10 MiB do not.
             Case { "restore of a file system that fits",
                    restore(20 * 2048),
                    { "B:T98", "T101", "T10310T104", "B:T100" } },
         }) {
        SCOPED_TRACE(c.name);
        MessageBoxes::copySummary(Ref<Frame>(), controller, c.setup);
        EXPECT_EQ(summaryEnd(last()->lines), c.end);
        EXPECT_EQ(last()->buttons, (Lines { "T105", "T106" }));
    }
}

// The copy report: outcome lines by the copy's end, its verification and the
// partition tables (a failure the helper reported shows as such), then the table.
TEST_F(MessageBoxesTest, CopyReportStatesTheOutcome)
{
    fixtureDrives();
    uint32_t const oneDrive[] = { 1 };
    uint32_t const whole[] = { CopySetup::wholeDrive };
    auto report = [&]() {
        Ref<CopyReport> made(new CopyReport());
        made->copyDone = true;
        made->targetCount = 1;
        made->targetIndexes = oneDrive;
        made->targetPartitions = whole;
        made->blocks = 123456;
        made->targetsTouched = true;
        made->sourceDriveText = str("#1 SRC");
        made->elapsedSeconds = 75;
        made->adjustmentSkipped = false;
        made->adjustmentDialog = false;
        return made;
    };
    struct Head {
        char const* name;
        Ref<CopyReport> report;
        Lines first; // the lines before the table
        Lines absent = {}; // lines found nowhere in the box
    };
    std::vector<Head> heads;
    heads.push_back({ "done", report(), { "B:T124", "B:T145", "B:T149", "" } });
    {
        // Verified only when the pass ran to its end and found the target equal;
        // otherwise the box says what it found.
        Ref<CopyReport> r = report();
        r->verifyRequested = true;
        r->verified = true;
        heads.push_back({ "verified equal", r, { "B:T124", "B:T137", "B:T149", "" } });
        Ref<CopyReport> differ = report();
        differ->verifyRequested = true;
        differ->verified = true;
        differ->verifyErrors = 5;
        heads.push_back(
            { "verify found differences", differ, { "B:T131", "B:T5535T554", "B:T149", "" }, { "B:T137" } });
        Ref<CopyReport> unread = report();
        unread->verifyRequested = true;
        unread->verified = true;
        unread->verifyReadErrors = 2;
        heads.push_back({ "verify could not read back", unread, { "B:T131", "B:T5532T555", "B:T149", "" } });
        Ref<CopyReport> both = report();
        both->verifyRequested = true;
        both->verified = true;
        both->multiTarget = true;
        both->targetCount = 2;
        static uint32_t const twoTargets[] = { 1, 2 };
        static uint32_t const twoWholes[] = { CopySetup::wholeDrive, CopySetup::wholeDrive };
        both->targetIndexes = twoTargets;
        both->targetPartitions = twoWholes;
        both->verifyErrors = 1234;
        both->verifyReadErrors = 2;
        heads.push_back({ "several, verify found both",
                          both,
                          { "B:T133", "B:T5531T0234T554", "B:T5532T555", "B:T150", "" },
                          { "B:T139" } });
    }
    {
        // A copy that wrote no block (a refused one) left the target as it was: no
        // table or signature lines.
        Ref<CopyReport> r = report();
        r->copyDone = false;
        r->blocks = 0;
        r->targetsTouched = false;
        r->endCode = CopyError::FileSystemTooLarge;
        r->adjustmentSkipped = true;
        heads.push_back({ "copy refused", r, { "B:T541", "B:T145", "" }, { "B:T135", "B:T153", "B:T342" } });
        // Stopped before a write was counted done, but after it went out: the
        // target changed, and the box speaks of an incomplete copy.
        Ref<CopyReport> firstChunk = report();
        firstChunk->copyDone = false;
        firstChunk->blocks = 0;
        firstChunk->adjustmentSkipped = true;
        heads.push_back(
            { "stopped in its first chunk", firstChunk, { "B:T135", "B:T145", "B:T153", "" }, { "B:T541" } });
        // Stopped and wiped, with or without blocks written: the wipe is said.
        for (uint32_t written : { 0u, 500u }) {
            Ref<CopyReport> wiped = report();
            wiped->copyDone = false;
            wiped->blocks = written;
            wiped->targetsTouched = written != 0;
            wiped->adjustmentSkipped = true;
            wiped->wipedTargets = TList<Ref<String>>::create();
            wiped->wipedTargets->ins(0, str("#2 DST"));
            heads.push_back({ written ? "stopped and wiped" : "stopped at once and wiped",
                              wiped,
                              { "B:T135", "B:T145", "B:T530", "#2 DST", "" },
                              { "B:T541", "B:T342" } });
        }
    }
    {
        Ref<CopyReport> r = report();
        r->copyDone = false;
        r->verifyRequested = true;
        r->adjustmentSkipped = true;
        heads.push_back({ "stopped", r, { "B:T135", "B:T145", "B:T153", "" } });
    }
    for (uint32_t written : { 0u, 500u }) {
        Ref<CopyReport> r = report();
        r->copyDone = false;
        r->verifyRequested = true;
        r->adjustmentSkipped = true;
        r->sourceKind = 3;
        r->blocks = written;
        r->targetsTouched = written != 0;
        // Refused, it copied nothing and left every table as it was.
        heads.push_back(
            { written ? "restore written part-way" : "restore refused", r,
              written ? Lines { "B:T135", "B:T479", "B:T145", "B:T153", "" } : Lines { "B:T478", "B:T145", "" } });
    }
    {
        Ref<CopyReport> r = report();
        r->writeErrors = 1;
        r->verifyRequested = true;
        r->adjustmentDialog = true;
        heads.push_back({ "errors", r, { "B:T131", "B:T141", "B:T151", "" } });
    }
    {
        Ref<CopyReport> r = report();
        static uint32_t const threeDrives[] = { 1, 2, 1 };
        r->multiTarget = true;
        r->targetCount = 3;
        r->targetIndexes = threeDrives;
        r->targetPartitions = nullptr;
        r->verified = true;
        heads.push_back({ "several", r, { "B:T1273T128", "B:T139", "B:T150", "" } });
    }
    {
        Ref<CopyReport> r = report();
        r->targetKind = 3;
        r->verified = true;
        heads.push_back({ "image", r, { "B:T125", "B:T138", "" } });
        // The verify pass ran to its end over the image of a file system larger
        // than its source: the source's fault is said, not an unfinished pass.
        Ref<CopyReport> inconsistent = report();
        inconsistent->targetKind = 3;
        inconsistent->verifyRequested = true;
        inconsistent->sourceInconsistent = true;
        heads.push_back({ "image of an inconsistent source", inconsistent, { "B:T132", "B:T552", "" }, { "B:T142" } });
        Ref<CopyReport> unverified = report();
        unverified->targetKind = 3;
        unverified->sourceInconsistent = true;
        heads.push_back(
            { "unverified image of an inconsistent source", unverified, { "B:T132", "B:T552", "B:T146", "" } });
    }
    {
        // Why the last partition did not grow, a damaged record among the reasons.
        Ref<CopyReport> damaged = report();
        damaged->growthDeclined = GrowthDeclined::fileSystemDamaged;
        heads.push_back({ "a damaged record", damaged, { "B:T124", "T542T556", "B:T145", "B:T149", "" } });
        Ref<CopyReport> notGrown = report();
        notGrown->growthDeclined = GrowthDeclined::fileSystemNotGrown;
        heads.push_back(
            { "a file system that does not grow", notGrown, { "B:T124", "T542T551", "B:T145", "B:T149", "" } });
    }
    {
        Ref<CopyReport> r = report();
        r->adjustmentRequested.adjustPartitionType = true;
        r->adjustmentRequested.changeTargetVolumeID = true;
        r->adjustmentRequested.patchLBA = true;
        r->adjustmentResult.adjustPartitionType = true;
        heads.push_back({ "adjustment failed", r, { "B:T124", "B:T145", "B:T470", "" } });
        Ref<CopyReport> all = report();
        all->adjustmentRequested.adjustBSCHS = true;
        all->adjustmentResult.adjustBSCHS = true;
        heads.push_back({ "adjustment done", all, { "B:T124", "B:T145", "B:T149", "" } });
    }
    {
        // A target too small: the partitions cut, the blocks missing, the entries fitted.
        Ref<CopyReport> r = report();
        r->cutShort = true;
        r->cutPartitions = str("#2, #3");
        r->blocksNotCopied = 45536;
        r->entriesCut = 1;
        r->entriesRemoved = 2;
        heads.push_back(
            { "cut short", r, { "B:T510", "T511#2, #3", "45T0536T512", "B:T145", "B:T149", "T5131T5142T515", "" } });
        Ref<CopyReport> fat32 = report();
        fat32->grownIntoFat32 = true;
        heads.push_back({ "a FAT16 grown into FAT32", fat32, { "B:T124", "B:T145", "B:T149", "T548", "" } });
        Ref<CopyReport> tail = report();
        tail->blocksNotCopied = 2048;
        heads.push_back({ "only empty blocks past the end", tail, { "B:T124", "B:T145", "B:T149", "" } });
    }
    for (Head const& c : heads) {
        SCOPED_TRACE(c.name);
        MessageBoxes::copyReport(Ref<Frame>(), controller, c.report);
        Ref<RecordingDialog> const box = last();
        EXPECT_EQ(box->title, "T123");
        EXPECT_EQ(box->icon, -1);
        EXPECT_EQ(box->flags, 1u);
        EXPECT_EQ(box->buttons, (Lines { "T155", "T156" }));
        ASSERT_GE(box->lines.size(), c.first.size());
        EXPECT_EQ(Lines(box->lines.begin(), box->lines.begin() + long(c.first.size())), c.first);
        for (std::string const& line : c.absent)
            EXPECT_TRUE(std::find(box->lines.begin(), box->lines.end(), line) == box->lines.end()) << line;
    }

    // The table of a drive copy: rows without a value and the verify errors of an
    // unverified copy are left out; numbers stand right-aligned.
    Ref<CopyReport> r = report();
    r->verifyErrors = 4;
    MessageBoxes::copyReport(Ref<Frame>(), controller, r);
    Lines table(last()->lines.begin() + 4, last()->lines.end());
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(table[0], "B:T23");
    EXPECT_EQ(table[1], "T58:#1 SRC");
    EXPECT_EQ(table[2], "");
    EXPECT_EQ(table[3], "B:T24");
    EXPECT_EQ(table[4], "T58:#2 DST (60 MB)");
    EXPECT_EQ(table[5], "");
    Ref<Font> const normal = appFont(AppFont::normal);
    uint32_t const right = normal->width(str("T20:")) + normal->width(str("#2 DST (60 MB)")) + 16;
    for (size_t i = 6; i < 9; ++i) {
        std::string const line = table[i];
        std::string shown = line;
        for (char& c : shown)
            if (c == '_')
                c = char(0x80);
        EXPECT_EQ(normal->width(str(shown.c_str())), right) << line;
    }
    EXPECT_EQ(table[6].substr(0, 4) + table[6].substr(table[6].find_last_of('_') + 1), "T20:123T0456");
    EXPECT_EQ(table[8].substr(0, 4) + table[8].substr(table[8].find_last_of('_') + 1), "T15:0");
    EXPECT_EQ(table[9].substr(0, 4) + table[9].substr(table[9].find_last_of('_') + 1), "T16:01:15");
    EXPECT_EQ(table[10], "");
    EXPECT_EQ(table[11], "B:T342");
    r->verifyRequested = true;
    MessageBoxes::copyReport(Ref<Frame>(), controller, r);
    EXPECT_EQ(last()->lines.size(), 4u + 13u);
    // With several target drives the note speaks of all of them, not of two.
    uint32_t const twoDrives[] = { 1, 0 };
    uint32_t const wholes[] = { CopySetup::wholeDrive, CopySetup::wholeDrive };
    r->targetCount = 2;
    r->multiTarget = true;
    r->targetIndexes = twoDrives;
    r->targetPartitions = wholes;
    MessageBoxes::copyReport(Ref<Frame>(), controller, r);
    EXPECT_EQ(last()->lines.back(), "B:T480");
}

// Targets on several drives: the report lists them under label 57, nine or more
// split (count + 1) / 2 over rows 3 and 4; with eight row 4 is a blank line.
TEST_F(MessageBoxesTest, CopyReportSplitsLongTargetLists)
{
    fixtureDrives();
    uint32_t const drives[] = { 1, 0, 1, 0, 1, 0, 1, 0, 1 };
    uint32_t const partitions[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    Ref<CopyReport> r(new CopyReport());
    r->copyDone = true;
    r->multiTarget = true;
    r->sourceKind = r->targetKind = 2;
    r->targetIndexes = drives;
    r->targetPartitions = partitions;
    auto targetRows = [&](uint32_t count) {
        r->targetCount = count;
        MessageBoxes::copyReport(Ref<Frame>(), controller, r);
        Lines const& lines = last()->lines;
        auto at = std::find(lines.begin(), lines.end(), "B:T24");
        return Lines(at + 1, at + 3);
    };
    Lines nine = targetRows(9);
    EXPECT_EQ(nine[0], "T57:#1:2, #1:4, #1:6, #1:8, #2:1");
    EXPECT_EQ(nine[1].substr(nine[1].find_last_of('_') + 1), "#2:3, #2:5, #2:7, #2:9");
    EXPECT_EQ(nine[1].find_first_not_of('_'), nine[1].find_last_of('_') + 1);
    Lines eight = targetRows(8);
    EXPECT_EQ(eight[0], "T57:#1:2, #1:4, #1:6, #1:8, #2:1, #2:3, #2:5, #2:7");
    EXPECT_EQ(eight[1].find_first_not_of('_'), std::string::npos);
    uint32_t const oneDrive[] = { 1, 1, 1 };
    r->targetIndexes = oneDrive;
    Lines three = targetRows(3);
    EXPECT_EQ(three[0], "T59:#2 DST (60 MB)");
    EXPECT_EQ(three[1], "T57:#1, #2, #3");
}

// The format question on the system's own medium names the drive and partition of
// one target, or lists the targets.
TEST_F(MessageBoxesTest, FormatQuestionNamesTheTargets)
{
    fixtureDrives();
    uint32_t const drive[] = { 0 };
    uint32_t const partition[] = { 1 };
    MessageBoxes::askFormatForImages(Ref<Frame>(), drive, partition, 1);
    EXPECT_EQ(last()->title, "T412");
    EXPECT_EQ(last()->icon, 0);
    EXPECT_EQ(last()->lines,
              (Lines { "B:T414", "B:T416", "", "T418", "T420#1 SRC (100 MB)", "T422#2 !HPFS/NTFS T90 (50 MB)" }));
    EXPECT_EQ(last()->buttons, (Lines { "T424", "T425" }));
    uint32_t const drives[] = { 1, 0, 1 };
    uint32_t const partitions[] = { 2, 1, 0 };
    MessageBoxes::askFormatForImages(Ref<Frame>(), drives, partitions, 3);
    EXPECT_EQ(last()->title, "T413");
    EXPECT_EQ(last()->lines, (Lines { "B:T415", "B:T417", "", "T419", "T423#1:2, #2:1, #2:3" }));
}

// On the Windows host a partition index of -1 is a volume: the boxes name it by its
// letter, and by the host's word for its kind when it lies on no host disk.
TEST_F(MessageBoxesTest, HostVolumesAreNamedByLetter)
{
    setHosted(true);
    auto volume = [](char const* number) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2048);
        memory->setDescription(7, std::string("first\nlogical\nthird\n\n") + number + "\nsixth\nFAT32\nL\n1\n1\n3");
        return Disk::create(memory, str((std::string("W32_VOL_BD") + number).c_str()));
    };
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    list->ins(0, volume("2"));
    list->ins(1, volume("3"));
    list->ins(2, volume("4"));
    DriveList::replace(list);
    uint32_t const first[] = { 1 };
    uint32_t const all[] = { 2, 1 };
    uint32_t const volumes[] = { CopySetup::wholeDrive, CopySetup::wholeDrive };
    std::string const kind = plain(objectKindText(3, false));
    std::string const source = plain(volumeText(DriveList::disk(0)));
    std::string const target = plain(volumeText(DriveList::disk(1)));
    ASSERT_EQ(kind, "T385");
    ASSERT_NE(source, target);

    Ref<CopySetup> setup(new CopySetup());
    setup->sourceKind = setup->targetKind = 2;
    setup->targetDrive = 1;
    setup->targetDrives = first;
    setup->targetPartitions = volumes;
    MessageBoxes::copySummary(Ref<Frame>(), controller, setup);
    EXPECT_EQ(last()->lines,
              (Lines { "B:T23", "T58: " + kind, "T56: " + source, "", "B:T24", "T58: " + kind, "T56: " + target, "",
                       "B:T98", "B:T100" }));
    setup->targetCount = 2;
    setup->targetDrives = all;
    MessageBoxes::copySummary(Ref<Frame>(), controller, setup);
    EXPECT_EQ(Lines(last()->lines.begin() + 4, last()->lines.begin() + 6),
              (Lines { "B:T24", "T57: Volume " + plain(volumeLetters(all, 2)) }));

    Ref<CopyReport> report(new CopyReport());
    report->copyDone = true;
    report->sourceKind = report->targetKind = 2;
    report->targetCount = 1;
    report->targetIndexes = first;
    report->targetPartitions = volumes;
    MessageBoxes::copyReport(Ref<Frame>(), controller, report);
    Lines const& lines = last()->lines;
    auto at = std::find(lines.begin(), lines.end(), "B:T24");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(plain(String::create(at[1].c_str())).substr(0, 4), "T58:");
    EXPECT_NE(at[1].find(kind), std::string::npos);
    EXPECT_NE(at[2].find(target), std::string::npos);

    MessageBoxes::askFormatForImages(Ref<Frame>(), first, volumes, 1);
    EXPECT_EQ(last()->lines, (Lines { "B:T414", "B:T416", "", "T418", "T422" + target }));
    MessageBoxes::askFormatForImages(Ref<Frame>(), all, volumes, 2);
    EXPECT_EQ(last()->lines, (Lines { "B:T415", "B:T417", "", "T419", "T423" + plain(volumeLetters(all, 2)) }));
}
