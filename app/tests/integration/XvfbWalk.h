#pragma once

// What the Xvfb walks through the wizard share: the viewer's window driven with
// xdotool, its screenshots (xwd) and each step's wait for a settled screen that
// is then checked against the PNG kept beside the tests. Every wait and every
// outside tool has a limit.
#include "gui/base/tests/integration/ScreenBoot.h"
#include "gui/compound/StdDialog.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/display/tests/boot/XServer.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ShellCommand.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace XvfbWalk {

// Native seconds: the whole walk, the boot up to the viewer's window, one step,
// and one run of an outside tool. The walk stays below ctest's limit of 300.
constexpr int walkLimitSeconds = 240;
constexpr int bootLimitSeconds = 90;
constexpr int stepLimitSeconds = 40;
constexpr int toolLimitSeconds = 10;
// Native milliseconds the screen must stay the same to count as settled.
constexpr int settleMs = 600;

// Native milliseconds the screen must stay the same to show a box drawn whole: its
// drawing requests come a few milliseconds apart even on a loaded machine.
constexpr int boxStillMs = 100;
// Native milliseconds a box may take to be drawn whole.
constexpr int boxDrawnLimitMs = 10000;

// Where the pointer presses the wizard's buttons, in screen pixels.
struct Spot {
    int x;
    int y;
};

// Native milliseconds the screen must stay the same after Next on step 0: the
// drive scan runs first and its wait box checks it once a second.
constexpr int scanSettleMs = 3000;
// Next sits in the middle of step 0 and at the right from step 1 on, where
// Back is at the left and Start takes Next's place on the copy screen; the
// source drive is the first row of the drive pages, the target drive the second.
constexpr Spot firstNextButton = { 320, 448 };
constexpr Spot nextButton = { 595, 448 };
constexpr Spot backButton = { 44, 448 };
constexpr Spot startButton = nextButton;
constexpr Spot firstDriveRow = { 100, 216 };
constexpr Spot secondDriveRow = { 100, 233 };
// Where the pointer rests after a click, so that no button keeps its hover look.
constexpr Spot restingSpot = { 600, 30 };

// A screen area (edges included) painted over before a screen is compared: it
// shows values that differ from run to run.
struct Area {
    int left;
    int top;
    int right;
    int bottom;
};

// The summary box's button that starts the copy.
constexpr Spot startCopyButton = { 376, 311 };
// The report's button that closes it for a new copy.
constexpr Spot newCopyButton = { 279, 355 };
// The copy screen's elapsed time, time left and speed differ from run to run
// (the copy takes a second or three): where their values stand beside the boxes
// that show over the copy screen they are painted over; the report's elapsed
// time likewise.
constexpr Area copyTimes = { 466, 218, 630, 262 };
constexpr Area reportElapsed = { 300, 312, 412, 326 };
// The copy screen's run indicator beside the report: it holds the frame it showed
// when the copy ended, which depends on how long the copy ran.
constexpr Area reportRunIndicator = { 189, 216, 212, 254 };
// The colour of such an area in the kept PNGs.
constexpr uint32_t maskColour = 0xFF00FF;

// A shell command line cut off after toolLimitSeconds (xdotool's --sync and xwd
// wait on the X server without a limit of their own).
inline std::string bounded(std::string const& command)
{
    return "timeout " + std::to_string(HostProgram::timeLimit(toolLimitSeconds)) + " " + command;
}

// A command's exit status, cut off after toolLimitSeconds; its output is dropped.
inline int run(std::string const& command)
{
    return std::system((bounded(command) + " >/dev/null 2>&1").c_str());
}

inline std::string quoted(std::string const& path)
{
    return TestKit::shellQuote(path);
}

