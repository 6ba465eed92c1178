// The partition-table options dialog on the real toolkit: its controls from the
// recommended and applicable settings, the geometry choice, and the keys and
// buttons that hand the options to the controller or skip the adjustment.
#include "app/dialogs/MbrOptionsDialog.h"

#include "app/model/MbrSettings.h"
#include "app/tests/MessageBoxFixtures.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/TableBuilder.h"
#include "gui/compound/tests/CompoundHarness.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/osgiffile/tests/support/KeepingFactory.h"
#include "runtime/inifile/tests/support/FakeEmbeddedFiles.h"
#include "runtime/services/TextNumbers.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace WidgetKeys;

// Writes down the dialog's answers: "skip", or "process" with the request flags
// (T R C W O G L V), the mode, the type, the size and the user geometry.
class RecordingMbrControl : public Object, public MbrControl {
public:
    void skipAdjustment() override { calls.push_back("skip"); }
    void processMbr(MbrHelperOptions o, bool showSignature) override
    {
        std::string flags;
        char const names[] = "TRCWOGLV";
        bool const set[] = { o.adjustPartitionType, o.resizePartition, o.adjustMBRCHS, o.resetMBRWinID,
                             o.adjustBSOffset,      o.adjustBSCHS,     o.patchLBA,     o.changeTargetVolumeID };
        for (uint32_t i = 0; i < 8; ++i)
            flags += set[i] ? names[i] : '-';
        calls.push_back("process " + flags + " mode " + std::to_string(o.chsMode) + " type " + std::to_string(o.newType)
                        + " size " + std::to_string(o.newSize) + " user " + std::to_string(o.cylinders[3]) + "/"
                        + std::to_string(o.heads[3]) + "/" + std::to_string(o.sectors[3]) + " large "
                        + std::to_string(o.cylinders[1]) + (showSignature ? " signature" : ""));
    }
    std::vector<std::string> calls;
};

std::string text(Ref<String> const& value)
{
    std::string out(value ? value->length() : 0, ' ');
    if (!out.empty())
        value->copyTo(0, uint32_t(out.size()), &out[0]);
    return out;
}

// Input through the dialog's window, as the window system delivers it.
uint32_t s_stamp = 100000;
void press(Ref<Frame> const& to, uint32_t code, char chr = 0)
{
    to->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, code, 0, chr, ++s_stamp)));
}
void release(Ref<Frame> const& to, uint32_t code)
{
    to->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::release, code, 0, 0, ++s_stamp)));
}
void clickOn(Ref<Frame> const& to, Ref<ContainerInt> const& widget)
{
    Point const p = widget->comp()->screenPos();
    for (uint32_t id : { uint32_t(MouseEv::move), uint32_t(MouseEv::press), uint32_t(MouseEv::release) })
        to->input(Ref<Object>(), Ref<Event>(new MouseEv(id, Point(p.x + 3, p.y + 3), Point(), 0, ++s_stamp)));
}
// A click into the field, then the characters.
void typeInto(Ref<Frame> const& to, Ref<InputFld> const& field, std::string const& characters)
{
    clickOn(to, field);
    for (char c : characters)
        press(to, 4, c);
}

class MbrOptionsDialogTest : public CompoundHarness {
protected:
    MbrOptionsDialogTest()
    {
        setUpCompoundLibrary(files, true);
        setNumberedCatalogue();
        // The target: a drive of 64 MiB with a FAT32 partition of 40 MiB at 2048.
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(64 * 2048);
        putTable(*memory, 0, { rawEntry(0x0B, 2048, 40 * 2048) });
        target = Disk::create(Ref<BlockDev>(memory), String::create("IDE001"));
        source = Disk::create(Ref<BlockDev>(MemoryBlockDev::create(32 * 2048)), String::create("IDE000"));

        recommended = {};
        MbrSettings::setLayout(recommended, MbrSettings::normalMode, 16383, 16, 63);
        MbrSettings::buildChsLayouts(recommended);
        MbrSettings::proposals(2, 2, &recommended, &applicable);
        for (MbrHelperOptions* o : { &recommended, &applicable }) {
            o->adjustPartitionType = true;
            o->resizePartition = true;
        }
    }
    ~MbrOptionsDialogTest() override
    {
        mbrWindow->release();
        for (Ref<Frame> const& shown : popups())
            shown->visible(false);
        TextCatalog::setGlobal(Ref<TextCatalog>());
    }

