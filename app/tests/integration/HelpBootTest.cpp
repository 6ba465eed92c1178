// The help viewer in the booted product, driven through the viewer: the wizard is
// walked from the copy type to the copy screen with two small image files as its
// only drives (KORVANE_GIVEN_DRIVES_ONLY), and at every step the help key and the
// help button open the page of the step in a pale yellow frame at (130, 5) of
// 380 x 240; a click on its first link opens the linked page in the same frame and
// Escape hides it. Each page shown must match the picture of it kept beside this
// file (KORVANE_UPDATE_EXPECTED=1 writes them anew) and have its number of links
// (each underlined in the link colour). A second boot, with the product's files
// telling German as the installed language, shows the German pages. No copy starts.
#include "app/tests/integration/ProductPacket.h"
#include "app/tests/integration/XvfbWalk.h"
#include "testsupport/ScratchDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace IntegrationResult;
using ScreenBoot::Screen;

namespace {

constexpr uint32_t rootColour = 0x06274E;
constexpr uint32_t pageColour = 0xFFFFE1;
constexpr uint32_t linkColour = 0x000080;
// The window manager's key codes of Escape and the help key.
constexpr uint32_t escapeKey = 1;
constexpr uint32_t helpKey = 2;
// The help frame's place and size.
constexpr uint32_t frameLeft = 130;
constexpr uint32_t frameTop = 5;
constexpr uint32_t frameWidth = 380;
constexpr uint32_t frameHeight = 240;
// The wizard's help button, right of the step title.
constexpr XvfbWalk::Spot helpButton = { 579, 168 };

constexpr uint64_t sourceBytes = 4 << 20;
constexpr uint64_t targetBytes = 8 << 20;

// The help page shown: the box of its pale yellow pixels, the underlines of its
// links (runs of at least 12 pixels in the link colour inside the box), top down,
// and the frame's picture.
struct HelpShown {
    bool shown = false;
    uint32_t left = ScreenBoot::screenWidth, top = ScreenBoot::screenHeight, right = 0, bottom = 0;
    std::vector<XvfbWalk::Spot> links;
    Screen picture = Screen(1, 1);
};

HelpShown helpOf(Screen const& screen)
{
    HelpShown help;
    uint32_t count = 0;
    for (uint32_t y = 0; y < screen.height(); ++y) {
        for (uint32_t x = 0; x < screen.width(); ++x) {
            if (screen.at(x, y) != pageColour)
                continue;
            ++count;
            help.left = std::min(help.left, x);
            help.right = std::max(help.right, x);
            help.top = std::min(help.top, y);
            help.bottom = std::max(help.bottom, y);
        }
    }
    // The frame's 380 x 240 mostly shows the page's colour.
    help.shown = count > 300 * 150;
    if (!help.shown)
        return help;
    uint32_t lastRow = 0;
    for (uint32_t y = help.top; y <= help.bottom; ++y) {
        uint32_t run = 0;
        bool underlined = false;
        for (uint32_t x = help.left; x <= help.right + 1; ++x) {
            if (x <= help.right && screen.at(x, y) == linkColour) {
                ++run;
                continue;
            }
            // An underline may be several rows thick: its first row counts.
            if (run >= 12 && lastRow + 1 != y)
                help.links.push_back({ int(x - run / 2 - 1), int(y) });
            underlined = underlined || run >= 12;
            run = 0;
        }
        if (underlined)
            lastRow = y;
    }
    help.picture = Screen(frameWidth, frameHeight);
    for (uint32_t y = 0; y < frameHeight; ++y)
        for (uint32_t x = 0; x < frameWidth; ++x)
            help.picture.set(x, y, screen.at(frameLeft + x, frameTop + y));
    return help;
}

// The booted product seen and driven through the viewer.
class Product {
public:
    explicit Product(TestViewer& viewer)
        : m_viewer(viewer)
    {
    }

