// The terminal's cells, scrolling and echo, its key script and host ring, and its
// drawing into video memory, with the host functions answered by the test.
#include "hostkernel/display/KeyTranslation.h"
#include "platform/hostcall/HostCall.h"
#include "platform/osterminal/TerminalFont.h"
#include "platform/osterminal/TerminalMan.h"
#include "runtime/KernelCall.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The host's video memory and keyboard ring as the test offers them.
constexpr uint32_t videoWidth = 640;
constexpr uint32_t videoHeight = 480;
std::vector<uint32_t> video(videoWidth* videoHeight);
std::vector<std::vector<int32_t>> unlocked;
uint32_t locks = 0;
std::vector<uint32_t> ringCodes;

uint32_t lockVideo(void** address, uint32_t* pitch)
{
    ++locks;
    *address = video.data();
    *pitch = videoWidth * 4;
    return 1;
}

void unlockVideo(HostCall::VideoRect const* rectangle)
{
    unlocked.push_back(
        rectangle ? std::vector<int32_t> { rectangle->left, rectangle->top, rectangle->right, rectangle->bottom }
                  : std::vector<int32_t>());
}

void keyboardEvent(HostCall::KeyEvent* event)
{
    uint32_t const code = ringCodes.empty() ? 0 : ringCodes.front();
    if (!ringCodes.empty())
        ringCodes.erase(ringCodes.begin());
    *event = HostCall::KeyEvent { code, 0, 'k', 1 };
}

static_assert(HostCall::hasShape<HostCall::LockVideo>(&lockVideo));
static_assert(HostCall::hasShape<HostCall::UnlockVideo>(&unlockVideo));
static_assert(HostCall::hasShape<HostCall::GetKeyboardEvent>(&keyboardEvent));

class TerminalTest : public ::testing::Test {
protected:
    TerminalTest()
        : kernel(FakeKernel::start())
    {
    }

    ~TerminalTest() override
    {
        FakeKernel* fake = &kernel;
        kernel.answer(KernelCall::sysInfo, [fake](KernelCallBlock& block) { fake->defaultAnswer(block); });
    }

    // The host answers the lookup of its display and keyboard functions.
    void offerHostFunctions()
    {
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            block.result = 0;
            if (block.sysArgs[0] != 0x20010)
                return;
            std::string const name = reinterpret_cast<char const*>(block.sysArgs[1]);
            if (name == "ddLockVideo")
                block.result = uint32_t(reinterpret_cast<uintptr_t>(&lockVideo));
            else if (name == "ddUnlockVideo")
                block.result = uint32_t(reinterpret_cast<uintptr_t>(&unlockVideo));
            else if (name == "getKeyboardEvent")
                block.result = uint32_t(reinterpret_cast<uintptr_t>(&keyboardEvent));
        });
    }

    static void print(Ref<TerminalScreen> const& screen, std::string const& text)
    {
        screen->output()->write(text.data(), uint32_t(text.size()));
    }

    static std::string row(Ref<TerminalScreen> const& screen, uint32_t row, uint32_t length)
    {
        std::string text;
        for (uint32_t c = 0; c < length; ++c)
            text += screen->cellCharacter(c, row);
        return text;
    }

    FakeKernel& kernel;
};

}

TEST_F(TerminalTest, outputFillsCellsInTheirColoursAndEchoesWholeLines)
{
    Ref<CaptureOutStrm> sink = CaptureOutStrm::create();
    Ref<TerminalMan> terminal = TerminalMan::createHeadless(Ref<OutStrm>(sink), Ref<InStrm>());
    ASSERT_TRUE(terminal);
    Ref<TerminalScreen> screen = terminal->screen();
    screen->setColors(0xFFFFFF, 0x000080);
    screen->clear();
    print(screen, "ab\r\ncd");
    EXPECT_EQ(row(screen, 0, 3), "ab ");
    EXPECT_EQ(row(screen, 1, 3), "cd ");
    EXPECT_EQ(sink->text(), "ab\n"); // the unfinished line waits
    screen->setCursor(1, 0);
    screen->setColors(0x000080, 0xFFFFFF);
    print(screen, "X\n");
    EXPECT_EQ(row(screen, 0, 3), "aX ");
    EXPECT_EQ(screen->cellForeground(1, 0), 0x000080u);
    EXPECT_EQ(screen->cellBackground(1, 0), 0xFFFFFFu);
    EXPECT_EQ(screen->cellBackground(0, 0), 0x000080u);
    EXPECT_EQ(screen->cellBackground(5, 20), 0x000080u); // cleared in navy
    EXPECT_EQ(sink->text(), "ab\ncdX\n");

    // The cursor stays on the screen; a character past the last column starts a line.
    screen->setCursor(500, 500);
    print(screen, "yz");
    EXPECT_EQ(screen->cellCharacter(TerminalScreen::columns - 1, TerminalScreen::rows - 2), 'y');
    EXPECT_EQ(screen->cellCharacter(0, TerminalScreen::rows - 1), 'z');
    EXPECT_EQ(screen->cellCharacter(TerminalScreen::columns, 0), 0);
}

