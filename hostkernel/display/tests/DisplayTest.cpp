/*
 * Checks the input ring's order and limits, the translation of scan codes and keyboard usages into
 * key codes, the rectangle and scaling arithmetic, and then a whole HostDisplay. The first three
 * groups call their subjects with fixed values. The display tests use a fixture that makes a new
 * display for each test, with a sink and handlers that record into variables at file level. SetUp
 * clears those records, and the tests compare them after calling refresh, pointer or close.
 */
#include "hostkernel/display/HostDisplay.h"
#include "hostkernel/display/InputRing.h"
#include "hostkernel/display/KeyTranslation.h"
#include "hostkernel/display/VideoGeometry.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace HostKernel;

// A full ring must refuse a new event rather than overwrite an old one, and must work normally
// again once drained.
TEST(InputRing, KeepsOrderAcrossTheWrapAndDropsNewEventsWhenFull)
{
    std::unique_ptr<InputRing> ring(InputRing::create(sizeof(uint32_t)));
    ASSERT_TRUE(ring);
    uint32_t value = 0;
    // Move the indices near the end so that the full ring wraps.
    for (uint32_t i = 0; i < 990; ++i) {
        ASSERT_TRUE(ring->put(&i));
        ring->take(&value);
        ASSERT_EQ(value, i);
    }
    // Every slot counts: exactly capacity puts succeed without a read between them.
    for (uint32_t i = 0; i < InputRing::capacity; ++i)
        ASSERT_TRUE(ring->put(&i));
    uint32_t const late = 5000;
    EXPECT_FALSE(ring->put(&late));
    EXPECT_EQ(ring->unread(), InputRing::capacity);
    // The values come back from 0 upwards, so the refused 5000 neither replaced nor displaced one
    // of them.
    for (uint32_t i = 0; i < InputRing::capacity; ++i) {
        ring->take(&value);
        ASSERT_EQ(value, i);
    }
    // On an empty ring tryTake returns false instead of waiting. The put and tryTake after it show
    // that having been full leaves no lasting effect.
    EXPECT_FALSE(ring->tryTake(&value));
    EXPECT_TRUE(ring->put(&late));
    EXPECT_TRUE(ring->tryTake(&value));
    EXPECT_EQ(value, late);
}

// The reader may call take before or after the put; both orders must deliver the event. The join
// comes before the checks, so got is no longer being written when they read it.
TEST(InputRing, AWaitingReaderGetsTheNextEvent)
{
    std::unique_ptr<InputRing> ring(InputRing::create(sizeof(HostCall::KeyEvent)));
    HostCall::KeyEvent got = {};
    std::thread reader([&] { ring->take(&got); });
    HostCall::KeyEvent const sent = { 43, HostCall::keyModifier::shift, 'A', 1 };
    ring->put(&sent);
    reader.join();
    EXPECT_EQ(got.code, 43u);
    EXPECT_EQ(got.modifiers, HostCall::keyModifier::shift);
    EXPECT_EQ(got.character, 'A');
    EXPECT_EQ(got.pressed, 1);
}

TEST(KeyTranslation, PlainScanCodesFollowTheTable)
{
    // Each pair is a scan code and the key code expected for it: 30:43 means scan code 30 gives
    // 43.
    std::string const table
        = "1:1 2:15 3:16 4:17 5:18 6:19 7:20 8:21 9:22 10:23 11:24 12:25 13:26 14:27 15:28 16:29 17:30 18:31 19:32 "
          "20:33 21:34 22:35 23:36 24:37 25:38 26:39 27:40 28:41 29:68 30:43 31:44 32:45 33:46 34:47 35:48 36:49 "
          "37:50 38:51 39:52 40:53 41:14 42:55 43:54 44:57 45:58 46:59 47:60 48:61 49:62 50:63 51:64 52:65 54:67 "
          "56:70 57:71 58:42 59:2 60:3 61:4 62:5 63:6 64:7 65:8 66:9 67:10 68:11 70:77 74:92 78:96 86:56 87:12 "
          "88:13 91:69 92:73 93:74";
    std::map<uint32_t, uint32_t> expected;
    std::istringstream in(table);
    // stoul stops at the colon, so the whole pair yields the scan code and the part after the
    // colon the key code.
    for (std::string pair; in >> pair;)
        expected[std::stoul(pair)] = std::stoul(pair.substr(pair.find(':') + 1));
    // These depend on the second argument and are left to the next test, which has a row for each
    // of them.
    std::vector<uint32_t> const shared = { 53, 55, 69, 71, 72, 73, 75, 76, 77, 79, 80, 81, 82, 83 };
    // Runs well past 93, the highest scan code in the table. One that is missing from it, such as
    // 85, must give 0, whichever second argument is passed.
    for (uint32_t scan = 0; scan < 300; ++scan) {
        if (std::find(shared.begin(), shared.end(), scan) != shared.end())
            continue;
        uint32_t const code = expected.count(scan) ? expected[scan] : 0;
        EXPECT_EQ(KeyTranslation::keyCode(scan, false), code) << scan;
        EXPECT_EQ(KeyTranslation::keyCode(scan, true), code) << scan;
    }
}