// The pixels of xwd's dump of a window of the screen's size, as blue, green, red
// and a zero byte each: a big-endian header of 25 words (its size first), the
// window's name, 12 bytes per colour, then the rows. Only 32-bit pixels of 8-bit
// channels are read; anything else, or a dump cut short, gives nothing.
inline std::vector<uint8_t> xwdPixels(std::vector<uint8_t> const& dump)
{
    constexpr size_t headerWords = 25;
    constexpr uint32_t zPixmap = 2;
    constexpr uint32_t colourBytes = 12;
    if (dump.size() < headerWords * 4)
        return {};
    uint32_t word[headerWords];
    for (size_t i = 0; i < headerWords; ++i)
        word[i] = uint32_t(dump[i * 4]) << 24 | uint32_t(dump[i * 4 + 1]) << 16 | uint32_t(dump[i * 4 + 2]) << 8
            | dump[i * 4 + 3];
    uint32_t const headerSize = word[0], format = word[2], width = word[4], height = word[5], byteOrder = word[7],
                   bitsPerPixel = word[11], bytesPerLine = word[12], colours = word[19];
    uint32_t const masks[3] = { word[16], word[15], word[14] }; // blue, green, red
    if (format != zPixmap || bitsPerPixel != 32 || width != uint32_t(ScreenBoot::screenWidth)
        || height != uint32_t(ScreenBoot::screenHeight) || bytesPerLine < width * 4 || byteOrder > 1)
        return {};
    uint64_t const start = uint64_t(headerSize) + uint64_t(colours) * colourBytes;
    if (headerSize < headerWords * 4 || start + uint64_t(bytesPerLine) * height > dump.size())
        return {};
    uint32_t shifts[3];
    for (size_t c = 0; c < 3; ++c) {
        if (masks[c] == 0)
            return {};
        shifts[c] = 0;
        while (!(masks[c] >> shifts[c] & 1))
            ++shifts[c];
        if (masks[c] >> shifts[c] != 0xFF)
            return {};
    }
    std::vector<uint8_t> bgra(size_t(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t const* row = dump.data() + start + uint64_t(y) * bytesPerLine;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t const* p = row + size_t(x) * 4;
            uint32_t const pixel = byteOrder == 0
                ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
            for (size_t c = 0; c < 3; ++c)
                bgra[(size_t(y) * width + x) * 4 + c] = uint8_t((pixel & masks[c]) >> shifts[c]);
        }
    }
    return bgra;
}

inline ScreenBoot::Screen shot(std::string const& window)
{
    std::vector<uint8_t> const bgra = xwdPixels(DisplayBoot::commandOutput(bounded("xwd -silent -id " + window)));
    if (bgra.empty())
        return ScreenBoot::Screen(1, 1);
    return ScreenBoot::Screen::fromBgra(bgra, ScreenBoot::screenWidth, ScreenBoot::screenHeight);
}

inline bool same(ScreenBoot::Screen const& a, ScreenBoot::Screen const& b)
{
    return a.width() == b.width() && a.height() == b.height() && a.rgb() == b.rgb();
}

// A box takes input only a while after it is drawn whole, which may take long on a
// slow machine: a hurried user's click waits until the box stops changing, then
// that while and a little more.
inline void awaitBoxReady(std::string const& window)
{
    auto const still = std::chrono::milliseconds(boxStillMs * KORVANE_TIME_SCALE);
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boxDrawnLimitMs * KORVANE_TIME_SCALE);
    ScreenBoot::Screen last = shot(window);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(still);
        ScreenBoot::Screen const now = shot(window);
        if (now.width() > 1 && same(now, last))
            break;
        last = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(StdDialog::inputGuardMs + 250));
}

// True when both screens show the same pixels in the area (edges included).
inline bool sameArea(ScreenBoot::Screen const& a, ScreenBoot::Screen const& b, Area area)
{
    if (a.width() != b.width() || a.height() != b.height() || a.width() == 1)
        return false;
    for (int32_t y = area.top; y <= area.bottom; ++y) {
        for (int32_t x = area.left; x <= area.right; ++x) {
            if (a.at(x, y) != b.at(x, y))
                return false;
        }
    }
    return true;
}

