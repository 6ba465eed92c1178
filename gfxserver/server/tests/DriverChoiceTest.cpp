/*
 * Checks how a plug-in driver and one of its modes are chosen from the configuration, the monitor
 * width and the boot flags. A test registers driver factories under file names and gives the
 * choice a loader that notes the name asked for and builds the driver if there is a factory for
 * it. It then looks at the names asked for, the mode the display ended in or the driver's own log.
 * The registry is static and shared by the tests, so its factories and names are cleared before
 * each one.
 */
#include "gfxserver/server/DriverChoice.h"
#include "gfxserver/server/tests/support/RecordingDriver.h"
#include "gfxserver/server/tests/support/TestConfig.h"

#include "gfxserver/server/tests/support/FakeSharedMemory.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The plug-ins the tests offer by file name, and the names asked for.
struct Plugins {
    static std::map<std::string, std::function<RecordingDriver*()>>& offered()
    {
        static std::map<std::string, std::function<RecordingDriver*()>> plugins;
        return plugins;
    }
    static std::vector<std::string>& asked()
    {
        static std::vector<std::string> names;
        return names;
    }
    // The driver of the latest load, null if that load found nothing. It is not owned here, so
    // read it only while the display that took the driver is alive.
    static RecordingDriver*& last()
    {
        static RecordingDriver* driver = nullptr;
        return driver;
    }
    // The name is noted before the lookup, so asked() lists failed attempts too. A name without a
    // factory gives null, as a plug-in that cannot be loaded.
    static GraphicDriverBase* load(Ref<String> const& name)
    {
        std::string const text(name->cstr());
        asked().push_back(text);
        auto const found = offered().find(text);
        last() = found == offered().end() ? nullptr : found->second();
        return last();
    }
};

// Mode 0 is 800 wide, mode 1 is 1024 and mode 2 is 640, so the index says nothing about the rank
// by width. Each call makes a new driver.
RecordingDriver* standardModes()
{
    return new RecordingDriver({ { 800, 600, 32, false }, { 1024, 768, 32, false }, { 640, 480, 32, false } });
}

class DriverChoiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        Plugins::offered().clear();
        Plugins::asked().clear();
    }
    Ref<IdTable> graphics = IdTable::create(true);
};

// An empty width or initMode leaves out its whole section, which is how a test runs without that
// setting.
Ref<IniFile> config(std::string const& width, std::string const& initMode = std::string())
{
    std::vector<TestSection> sections = {
        { "service", { { "name", "display" } } },
        { "default", { { "", "first.drv" }, { "second", "second.drv" } } },
        { "failsafe", { { "driver", "safe.drv" }, { "mode", "1" } } },
    };
    if (!width.empty())
        sections.push_back({ "monitor", { { "width", width } } });
    if (!initMode.empty())
        sections.push_back({ "mode", { { "initmode", initMode } } });
    return testConfig(sections);
}

}

TEST_F(DriverChoiceTest, AutomaticChoiceTakesTheWidestModeTheMonitorAccepts)
{
    Plugins::offered()["second.drv"] = [] {
        RecordingDriver* driver = standardModes();
        driver->refused = { 0 };
        return driver;
    };
    DriverStack display(graphics, config("800"));
    DriverChoice choice(display, config("800"), Plugins::load);
    // No factory exists for first.drv, so its load gives null and the choice goes on to the next
    // configured driver.
    ASSERT_TRUE(choice.start(0));
    EXPECT_EQ(Plugins::asked(), (std::vector<std::string> { "first.drv", "second.drv" }));
    // 800 x 600 is tried first and refused, then 640 x 480.
    std::vector<std::string> sets;
    for (std::string const& line : Plugins::last()->log)
        if (line.rfind("setMode", 0) == 0)
            sets.push_back(line);
    EXPECT_EQ(sets.front(), "setMode 0");
    EXPECT_EQ(sets[1], "setMode 2");
    // 1024 is wider than the monitor's 800 and mode 0 is refused, which leaves mode 2.
    EXPECT_EQ(display.lastMode(), 2u);
    EXPECT_TRUE(choice.lastDriver()->equals("second.drv"));
}

TEST_F(DriverChoiceTest, EqualWidthsTryTheTallerModeFirst)
{
    Plugins::offered()["first.drv"] = [] {
        return new RecordingDriver({ { 640, 400, 32, false }, { 640, 480, 32, false } });
    };
    DriverStack display(graphics, Ref<IniFile>());
    DriverChoice choice(display, config("640"), Plugins::load);
    ASSERT_TRUE(choice.start(0));
    // Both modes are 640 wide; the height of 480 wins over 400 although that mode comes second in
    // the list.
    EXPECT_EQ(display.lastMode(), 1u);
}