    void key(uint32_t code)
    {
        EXPECT_TRUE(m_viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, code, 0, 0, 1 }));
        EXPECT_TRUE(m_viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, code, 0, 0, 0 }));
    }

    // A click, then the pointer rests where it gives nothing a hover look.
    void click(XvfbWalk::Spot at)
    {
        using namespace ViewerProtocol;
        EXPECT_TRUE(ScreenBoot::click(m_viewer, at.x, at.y));
        EXPECT_TRUE(m_viewer.send(
            Pointer { pointerType, uint32_t(XvfbWalk::restingSpot.x), uint32_t(XvfbWalk::restingSpot.y), 0 }));
    }

    // The screen once it differs from the one before the input and has stayed the
    // same for settleMs (native); a 1 x 1 screen when it does not within a step's limit.
    Screen settled(Screen const& before, int settleMs = XvfbWalk::settleMs)
    {
        Screen last(1, 1), result(1, 1);
        auto since = std::chrono::steady_clock::now();
        auto const settleTime = std::chrono::milliseconds(settleMs * KORVANE_TIME_SCALE);
        ScreenBoot::screenShows(
            m_viewer,
            [&](Screen const& now) {
                if (!XvfbWalk::same(now, last)) {
                    last = now;
                    since = std::chrono::steady_clock::now();
                    return false;
                }
                if (XvfbWalk::same(now, before) || std::chrono::steady_clock::now() - since < settleTime)
                    return false;
                result = now;
                return true;
            },
            XvfbWalk::stepLimitSeconds);
        return result;
    }

    Screen now() { return ScreenBoot::shown(m_viewer); }

    // The help page once it shows that many links and has settled.
    HelpShown help(size_t links)
    {
        HelpShown help;
        Screen last(1, 1);
        ScreenBoot::screenShows(
            m_viewer,
            [&](Screen const& now) {
                bool const same = XvfbWalk::same(now, last);
                last = now;
                help = helpOf(now);
                return same && help.shown && help.links.size() == links;
            },
            XvfbWalk::stepLimitSeconds);
        return help;
    }

    bool helpHidden()
    {
        return ScreenBoot::screenShows(
            m_viewer, [](Screen const& now) { return !helpOf(now).shown; }, XvfbWalk::stepLimitSeconds);
    }

    // Waits for the window and closes the welcome message (pale yellow as well) once
    // it is drawn whole and takes keys.
    bool windowUp()
    {
        bool const up = ScreenBoot::screenShows(
            m_viewer,
            [](Screen const& now) {
                return now.at(4, 470) == rootColour && now.at(635, 4) == rootColour && helpOf(now).shown;
            },
            XvfbWalk::bootLimitSeconds);
        settled(Screen(1, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(StdDialog::inputGuardMs + 250));
        key(escapeKey);
        bool const hidden = helpHidden();
        // The box is gone before its answer has run, and what reaches the window
        // meanwhile is dropped: the next key waits until the screen (the pointer's
        // wait shape with it) has settled.
        settled(Screen(1, 1));
        return up && hidden;
    }

private:
    TestViewer& m_viewer;
};

// A help page and how many links it has.
struct Page {
    std::string name;
    size_t links;
};

// The picture of a page against the one kept for it.
std::string pageMatches(Page const& page, HelpShown const& shown)
{
    if (!shown.shown)
        return page.name + ": no help frame";
    if (shown.links.size() != page.links)
        return page.name + ": " + std::to_string(shown.links.size()) + " links";
    if (shown.left != frameLeft || shown.top != frameTop || shown.right + 1 != frameLeft + frameWidth
        || shown.bottom + 1 != frameTop + frameHeight)
        return page.name + ": the frame is at (" + std::to_string(shown.left) + ", " + std::to_string(shown.top)
            + ") to (" + std::to_string(shown.right) + ", " + std::to_string(shown.bottom) + ")";
    std::string const name = "korvane-help-" + page.name;
    return ScreenBoot::compareWithFile(name, shown.picture,
                                       std::string(KORVANE_SCREEN_DIR) + "/integration/" + name + ".png");
}

// The help of a step: the help key opens its page, the first link on it the linked
// page, Escape hides the frame; the help button brings the step's page back as the
// key showed it, and Escape hides it again.
void expectStepHelp(Product& product, Page const& page, Page const& linked)
{
    SCOPED_TRACE(page.name);
    product.key(helpKey);
    HelpShown const byKey = product.help(page.links);
    EXPECT_EQ(pageMatches(page, byKey), "") << "by the help key";
    if (byKey.links.empty())
        return;
    product.click({ byKey.links[0].x, byKey.links[0].y - 3 });
    EXPECT_EQ(pageMatches(linked, product.help(linked.links)), "") << "by its first link";
    product.key(escapeKey);
    EXPECT_TRUE(product.helpHidden()) << "Escape left the help frame shown";

    product.click(helpButton);
    HelpShown const byButton = product.help(page.links);
    EXPECT_EQ(pageMatches(page, byButton), "") << "by the help button";
    EXPECT_TRUE(XvfbWalk::same(byButton.picture, byKey.picture)) << "the button showed the page otherwise";
    product.key(escapeKey);
    EXPECT_TRUE(product.helpHidden()) << "Escape left the help frame shown";
}