TEST_F(TerminalTest, aFullScreenScrollsUp)
{
    Ref<TerminalMan> terminal = TerminalMan::createHeadless(Ref<OutStrm>(), Ref<InStrm>());
    Ref<TerminalScreen> screen = terminal->screen();
    for (uint32_t i = 0; i < TerminalScreen::rows + 2; ++i)
        print(screen, "line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(row(screen, 0, 7), "line 3 ");
    EXPECT_EQ(row(screen, TerminalScreen::rows - 2, 7), "line 31");
    EXPECT_EQ(row(screen, TerminalScreen::rows - 1, 3), "   ");
}

TEST_F(TerminalTest, keysComeFromTheScriptThenFromTheHostRing)
{
    Ref<InStrm> script(BytesInStrm::create("87 41\n 1,103"));
    Ref<TerminalKeyboard> headless = TerminalMan::createHeadless(Ref<OutStrm>(), script)->keyboard();
    std::vector<uint32_t> codes;
    KeyEvent event {};
    while (headless->readEvent(&event)) {
        EXPECT_EQ(event.kind, KeyEvent::pressed);
        codes.push_back(event.code);
    }
    EXPECT_EQ(codes, (std::vector<uint32_t> { 87, 41, 1, 103 }));
    EXPECT_FALSE(headless->readEvent(&event));

    offerHostFunctions();
    // The ring carries what the host makes of a keyboard's USB usages: Up, Return,
    // Down, Escape, number-pad Enter, and A, a key the menus do not name.
    struct Typed {
        uint32_t usage;
        uint32_t code; // as the log writer's menu compares it
    };
    Typed const typed[] = { { 82, 85 }, { 40, 41 }, { 81, 87 }, { 41, 1 }, { 88, 41 }, { 4, 43 } };
    ringCodes.clear();
    for (Typed const& key : typed)
        ringCodes.push_back(KeyTranslation::usageKeyCode(key.usage, false));
    Ref<TerminalKeyboard> keyboard = TerminalKeyboard::create(Ref<InStrm>(BytesInStrm::create("7")), true);
    ASSERT_TRUE(keyboard->readEvent(&event));
    EXPECT_EQ(event.code, 7u);
    for (Typed const& key : typed) {
        ASSERT_TRUE(keyboard->readEvent(&event));
        EXPECT_EQ(event.character, 'k');
        EXPECT_EQ(event.kind, KeyEvent::pressed);
        EXPECT_EQ(event.code, key.code) << "usage " << key.usage;
    }
}

TEST_F(TerminalTest, cellsAreDrawnInTheVideoMemoryWithTheFont)
{
    offerHostFunctions();
    std::fill(video.begin(), video.end(), 0x123456);
    unlocked.clear();
    locks = 0;
    Ref<TerminalScreen> screen = TerminalScreen::create(Ref<OutStrm>(), true);
    ASSERT_TRUE(screen);
    // Made in white on black: the whole screen is drawn black.
    EXPECT_EQ(video[0], 0u);
    EXPECT_EQ(video[videoWidth * videoHeight - 1], 0u);
    screen->setCursor(2, 1);
    screen->setColors(0xFF0000, 0x0000FF);
    print(screen, "A");
    ASSERT_EQ(unlocked.size(), locks);
    EXPECT_EQ(unlocked.back(), (std::vector<int32_t> { 16, 16, 23, 31 })); // the one cell
    uint8_t const* glyph = TerminalFont::glyph('A');
    uint32_t ink = 0;
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            uint32_t const pixel = video[(16 + y) * videoWidth + 16 + x];
            bool const set = glyph[y] & (0x80 >> x);
            EXPECT_EQ(pixel, set ? 0xFF0000u : 0x0000FFu) << x << "," << y;
            ink += set;
        }
    }
    EXPECT_GT(ink, 20u);
    EXPECT_EQ(video[16 * videoWidth + 8], 0u); // the cell before keeps its black
}

TEST_F(TerminalTest, everyPrintableCharacterHasItsOwnGlyph)
{
    std::vector<std::vector<uint8_t>> seen;
    for (int c = 0x21; c < 0x7F; ++c) {
        uint8_t const* glyph = TerminalFont::glyph(uint8_t(c));
        std::vector<uint8_t> rows(glyph, glyph + TerminalFont::height);
        EXPECT_NE(std::count(rows.begin(), rows.end(), 0), long(TerminalFont::height)) << char(c);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), rows), seen.end()) << char(c);
        seen.push_back(rows);
    }
    EXPECT_EQ(TerminalFont::glyph(0x7F), TerminalFont::glyph(0x01)); // the box
}