TEST_F(DriverChoiceTest, WithoutMonitorWidthNoModeIsTaken)
{
    Plugins::offered()["first.drv"] = standardModes;
    DriverStack display(graphics, Ref<IniFile>());
    DriverChoice choice(display, config(""), Plugins::load);
    // The driver is offered and has three modes, yet the start fails, because without a width no
    // mode counts as fitting.
    EXPECT_FALSE(choice.start(0));
}

TEST_F(DriverChoiceTest, InitModeIsTriedOnEveryDriver)
{
    Plugins::offered()["first.drv"] = [] { return new RecordingDriver({ { 640, 480, 32, false } }); };
    Plugins::offered()["second.drv"] = standardModes;
    DriverStack display(graphics, Ref<IniFile>());
    DriverChoice choice(display, config("", "1"), Plugins::load);
    // first.drv has only mode 0, so mode 1 fails there and second.drv is tried, whose mode 1 is
    // 1024 x 768. No monitor width is set, so the initial mode does not depend on one.
    ASSERT_TRUE(choice.start(0));
    EXPECT_TRUE(choice.lastDriver()->equals("second.drv"));
    EXPECT_EQ(display.lastMode(), 1u);
    EXPECT_EQ(display.screenMode().width, 1024u);
}

TEST_F(DriverChoiceTest, BootFlagsChooseInOrder)
{
    Plugins::offered()["safe.drv"] = standardModes;
    Plugins::offered()["fb32.drv"] = standardModes;
    struct Case {
        uint32_t flags;
        std::vector<std::string> asked;
        uint32_t mode;
    };
    // Flag 0x2 wins over 0x8 and takes driver and mode from the failsafe section. Flags 0x4 and
    // 0x8 ask for a planar driver first, which is not offered here, then for fb32.drv. Those two
    // end in mode 0, 800 wide, although a width of 1280 would admit 1024, so they do not search
    // for the widest mode.
    for (Case const& c : { Case { 0x2 | 0x8, { "safe.drv" }, 1 }, Case { 0x4, { "planar16bios.drv", "fb32.drv" }, 0 },
                           Case { 0x8, { "planar16.drv", "fb32.drv" }, 0 } }) {
        // The list is static and would otherwise still hold the names of the case before.
        Plugins::asked().clear();
        DriverStack display(graphics, Ref<IniFile>());
        DriverChoice choice(display, config("1280"), Plugins::load);
        EXPECT_TRUE(choice.start(c.flags)) << c.flags;
        EXPECT_EQ(Plugins::asked(), c.asked) << c.flags;
        EXPECT_EQ(display.lastMode(), c.mode) << c.flags;
    }
}

TEST_F(DriverChoiceTest, AFailedFailSafeDriverTriesNoOther)
{
    Plugins::offered()["first.drv"] = standardModes;
    DriverStack display(graphics, Ref<IniFile>());
    DriverChoice choice(display, config("1280"), Plugins::load);
    // first.drv could be loaded, so the single name asked for shows that the choice does not fall
    // back to it.
    EXPECT_FALSE(choice.start(0x2));
    EXPECT_EQ(Plugins::asked(), (std::vector<std::string> { "safe.drv" }));
}

TEST_F(DriverChoiceTest, RequestedDriversMustBeConfiguredAndFailuresRevert)
{
    Plugins::offered()["first.drv"] = standardModes;
    Plugins::offered()["evil.drv"] = standardModes;
    Plugins::offered()["second.drv"] = [] { return new RecordingDriver({}); };
    DriverStack display(graphics, Ref<IniFile>());
    DriverChoice choice(display, config("1024"), Plugins::load);
    ASSERT_TRUE(choice.start(0));
    // A mode exactly as wide as the monitor is accepted.
    EXPECT_EQ(display.lastMode(), 1u);
    Plugins::asked().clear();
    // A driver the configuration does not name is not even looked at.
    EXPECT_FALSE(choice.loadDriverOrRevert(String::create("evil.drv")));
    EXPECT_TRUE(Plugins::asked().empty());
    Plugins::asked().clear();
    // second.drv loads but has no modes. The choice then loads first.drv again and the display is
    // back at 1024, but the answer stays false because it speaks of the requested driver.
    EXPECT_FALSE(choice.loadDriverOrRevert(String::create("second.drv")));
    EXPECT_EQ(Plugins::asked(), (std::vector<std::string> { "second.drv", "first.drv" }));
    EXPECT_EQ(display.screenMode().width, 1024u);
    // safe.drv is named in the failsafe section but not offered here, so its load gives null.
    EXPECT_TRUE(choice.loadDriverOrRevert(String::create("safe.drv")) == false);
}