TEST(KeyTranslation, SharedScanCodesPickTheNumberPadOrTheOtherKey)
{
    // numberPad is the code expected when the second argument is true, other when it is false.
    // Scan code 53 gives 90 or 66; 76 gives 98 on the number pad and 0 otherwise, having no other
    // key.
    struct Case {
        uint32_t scan, numberPad, other;
    };
    for (Case c : std::vector<Case> { { 53, 90, 66 },
                                      { 55, 91, 76 },
                                      { 69, 78, 89 },
                                      { 71, 93, 80 },
                                      { 72, 94, 85 },
                                      { 73, 95, 81 },
                                      { 75, 97, 86 },
                                      { 76, 98, 0 },
                                      { 77, 99, 88 },
                                      { 79, 100, 83 },
                                      { 80, 101, 87 },
                                      { 81, 102, 84 },
                                      { 82, 104, 79 },
                                      { 83, 105, 82 } }) {
        EXPECT_EQ(KeyTranslation::keyCode(c.scan, true), c.numberPad) << c.scan;
        EXPECT_EQ(KeyTranslation::keyCode(c.scan, false), c.other) << c.scan;
    }
}

TEST(KeyTranslation, KeyboardUsagesReachTheirCodes)
{
    // Numbers of the USB HID keyboard page. They differ from scan codes: the A key is usage 4 but
    // scan code 30, and both lead to key code 43.
    enum : uint32_t {
        usageA = 4,
        usage1 = 30,
        usageEscape = 41,
        usageSlash = 56,
        usageF1 = 58,
        usageF12 = 69,
        usagePause = 72,
        usageUp = 82,
        usageNumLock = 83,
        usagePadDivide = 84,
        usagePad8 = 96,
        usagePad5 = 93,
        usagePadPeriod = 99,
        usageDelete = 76,
        usageRightShift = 229,
        usageNone = 102
    };
    struct Case {
        uint32_t usage;
        bool numLock;
        uint32_t code;
    };
    // Num lock changes number pad keys but not their separate twins: pad 8 gives 94 with it on and
    // 85 with it off, while Up gives 85 even with it on. Pad 5 has no second meaning, so it gives
    // 0 with the lock off. Pause and Num Lock give 78 and 89, the two codes that scan code 69 has
    // in the test above.
    for (Case c : std::vector<Case> { { usageA, false, 43 },
                                      { usage1, false, 15 },
                                      { usageEscape, false, 1 },
                                      { usageSlash, false, 66 },
                                      { usagePadDivide, false, 90 },
                                      { usageF1, false, 2 },
                                      { usageF12, false, 13 },
                                      { usagePause, false, 78 },
                                      { usageNumLock, true, 89 },
                                      { usagePad8, true, 94 },
                                      { usagePad8, false, 85 },
                                      { usageUp, true, 85 },
                                      { usagePad5, false, 0 },
                                      { usagePad5, true, 98 },
                                      { usagePadPeriod, true, 105 },
                                      { usagePadPeriod, false, 82 },
                                      { usageDelete, true, 82 },
                                      { usageRightShift, false, 67 },
                                      { usageNone, false, 0 } })
        EXPECT_EQ(KeyTranslation::usageKeyCode(c.usage, c.numLock), c.code) << c.usage << " " << c.numLock;
}