// A boot of choice with the two drives, and optionally an add-on packet of its own.
struct Boot {
    std::filesystem::path base;
    std::string logPath;
    std::string packet;

    explicit Boot(std::string const& name)
        : base(TestKit::temporaryDirectory() + "/korvane-help-boot-" + std::to_string(getpid()) + "-" + name)
        , logPath((base / "choice.log").string())
    {
        std::filesystem::create_directories(base);
        for (auto const& [file, bytes] :
             { std::pair("fixture.img", sourceBytes), std::pair("target.img", targetBytes) }) {
            std::ofstream((base / file).string()).close();
            std::filesystem::resize_file(base / file, bytes);
        }
    }
    ~Boot()
    {
        std::string const socket = DisplayBoot::socketPath(readText(logPath));
        if (!socket.empty())
            std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
        std::filesystem::remove_all(base);
    }

    std::vector<std::string> arguments() const
    {
        std::vector<std::string> words { "--log",   logPath,
                                         "--logs",  (base / "logs").string(),
                                         "--drive", (base / "fixture.img").string(),
                                         "--drive", (base / "target.img").string(),
                                         "--viewer" };
        if (!packet.empty())
            words.insert(words.begin(), { "--packet", packet });
        words.push_back("run");
        return words;
    }

    // Boots choice, waits for the window, closes the welcome message and hands the
    // product to walk; the host's log, checked for faults in user code.
    void run(std::function<void(Product&)> const& walk)
    {
        setenv("KORVANE_GIVEN_DRIVES_ONLY", "1", 1);
        {
            HostProgram host(KORVANE_CHOICE, arguments());
            host.waitUntil([&] { return !DisplayBoot::socketPath(readText(logPath)).empty(); },
                           XvfbWalk::bootLimitSeconds);
            std::string const socket = DisplayBoot::socketPath(readText(logPath));
            ASSERT_FALSE(socket.empty()) << readText(logPath);
            TestViewer viewer(socket);
            ASSERT_TRUE(viewer.connected) << socket;
            Product product(viewer);
            ASSERT_TRUE(product.windowUp()) << "no window, or the welcome message stayed\n" << readText(logPath);
            walk(product);
        }
        std::string const log = readText(logPath);
        EXPECT_EQ(log.find("exception in user code"), std::string::npos) << log;
    }
};

}

TEST(KorvaneHelpBoot, EveryWizardStepOpensItsOwnHelpPage)
{
    Boot("en").run([](Product& product) {
        Page const topics { "topics", 5 };
        expectStepHelp(product, { "copytype", 1 }, topics);

        // Next waits for the drive scan, then shows the source drives.
        product.click(XvfbWalk::firstNextButton);
        Screen step = product.settled(product.now(), XvfbWalk::scanSettleMs);
        ASSERT_GT(step.width(), 1u) << "no source step";
        expectStepHelp(product, { "srcdrv", 3 }, { "srcpart", 3 });

        product.click(XvfbWalk::firstDriveRow);
        product.settled(step);
        product.click(XvfbWalk::nextButton);
        step = product.settled(product.now());
        ASSERT_GT(step.width(), 1u) << "no target step";
        expectStepHelp(product, { "dstdrv", 3 }, { "dstpart", 3 });

        product.click(XvfbWalk::secondDriveRow);
        product.settled(step);
        product.click(XvfbWalk::nextButton);
        step = product.settled(product.now());
        ASSERT_GT(step.width(), 1u) << "no options step";
        expectStepHelp(product, { "options", 1 }, topics);

        // Next on the options shows the copy screen; nothing starts before Start.
        product.click(XvfbWalk::nextButton);
        step = product.settled(product.now());
        ASSERT_GT(step.width(), 1u) << "no copy screen";
        expectStepHelp(product, { "copyscreen", 1 }, topics);
    });
}

// The language is the one the product's files tell (the installed language line of
// korvane.product.txt): a packet of the product with that line saying German.
TEST(KorvaneHelpBoot, GermanPagesShowWhenGermanIsInstalled)
{
    Boot boot("de");
    boot.packet = (boot.base / "product-de.packet").string();
    std::string error;
    ASSERT_TRUE(writeProductPacket(boot.packet, "Deutsch", error)) << error;
    boot.run([](Product& product) { expectStepHelp(product, { "copytype-de", 1 }, { "topics-de", 5 }); });
}