    Ref<MbrOptionsDialog> open(uint32_t targetPartition = 0)
    {
        mbrWindow->open(frame, recommended, applicable, Ref<MbrControl>(control), source, MbrSettings::normalMode,
                        target, targetPartition, 0x0C, 30 * 2048);
        dialogFrame = mbrWindow->frame();
        if (dialogFrame)
            settle(dialogFrame);
        return mbrWindow->shown();
    }

    // The colour each text of the dialog is drawn in: "T246 #000000".
    std::vector<std::string> colours()
    {
        std::vector<std::string> out;
        for (std::string const& line : drawn(dialogFrame)) {
            if (line.compare(0, 6, "text '") != 0)
                continue;
            out.push_back(line.substr(6, line.find('\'', 6) - 6) + line.substr(line.rfind(' ')));
        }
        return out;
    }
    bool drawnIn(std::string const& what, std::string const& colour)
    {
        std::vector<std::string> const all = colours();
        return std::find(all.begin(), all.end(), what + " " + colour) != all.end();
    }

    std::vector<std::string> fields(Ref<MbrOptionsDialog> const& dialog)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < 3; ++i) {
            Ref<InputFld> field = dialog->geometryField(i);
            out.push_back(text(field->text()) + (field->comp()->isEnabled() ? "" : " off"));
        }
        return out;
    }

    FakeEmbeddedFiles files { kernel };
    Ref<RecordingMbrControl> control { new RecordingMbrControl() };
    Ref<Disk> source;
    Ref<Disk> target;
    MbrHelperOptions recommended;
    MbrHelperOptions applicable;
    Ref<Frame> dialogFrame;
    Ref<MbrOptionsWindow> mbrWindow = MbrOptionsWindow::create();
};

}

// The check buttons start as recommended and are greyed where the request does
// not apply; the information lines name the partition's type and size now and after.
TEST_F(MbrOptionsDialogTest, ControlsFollowTheSettings)
{
    Ref<MbrOptionsDialog> dialog = open();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialogFrame->isVisible());
    char const states[] = "TR--O-LV";
    bool const enabledAll[] = { true, true, false, false, true, true, true, true };
    for (uint32_t i = 0; i < MbrOptionsDialog::checkCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(states[i] != '-', dialog->check(i)->selected());
        EXPECT_EQ(enabledAll[i], dialog->check(i)->comp()->isEnabled());
        std::string const label = "T" + std::to_string(TextNo::mbrAdjustType + i);
        EXPECT_TRUE(drawnIn(label, enabledAll[i] ? "#000000" : "#c0c0c0"));
    }
    EXPECT_EQ("T254: 0xB (FAT32), T255: 0xC (FAT32 LBA)", text(dialog->infoLabel(0)->text()));
    EXPECT_EQ("T254: 40 MB, T255: 30 MB", text(dialog->infoLabel(1)->text()));
    EXPECT_TRUE(dialog->geometry(MbrSettings::lbaMode)->selected());
    EXPECT_EQ(std::vector<std::string>({ "1027 off", "255 off", "63 off" }), fields(dialog));
    EXPECT_TRUE(dialog->applyButton()->comp()->hasFocus());
}

// A whole drive as the target: no information lines, the size check greyed,
// the type check greyed only when the type change does not apply.
TEST_F(MbrOptionsDialogTest, WholeDriveTarget)
{
    for (bool typeApplies : { true, false }) {
        SCOPED_TRACE(typeApplies);
        applicable.adjustPartitionType = typeApplies;
        Ref<MbrOptionsDialog> dialog = open(0xFFFFFFFF);
        ASSERT_TRUE(dialog);
        EXPECT_EQ("", text(dialog->infoLabel(0)->text()));
        EXPECT_EQ("", text(dialog->infoLabel(1)->text()));
        EXPECT_EQ(typeApplies, dialog->check(0)->comp()->isEnabled());
        EXPECT_FALSE(dialog->check(1)->comp()->isEnabled());
        press(dialogFrame, escape);
    }
}

// Normal, Large and LBA show their layout in the greyed fields; User opens the
// fields with the values shown before.
TEST_F(MbrOptionsDialogTest, GeometryChoice)
{
    Ref<MbrOptionsDialog> dialog = open();
    ASSERT_TRUE(dialog);
    struct Step {
        uint32_t mode;
        std::vector<std::string> shown;
    } const steps[] = {
        { MbrSettings::normalMode, { "16383 off", "16 off", "63 off" } },
        { MbrSettings::largeMode, { "2047 off", "128 off", "63 off" } },
        { MbrSettings::userMode, { "2047", "128", "63" } },
        { MbrSettings::lbaMode, { "1027 off", "255 off", "63 off" } },
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.mode);
        dialog->geometry(step.mode)->selected(true);
        EXPECT_EQ(step.shown, fields(dialog));
        for (uint32_t other = 0; other < 4; ++other)
            EXPECT_EQ(other == step.mode, dialog->geometry(other)->selected());
    }
}