// Merged rectangles include their right and bottom edges, while clampToMode returns a half-open
// span: 5 to 19 becomes from 5, to 20.
TEST(VideoGeometry, DirtyRectanglesMergeAndClampToTheMode)
{
    VideoGeometry::Dirty dirty;
    dirty.merge(10, 10, 19, 19);
    EXPECT_TRUE(dirty.set);
    // The union takes the smaller left and top and the larger right and bottom: left 5 from this
    // rectangle, right 19 from the first.
    dirty.merge(5, 30, 12, 40);
    EXPECT_EQ(dirty.left, 5);
    EXPECT_EQ(dirty.top, 10);
    EXPECT_EQ(dirty.right, 19);
    EXPECT_EQ(dirty.bottom, 40);
    VideoGeometry::Span x = VideoGeometry::clampToMode(dirty.left, dirty.right, 640);
    EXPECT_EQ(x.from, 5u);
    EXPECT_EQ(x.to, 20u);
    // The end is cut to the mode's 640 here, and the negative start below is raised to 0, where -5
    // to 3 leaves the four columns 0 to 3.
    x = VideoGeometry::clampToMode(600, 700, 640);
    EXPECT_EQ(x.from, 600u);
    EXPECT_EQ(x.to, 640u);
    x = VideoGeometry::clampToMode(-5, 3, 640);
    EXPECT_EQ(x.from, 0u);
    EXPECT_EQ(x.to, 4u);
    x = VideoGeometry::clampToMode(700, 800, 640); // wholly outside: empty
    EXPECT_EQ(x.from, x.to);
    x = VideoGeometry::clampToMode(30, 20, 640); // reversed: empty
    EXPECT_EQ(x.from, x.to);
}

// The arguments are a position, the mode's extent and the client's extent. The last case needs a
// product wider than 32 bits: 1279 * 3840000 is 4911360000, above the 32-bit limit of 4294967295,
// and divided by 1280 it gives 3837000.
TEST(VideoGeometry, StretchBetweenModeAndClientArea)
{
    // The client area twice the mode: client (100, 60) is mode (50, 30).
    EXPECT_EQ(VideoGeometry::clientToMode(100, 640, 1280), 50u);
    EXPECT_EQ(VideoGeometry::clientToMode(60, 480, 960), 30u);
    // A client area of no extent gives 0 instead of a division by zero.
    EXPECT_EQ(VideoGeometry::clientToMode(60, 480, 0), 0u);
    EXPECT_EQ(VideoGeometry::modeToClient(5, 640, 1280), 10u);
    EXPECT_EQ(VideoGeometry::modeToClient(20, 640, 1280), 40u);
    // Shrinking rounds down, the right edge stays the client's edge.
    EXPECT_EQ(VideoGeometry::modeToClient(1, 1280, 640), 0u);
    // 1280 is the edge just past the last column, and it must land exactly on the client's edge at
    // 1000.
    EXPECT_EQ(VideoGeometry::modeToClient(1280, 1280, 1000), 1000u);
    // Large modes on large windows do not overflow.
    EXPECT_EQ(VideoGeometry::modeToClient(1279, 1280, 3840000), 3837000u);
}

namespace {

// One call of the sink, with right and bottom exclusive.
struct Damage {
    uint32_t left, top, right, bottom;
};

std::vector<Damage> damages;
std::vector<HostCall::MouseEvent> mice;
uint32_t closes = 0;

// The records outlive each fixture object, so they are cleared before the new display can add to
// them. A failed ASSERT in SetUp keeps the test body from running without a display.
struct DisplayFixture : testing::Test {
    void SetUp() override
    {
        damages.clear();
        mice.clear();
        closes = 0;
        display.reset(HostDisplay::create("test"));
        ASSERT_TRUE(display);
        HostDisplay::Sink sink;
        // Returning true reports the change as delivered; the tests that refresh twice count on it
        // not being sent again.
        sink.damage = [](uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
            damages.push_back({ l, t, r, b });
            return true;
        };
        display->setSink(sink);
        // The key handler is null, as no test on this fixture sends a key.
        display->setHandlers(
            nullptr, [](HostCall::MouseEvent const& e) { mice.push_back(e); },
            [] {
                ++closes;
                return false;
            });
    }
    std::unique_ptr<HostDisplay> display;
};

}

TEST_F(DisplayFixture, ModesBeyondTheFourAreRefusedAndChangeNothing)
{
    uint32_t width = 0, height = 0, pitch = 0;
    // There is no current mode until one has been requested.
    EXPECT_FALSE(display->currentMode(width, height, pitch));
    ASSERT_TRUE(display->requestMode(1));
    // The accepted modes are 0 to 3. The checks that follow find mode 1 still in force after the
    // refusal.
    EXPECT_FALSE(display->requestMode(4));
    ASSERT_TRUE(display->currentMode(width, height, pitch));
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    // 800 pixels of 4 bytes each.
    EXPECT_EQ(pitch, 3200u);
    ASSERT_TRUE(display->requestMode(3));
    display->currentMode(width, height, pitch);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 1024u);
}

