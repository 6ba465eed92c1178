// The test kit: the shell receives every quoted word unchanged, scratch
// directories follow TMPDIR and leave nothing behind, commands report their status,
// a fuzz input hands out whole values until its bytes end.
#include "testsupport/FuzzInput.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace TestKit;

namespace {

// Sets TMPDIR for the life of the object and puts the old value back.
class TemporaryDirectoryOverride {
public:
    explicit TemporaryDirectoryOverride(std::string const& path)
    {
        char const* const old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        m_old = old ? old : "";
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryDirectoryOverride()
    {
        if (m_had)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_had;
    std::string m_old;
};

}

TEST(ShellQuoteTest, TheShellReceivesEveryWordUnchanged)
{
    for (std::string const word : { "", "plain", "with blank", "it's", "'", "''", "a 'b' c", "$(echo no)", "`echo no`",
                                    "back\\slash", "new\nline", "tab\there", "semi;colon && |", "*?[a]", "~", "-n",
                                    "\"double\"", "/checkout/Korvane's tree/build/x.png" }) {
        CommandResult const printed = runCommand("printf '%s' " + shellQuote(word));
        EXPECT_EQ(printed.status, 0) << word;
        EXPECT_EQ(printed.output, word);
    }
}

TEST(RunCommandTest, ReportsTheExitStatusAndTheStandardOutput)
{
    struct Case {
        char const* command;
        int status;
        char const* output;
    };
    for (Case const& c : { Case { "echo one; echo two", 0, "one\ntwo\n" }, Case { "echo gone >&2; exit 3", 3, "" },
                           Case { "echo both 2>&1 >&2", 0, "both\n" }, Case { "kill -9 $$", -1, "" } }) {
        CommandResult const result = runCommand(c.command);
        EXPECT_EQ(result.status, c.status) << c.command;
        EXPECT_EQ(result.output, c.output) << c.command;
    }
}

// Under a temporary directory whose path holds a quote and a blank, the scratch
// directory is made there, its files reach the shell by their quoted paths, and
// it goes with everything in it, read-only folders too.
TEST(ScratchDirTest, FollowsTmpdirAndLeavesNothingBehind)
{
    ScratchDir outer("korvane-kit");
    ASSERT_TRUE(outer.made());
    std::string const base = outer.path("it's a dir");
    std::filesystem::create_directory(base);

    std::string made;
    {
        TemporaryDirectoryOverride const temporary(base);
        EXPECT_EQ(temporaryDirectory(), base);
        ScratchDir const scratch("korvane-kit");
        ASSERT_TRUE(scratch.made());
        made = scratch.path();
        EXPECT_EQ(made.rfind(base + "/korvane-kit-", 0), 0u) << made;

        std::string const file = scratch.path("a 'quoted' file");
        std::ofstream(file) << "kept";
        EXPECT_EQ(runCommand("cat " + shellQuote(file)).output, "kept");

        std::string const locked = scratch.path("locked");
        std::filesystem::create_directories(locked + "/inner");
        std::ofstream(locked + "/inner/file") << "x";
        std::filesystem::permissions(locked + "/inner", std::filesystem::perms::owner_read);
        std::filesystem::permissions(locked, std::filesystem::perms::none);
    }
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
}

TEST(ScratchDirTest, WithoutAWritableTemporaryDirectoryNoneIsMade)
{
    TemporaryDirectoryOverride const temporary("/nonexistent/korvane");
    ScratchDir const scratch;
    EXPECT_FALSE(scratch.made());
    EXPECT_EQ(scratch.path("file"), "");
}

// Values come out in order; a take longer than what is left, however long, fails
// without moving, so the shorter take after it still gets the next bytes.
TEST(FuzzInputTest, TakesWholeValuesUntilTheBytesEnd)
{
    uint8_t const bytes[] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 };
    FuzzInput in(bytes, sizeof bytes);
    uint8_t code = 0;
    uint16_t pair = 0;
    ASSERT_TRUE(in.value(code));
    EXPECT_EQ(code, 0x01);
    ASSERT_TRUE(in.value(pair));
    EXPECT_EQ(std::memcmp(&pair, bytes + 1, sizeof pair), 0);