// Each geometry field is wide enough for its longest number: the LBA heads
// field shows "255" whole, with no marker of hidden text.
TEST_F(MbrOptionsDialogTest, GeometryFieldsShowTheirNumbersWhole)
{
    Ref<MbrOptionsDialog> dialog = open();
    ASSERT_TRUE(dialog);
    ASSERT_EQ((std::vector<std::string> { "1027 off", "255 off", "63 off" }), fields(dialog));
    // The fields draw a character at a time; only the heads field holds a 5.
    std::vector<std::string> const lines = drawn(dialogFrame);
    EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(), [](std::string const& line) {
                  return line.compare(0, 9, "text '5' ") == 0;
              }));
}

// Return on Apply and a click on Apply hand the options over; Escape, Return on
// the other button and a click on it skip the adjustment. The dialog closes, and
// the next opening builds it anew in the same window.
TEST_F(MbrOptionsDialogTest, KeysAndButtonsAnswer)
{
    std::string const recommendedCall = "process TR--O-LV mode 2 type 12 size 61440 user 1027/255/63 large 2047";
    struct Case {
        char const* what;
        void (*act)(Ref<Frame> const&, Ref<MbrOptionsDialog> const&);
        std::string call;
    } const cases[] = {
        { "return on apply", [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const&) { press(f, enter); },
          recommendedCall },
        { "escape", [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const&) { press(f, escape); }, "skip" },
        { "return on skip",
          [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const& d) {
              f->focus(d->skipButton());
              press(f, enter);
          },
          "skip" },
        { "space on apply",
          [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const&) {
              press(f, space, ' ');
              release(f, space);
          },
          recommendedCall },
        { "click on skip", [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const& d) { clickOn(f, d->skipButton()); },
          "skip" },
        { "click on apply", [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const& d) { clickOn(f, d->applyButton()); },
          recommendedCall },
        { "boxes changed, user geometry typed past its range, applied",
          [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const& d) {
              d->check(0)->selected(false);
              d->check(7)->selected(false);
              d->check(1)->selected(false);
              d->geometry(MbrSettings::userMode)->selected(true);
              for (uint32_t i = 0; i < 3; ++i)
                  d->geometryField(i)->text(String::create(""));
              typeInto(f, d->geometryField(0), "70000x9");
              typeInto(f, d->geometryField(1), "300");
              f->focus(d->applyButton());
              press(f, enter);
          },
          "process ----O-L- mode 3 type 12 size 61440 user 4464/44/0 large 2047" },
        { "user geometry left empty",
          [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const& d) {
              d->geometry(MbrSettings::userMode)->selected(true);
              for (uint32_t i = 0; i < 3; ++i)
                  d->geometryField(i)->text(String::create(""));
              press(f, enter);
          },
          "process TR--O-LV mode 3 type 12 size 61440 user 0/0/0 large 2047" },
        { "return on a check button does nothing",
          [](Ref<Frame> const& f, Ref<MbrOptionsDialog> const& d) {
              f->focus(d->check(0));
              press(f, enter);
          },
          "" },
    };
    Ref<MbrOptionsDialog> previous;
    Ref<Frame> window;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        control->calls.clear();
        Ref<MbrOptionsDialog> dialog = open();
        ASSERT_TRUE(dialog);
        EXPECT_NE(previous.get(), dialog.get());
        if (window) {
            EXPECT_EQ(window.get(), dialogFrame.get());
        }
        window = dialogFrame;
        previous = dialog;
        EXPECT_EQ(1u, dialogFrame->content()->comp()->count());
        c.act(dialogFrame, dialog);
        if (c.call.empty()) {
            EXPECT_TRUE(control->calls.empty());
            EXPECT_TRUE(dialogFrame->isVisible());
            press(dialogFrame, escape);
            continue;
        }
        EXPECT_EQ(std::vector<std::string> { c.call }, control->calls);
        EXPECT_FALSE(dialogFrame->isVisible());
        EXPECT_FALSE(mbrWindow->shown());
        EXPECT_EQ(0u, dialogFrame->content()->comp()->count());
    }
}