// Screenshots until the area differs from (or, with `gone`, equals again) the
// screen without what is awaited there; false when limitMs (native) pass first.
inline bool awaitArea(std::string const& window, ScreenBoot::Screen const& without, Area area, bool gone, int limitMs)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs * KORVANE_TIME_SCALE);
    for (;;) {
        ScreenBoot::Screen const now = shot(window);
        if (now.width() > 1 && sameArea(now, without, area) == gone)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline bool updating()
{
    char const* const update = std::getenv("KORVANE_UPDATE_EXPECTED");
    return update && std::string(update) == "1";
}

// The first visible viewer window once the product has written its log; empty
// when none shows within bootLimitSeconds.
inline std::string viewerWindow(HostProgram& host, std::string const& appLog)
{
    std::string window;
    host.waitUntil(
        [&] {
            window = DisplayBoot::commandText(bounded("xdotool search --onlyvisible --class korvane-view")
                                              + " 2>/dev/null | head -n 1");
            return !window.empty() && !IntegrationResult::readText(appLog).empty();
        },
        bootLimitSeconds);
    return window;
}

// Drives the viewer's window and keeps the screen of the step before.
class Session {
public:
    Session(HostProgram& host, std::string window, std::chrono::steady_clock::time_point walkEnd)
        : m_host(host)
        , m_window(std::move(window))
        , m_walkEnd(walkEnd)
    {
    }

    HostProgram& host() { return m_host; }
    std::string const& window() const { return m_window; }

    void xdotool(std::string const& words) { DisplayBoot::commandText(bounded("xdotool " + words) + " 2>/dev/null"); }
    void click(Spot at)
    {
        xdotool("mousemove --window " + m_window + " " + std::to_string(at.x) + " " + std::to_string(at.y)
                + " click 1 mousemove --window " + m_window + " " + std::to_string(restingSpot.x) + " "
                + std::to_string(restingSpot.y));
    }
    void key(std::string const& name) { xdotool("windowfocus --sync " + m_window + " key " + name); }
    // The key held down for ms (native) while the keyboard repeats it, then let go.
    void holdKey(std::string const& name, int ms)
    {
        xdotool("windowfocus --sync " + m_window + " keydown " + name);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        xdotool("keyup " + name);
    }

    // The settled screen of this step, with the masked areas painted over,
    // checked against the kept PNG name.png; a step of the form "(what)" has no
    // kept PNG: its screen only has to settle.
    std::string expectStep(std::string const& name, int settleAfterMs = settleMs, std::vector<Area> const& mask = {})
    {
        bool const kept = name.empty() || name.front() != '(';
        std::string const png = std::string(KORVANE_SCREEN_DIR) + "/integration/" + name + ".png";
        ScreenBoot::Screen expected;
        std::string error;
        bool const haveExpected = kept && !updating() && ScreenBoot::Screen::readPng(png, &expected, error);
        ScreenBoot::Screen shown = ScreenBoot::Screen(1, 1);
        ScreenBoot::Screen last = ScreenBoot::Screen(1, 1);
        auto since = std::chrono::steady_clock::now();
        auto const settleTime = std::chrono::milliseconds(settleAfterMs * KORVANE_TIME_SCALE);
        bool settled = false;
        int const limit = limitSeconds();
        bool const ended = m_host.waitUntil(
            [&] {
                ScreenBoot::Screen now = shot(m_window);
                if (now.width() > 1) {
                    for (Area const& area : mask)
                        now.fill(area.left, area.top, area.right, area.bottom, maskColour);
                }
                if (!same(now, last)) {
                    last = now;
                    since = std::chrono::steady_clock::now();
                    return false;
                }
                if (now.width() == 1 || same(now, m_previous) || std::chrono::steady_clock::now() - since < settleTime)
                    return false;
                shown = now;
                settled = true;
                return !haveExpected || same(now, expected);
            },
            limit);
        if (!settled && ended)
            return name + ": the product ended before the screen showed";
        if (!settled)
            return name + ": the screen did not settle on a new picture within " + std::to_string(limit)
                + " s (native)";
        m_previous = shown;
        return kept ? ScreenBoot::compareWithFile(name, shown, png) : "";
    }

private:
    // What is left of the walk for one step, in native seconds (waitUntil scales them).
    int limitSeconds() const
    {
        auto const left = std::chrono::duration_cast<std::chrono::seconds>(m_walkEnd
                                                                           - std::chrono::steady_clock::now());
        int const native = int(left.count()) / KORVANE_TIME_SCALE;
        return std::max(1, std::min(stepLimitSeconds, native));
    }

    HostProgram& m_host;
    std::string m_window;
    std::chrono::steady_clock::time_point m_walkEnd;
    ScreenBoot::Screen m_previous = ScreenBoot::Screen(1, 1);
};

// One step of a walk: its input, then the name of the screen it leads to.
struct Step {
    std::function<void()> input;
    std::string screen;
    int settleAfterMs = settleMs;
    std::vector<Area> mask = {};
};

// Each step's difference from its kept screen; the walk stops at the first step
// that does not show.
inline std::vector<std::string> walk(Session& session, std::vector<Step> const& steps)
{
    std::vector<std::string> differences;
    for (Step const& step : steps) {
        step.input();
        differences.push_back(session.expectStep(step.screen, step.settleAfterMs, step.mask));
        if (differences.back().find("did not settle") != std::string::npos
            || differences.back().find("product ended") != std::string::npos)
            break;
    }
    return differences;
}

// The steps from the welcome screen to the copy screen of the first drive onto
// the second; those screens only have to show.
inline std::vector<Step> toCopyScreen(Session& session)
{
    return {
        { [] {}, "(welcome)" },
        { [&] { session.key("Return"); }, "(step 0)" },
        { [&] { session.click(firstNextButton); }, "(step 1)", scanSettleMs },
        { [&] { session.click(firstDriveRow); }, "(source chosen)" },
        { [&] { session.click(nextButton); }, "(step 2)" },
        { [&] { session.click(secondDriveRow); }, "(target chosen)" },
        { [&] { session.click(nextButton); }, "(step 3)" },
        { [&] { session.click(nextButton); }, "(step 4)" },
    };
}

// Busy loops in child processes for as long as the guard lives; each ends by
// itself after limitSeconds should the guard never run.
class BusyProcesses {
public:
    BusyProcesses(int count, int limitSeconds)
    {
        for (int i = 0; i < count; ++i) {
            pid_t const pid = fork();
            if (pid == 0) {
                alarm(unsigned(limitSeconds));
                for (volatile uint64_t spin = 0;; spin = spin + 1) {}
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyProcesses(BusyProcesses const&) = delete;
    BusyProcesses& operator=(BusyProcesses const&) = delete;
    size_t count() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};

// One boot of the product under a fresh Xvfb: choice with these arguments
// (logging to logPath, the program's log at productLog), walked from its first
// screen through the steps made for the session; when every step showed, `after`
// goes on with the session. The product runs until the walk's end.
struct ProductWalk {
    bool booted = false;
    std::vector<std::string> differences;
    // The host's log, or why nothing ran.
    std::string log;
    // Whether the product had ended by itself by the walk's end, and its exit status.
    bool ended = false;
    int status = -1;
};

inline ProductWalk walkProduct(std::vector<std::string> const& arguments, std::string const& logPath,
                               std::string const& productLog,
                               std::function<std::vector<Step>(Session&)> const& stepsFor,
                               std::function<void(Session&)> const& after = {})
{
    ProductWalk result;
    setenv("KORVANE_GIVEN_DRIVES_ONLY", "1", 1);
    XServer server;
    if (server.display().empty()) {
        result.log = "Xvfb did not start";
        return result;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    {
        HostProgramOptions desktop;
        desktop.desktop = true;
        auto const walkEnd = std::chrono::steady_clock::now()
            + std::chrono::seconds(HostProgram::timeLimit(walkLimitSeconds));
        HostProgram host(KORVANE_CHOICE, arguments, desktop);
        std::string const window = viewerWindow(host, productLog);
        result.booted = !window.empty();
        if (result.booted) {
            Session session(host, window, walkEnd);
            result.differences = walk(session, stepsFor(session));
            if (after && (result.differences.empty() || result.differences.back().empty()))
                after(session);
        }
        result.ended = host.ended();
        result.status = host.status();
    }
    result.log = IntegrationResult::readText(logPath);
    std::string const socket = DisplayBoot::socketPath(result.log);
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
    return result;
}

// A boot of the product on these drives (and image volumes), its logs in base
// ("choice.log", and "logs/" with the program's "korvane.log").
inline ProductWalk walkDrives(std::filesystem::path const& base, std::vector<std::string> const& drives,
                              std::function<std::vector<Step>(Session&)> const& stepsFor,
                              std::function<void(Session&)> const& after = {},
                              std::vector<std::string> const& volumes = {})
{
    std::string const logPath = (base / "choice.log").string();
    std::string const logs = (base / "logs").string();
    std::vector<std::string> arguments = { "--log", logPath, "--logs", logs };
    for (std::string const& drive : drives)
        arguments.insert(arguments.end(), { "--drive", drive });
    for (std::string const& volume : volumes)
        arguments.insert(arguments.end(), { "--volume", volume });
    arguments.push_back("run");
    return walkProduct(arguments, logPath, logs + "/korvane.log", stepsFor, after);
}

}