    uint32_t word = 0;
    uint8_t run[4] = {};
    EXPECT_FALSE(in.take(run, SIZE_MAX));
    EXPECT_FALSE(in.take(run, 5));
    ASSERT_TRUE(in.value(word));
    EXPECT_EQ(std::memcmp(&word, bytes + 3, sizeof word), 0);
    EXPECT_FALSE(in.value(code));
    EXPECT_TRUE(in.take(run, 0));

    FuzzInput empty(nullptr, 0);
    EXPECT_FALSE(empty.value(code));
    EXPECT_TRUE(empty.take(nullptr, 0));
}

namespace {

// A counting base as the system's interfaces have: its own operations first.
class RefCountLike {
public:
    virtual void incRef() = 0;
    virtual void decRef() = 0;

protected:
    ~RefCountLike() = default;
};

class Declared : public virtual RefCountLike {
public:
    virtual ~Declared();
    virtual void first() = 0;
    virtual int second(int) = 0;
    virtual void inserted() = 0;
    virtual void third() = 0;
    void plain() {}
};

}

TEST(SlotOrderTest, ATableFindsAnOperationThatMovedAndOneThatIsNotVirtual)
{
    using TestKit::slot;
    uint32_t const slotOne = TestKit::firstSlotEntryOnVirtualBase<RefCountLike>();
    EXPECT_EQ(TestKit::misplacedSlots(slotOne,
                                      { slot(1, "first", &Declared::first), slot(2, "second", &Declared::second),
                                        slot(3, "inserted", &Declared::inserted), slot(4, "third", &Declared::third) }),
              std::vector<std::string>());
    EXPECT_EQ(TestKit::misplacedSlots(slotOne,
                                      { slot(1, "first", &Declared::first), slot(2, "second", &Declared::second),
                                        slot(3, "third", &Declared::third), slot(4, "plain", &Declared::plain) }),
              (std::vector<std::string> { "slot 3 third stands in slot 4", "slot 4 plain is not virtual" }));
}

namespace {

// An interface that comes first in the classes that implement it, and a class that
// is one: the interface's operations, then the destructor, then its own.
class FaceLike : public virtual RefCountLike {
public:
    virtual void faceFirst() = 0;
    virtual void faceSecond() = 0;
};

class FaceFirst : public virtual FaceLike {
public:
    virtual ~FaceFirst();
    virtual void own(int) = 0;
    virtual void own(char) = 0;
};

}

TEST(SlotOrderTest, ATableThatCountsTheDestructorFindsWhatStandsBehindIt)
{
    using TestKit::member;
    using TestKit::slot;
    TestKit::SlotNumbering const numbering { 1, TestKit::firstOperationEntryOnVirtualBase<RefCountLike>(), 3 };
    EXPECT_EQ(TestKit::misplacedSlots(numbering,
                                      { slot(1, "faceFirst", &FaceFirst::faceFirst),
                                        slot(2, "faceSecond", &FaceFirst::faceSecond),
                                        slot(4, "own(int)", member<void(int)>(&FaceFirst::own)),
                                        slot(5, "own(char)", member<void(char)>(&FaceFirst::own)) }),
              std::vector<std::string>());
    // Numbered as if the destructor came first, or were not counted.
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::SlotNumbering { 1, numbering.firstEntry, 1 },
                                      { slot(2, "faceFirst", &FaceFirst::faceFirst) }),
              std::vector<std::string> { "slot 2 faceFirst stands in the destructor's slot" });
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::SlotNumbering { 1, numbering.firstEntry },
                                      { slot(3, "own(int)", member<void(int)>(&FaceFirst::own)) }),
              std::vector<std::string> { "slot 3 own(int) stands in slot 5" });
}