TEST_F(DisplayFixture, UnlockedChangesReachTheSinkAsOneClampedRectangle)
{
    ASSERT_TRUE(display->requestMode(0));
    void* address = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(display->lockVideo(&address, &pitch));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(pitch, 2560u);
    // Writes the last pixel of the mode: 2560 / 4 is 640 pixels a line, and 640 * 479 + 639 is
    // 307199, the last index of 640 x 480.
    static_cast<uint32_t*>(address)[pitch / 4 * 479 + 639] = 0x00FF0000;
    HostCall::VideoRect const first = { 10, 10, 19, 19 };
    display->unlockVideo(&first);
    ASSERT_TRUE(display->lockVideo(&address, &pitch));
    HostCall::VideoRect const second = { 5, 30, 12, 40 };
    display->unlockVideo(&second);
    // The two unlocks sent nothing by themselves; the refresh reports their union once. Edges 19
    // and 40, inclusive in the rectangles, arrive as 20 and 41.
    display->refresh();
    ASSERT_EQ(damages.size(), 1u);
    EXPECT_EQ(damages[0].left, 5u);
    EXPECT_EQ(damages[0].top, 10u);
    EXPECT_EQ(damages[0].right, 20u);
    EXPECT_EQ(damages[0].bottom, 41u);
    // Nothing has changed since the delivery, so a second refresh stays silent.
    display->refresh();
    EXPECT_EQ(damages.size(), 1u);
    // An unlock without a rectangle changes nothing on the screen.
    ASSERT_TRUE(display->lockVideo(&address, &pitch));
    display->unlockVideo(nullptr);
    display->refresh();
    EXPECT_EQ(damages.size(), 1u);
}

TEST_F(DisplayFixture, OnlyTheHolderUnlocksAndADeadHolderDoesNotBlockTheScreen)
{
    ASSERT_TRUE(display->requestMode(0));
    void* address = nullptr;
    uint32_t pitch = 0;
    // The thread takes the lock and ends without releasing it. The join makes sure that it is gone
    // before the next steps.
    std::thread([&] { ASSERT_TRUE(display->lockVideo(&address, &pitch)); }).join();
    // Another thread's unlock is ignored: its rectangle is not taken either.
    HostCall::VideoRect const stray = { 1, 1, 2, 2 };
    std::thread([&] { display->unlockVideo(&stray); }).join();
    // The holder ended while holding: the lock comes back, and the whole screen counts as changed.
    display->refresh();
    ASSERT_EQ(damages.size(), 1u);
    EXPECT_EQ(damages[0].left, 0u);
    EXPECT_EQ(damages[0].top, 0u);
    EXPECT_EQ(damages[0].right, 640u);
    EXPECT_EQ(damages[0].bottom, 480u);
    // This thread can lock now, so the lock really was recovered; the unlock keeps the test from
    // ending as its holder.
    ASSERT_TRUE(display->lockVideo(&address, &pitch));
    display->unlockVideo(nullptr);
}

TEST_F(DisplayFixture, PointerPositionsBecomeRelativeMotionAndCloseAsksTheHandler)
{
    display->pointer(100, 60, 0); // no mode yet: nothing
    EXPECT_TRUE(mice.empty());
    ASSERT_TRUE(display->requestMode(0));
    display->pointer(100, 60, 0);
    // The position is the same, so the motion is 0, but the button still makes an event. The extra
    // bit 0x100 must not reach the handler.
    display->pointer(100, 60, HostCall::mouseButton::left | 0x100);
    display->pointer(110, 50, HostCall::mouseButton::right);
    ASSERT_EQ(mice.size(), 3u);
    // The first motion counts from the middle of the 640 x 480 mode: 100 - 320 is -220 and 60 -
    // 240 is -180.
    EXPECT_EQ(mice[0].dx, -220);
    EXPECT_EQ(mice[0].dy, -180);
    EXPECT_EQ(mice[0].buttons, 0u);
    EXPECT_EQ(mice[1].dx, 0);
    EXPECT_EQ(mice[1].buttons, HostCall::mouseButton::left);
    EXPECT_EQ(mice[2].dx, 10);
    EXPECT_EQ(mice[2].dy, -10);
    EXPECT_EQ(mice[2].reserved[0], 0);
    EXPECT_EQ(mice[2].reserved[1], 0);
    // Positions outside are clamped to the last pixel, 639 and 479. 0xFFFFFFFF counts as a huge
    // value, not as -1, so the motion is 529 and 429 from (110, 50).
    display->pointer(5000, 0xFFFFFFFF, 0);
    ASSERT_EQ(mice.size(), 4u);
    EXPECT_EQ(mice[3].dx, 639 - 110);
    EXPECT_EQ(mice[3].dy, 479 - 50);
    // Each close asks the handler anew; the first does not silence the second.
    display->close();
    display->close();
    EXPECT_EQ(closes, 2u);
}
