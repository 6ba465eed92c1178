// A boot leaves logs in the logs directory; in later boots the log writer saves
// them into a new host file (started as a user starts it, by choice's word
// "logs"), onto a floppy image and onto a partitioned USB disk image given as
// drives, picked in its menu by a key script or by keys typed into the host's
// window. The real tools check every file it wrote against the logs.
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "hostkernel/display/KeyTranslation.h"
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"
#include "tools/packet/PacketWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;
// Native seconds a finished run has to end in.
constexpr int endLimitSeconds = 20;
// The end status of a boot that is not to end by itself.
constexpr int runsOn = -1;

std::vector<uint8_t> bytes(std::string const& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

int shell(std::string const& command)
{
    return std::system(command.c_str());
}

using TestKit::shellQuote;

class LogWriterBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = TestKit::temporaryDirectory() + "/logwriter-boot-" + std::to_string(getpid());
        logs = base + "-logs";
        volume = base + "-volume";
        std::filesystem::create_directories(logs);
        std::filesystem::create_directories(volume);
    }

    void TearDown() override
    {
        for (std::string const& path : cleanup)
            std::filesystem::remove_all(path);
        std::filesystem::remove_all(logs);
        std::filesystem::remove_all(volume);
    }

    // A packet of the product's images and the test's own files.
    std::string packet(std::string const& name, std::vector<PacketWriter::AddonFile> files)
    {
        std::ifstream list(KORVANE_PRODUCT_IMAGES);
        for (std::string path; std::getline(list, path);) {
            std::vector<uint8_t> image = readImage(path);
            EXPECT_FALSE(image.empty()) << path;
            files.push_back({ std::filesystem::path(path).filename().string(), image });
        }
        std::string error;
        std::vector<uint8_t> data = PacketWriter::addonPacket(files, error);
        EXPECT_FALSE(data.empty()) << error;
        std::string const path = base + "-" + name + ".packet";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(data.data()), long(data.size()));
        cleanup.push_back(path);
        return path;
    }

    // Boots the packet (empty: the product's own, appended to choice) until the log
    // holds the line; the host log. The command words follow the options ("run"
    // when none are given). A boot given an end status must then end by itself,
    // with that status (1 when the log writer saved nothing). With `typist`, the
    // host waits for a viewer, which typist then is.
    std::string boot(std::string const& name, std::string const& packetPath, std::vector<std::string> extra,
                     std::function<bool(std::string const&)> done, int endStatus = runsOn,
                     std::vector<std::string> const& command = { "run" },
                     std::function<void(TestViewer&, std::string const& logPath)> typist = {})
    {
        std::string const logPath = base + "-" + name + ".log";
        cleanup.push_back(logPath);
        std::vector<std::string> arguments { "--log", logPath, "--logs", logs };
        if (!packetPath.empty())
            arguments.insert(arguments.begin(), { "--packet", packetPath });
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (typist)
            arguments.push_back("--viewer");
        arguments.insert(arguments.end(), command.begin(), command.end());
        HostProgram host(KORVANE_CHOICE, arguments);
        // The viewer stays connected until the host has ended.
        std::unique_ptr<TestViewer> viewer;
        if (typist) {
            host.waitUntil([&] { return !DisplayBoot::socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
            std::string const socket = DisplayBoot::socketPath(readText(logPath));
            EXPECT_FALSE(socket.empty()) << name << ": no viewer socket\n" << readText(logPath);
            if (!socket.empty())
                viewer = std::make_unique<TestViewer>(socket);
            EXPECT_TRUE(viewer && viewer->connected) << name << ": no viewer connection on " << socket;
            if (viewer && viewer->connected)
                typist(*viewer, logPath);
        }
        host.waitUntil([&] { return done(readText(logPath)); }, timeLimitSeconds);
        std::string const log = readText(logPath);
        EXPECT_TRUE(done(log)) << name << " did not finish within " << HostProgram::timeLimit(timeLimitSeconds)
                               << " s\n"
                               << log;
        if (endStatus != runsOn) {
            host.waitUntil({}, endLimitSeconds);
            EXPECT_TRUE(host.ended()) << name << " did not end by itself\n" << log;
            EXPECT_EQ(host.status(), endStatus) << name;
        }
        return log;
    }

    // The log writer run with an argument and a key script, until it has said
    // its last line (or, when given, until finished holds); then the host ends with
    // it, with the end status.
    std::string writeLogs(std::string const& name, std::string const& argument, std::string const& keys,
                          std::vector<std::string> extra, std::function<bool()> finished = {},
                          std::function<void(TestViewer&, std::string const&)> typist = {}, int endStatus = 0)
    {
        std::vector<PacketWriter::AddonFile> files {
            { "autostart.ini", bytes("[logwriter.exe]\r\narg1 = " + argument + "\r\n") },
        };
        if (!keys.empty())
            files.push_back({ "terminal.keys", bytes(keys) });
        return boot(
            name, packet(name, files), extra,
            [&](std::string const& log) {
                return (finished && finished()) || log.find("Successfully finished") != std::string::npos
                    || log.find("Error:") != std::string::npos || log.find("error:") != std::string::npos
                    || log.find("Aborted by user.") != std::string::npos;
            },
            endStatus, { "run" }, typist);
    }

    // The log writer's menu picked with keys of a keyboard (USB usages) as the
    // host's window hands them on, once the menu shows.
    std::string writeLogsTyped(std::string const& name, std::vector<uint32_t> const& usages,
                               std::vector<std::string> extra)
    {
        auto const typist = [&](TestViewer& viewer, std::string const& logPath) {
            auto const deadline = std::chrono::steady_clock::now()
                + std::chrono::seconds(HostProgram::timeLimit(timeLimitSeconds));
            while (readText(logPath).find("Use arrow keys to change") == std::string::npos
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (uint32_t usage : usages) {
                for (uint32_t pressed : { 1u, 0u }) {
                    ViewerProtocol::Key const key { ViewerProtocol::keyType, KeyTranslation::usageKeyCode(usage, false),
                                                    0, 0, pressed };
                    EXPECT_TRUE(viewer.send(key)) << name;
                }
            }
        };
        return writeLogs(name, "log", "", extra, {}, typist);
    }

    // What the log writer makes of the logs: each a block of lead-in, name,
    // lead-out and contents, in name order.
    std::string expectedBlocks()
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(logs))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string blocks;
        for (std::string const& name : names)
            blocks += "\r\n\r\n**********\r\n" + name + "\r\n**********\r\n\r\n" + readText(logs + "/" + name);
        return blocks;
    }

    // Checks a FAT volume at the byte offset of the image: fsck.fat finds nothing
    // to mend, mdir lists KORVX001.LOG, and its bytes (mcopy) are the blocks.
    void checkMedium(std::string const& image, uint64_t offset, std::string const& blocks)
    {
        std::string const volumeImage = offset ? base + "-volume.img" : image;
        if (offset) {
            cleanup.push_back(volumeImage);
            ASSERT_EQ(shell("dd if=" + shellQuote(image) + " of=" + shellQuote(volumeImage)
                            + " bs=512 skip=" + std::to_string(offset / 512) + " status=none"),
                      0);
        }
        EXPECT_EQ(shell("fsck.fat -n " + shellQuote(volumeImage) + " >/dev/null 2>&1"), 0) << image;
        std::string const listed = base + "-mdir.txt";
        std::string const copied = base + "-copied.log";
        std::string const expected = base + "-expected.log";
        cleanup.insert(cleanup.end(), { listed, copied, expected });
        EXPECT_EQ(shell("mdir -b -i " + shellQuote(volumeImage) + " :: >" + shellQuote(listed)), 0);
        EXPECT_EQ(readText(listed), "::/KORVX001.LOG\n");
        ASSERT_EQ(shell("mcopy -n -i " + shellQuote(volumeImage) + " ::KORVX001.LOG " + shellQuote(copied)), 0);
        std::ofstream(expected, std::ios::binary) << blocks;
        EXPECT_EQ(shell("cmp " + shellQuote(expected) + " " + shellQuote(copied)), 0) << image;
    }

    std::string base;
    std::string logs;
    std::string volume;
    std::vector<std::string> cleanup;
};

}

TEST_F(LogWriterBoot, theLogsOfABootReachAHostFileAFloppyAndAUsbDisk)
{
    // A boot that leaves logs.
    std::string const logsBoot = packet("logs",
                                        {
                                            { "logcheck.exe", readImage(imagePath("logcheck.exe")) },
                                            { "autostart.ini", bytes("[logcheck.exe]\r\n") },
                                        });
    unsigned passed = 0, failed = 0;
    boot("logs", logsBoot, {}, [&](std::string const& log) { return closingLine(log, passed, failed); });
    EXPECT_EQ(failed, 0u);
    ASSERT_FALSE(std::filesystem::is_empty(logs));
    std::string const blocks = expectedBlocks();

    // The host file: a new one, written as a user asks for it (choice's word "logs"
    // runs the product's log writer), then refusing the one that is there (choice
    // ends with status 1 then).
    // Host mode says nothing after the last log: the file tells when it is done.
    std::string const hostFile = volume + "/KORVLOGS.TXT";
    std::string log = boot("host", "", { "--volume", volume },
                           [&](std::string const&) { return readText(hostFile) == "W32LOGFILE" + blocks; }, 0,
                           { "logs", "C:\\KORVLOGS.TXT" });
    EXPECT_NE(log.find("running under windows"), std::string::npos) << log;
    EXPECT_EQ(readText(hostFile), "W32LOGFILE" + blocks);
    log = writeLogs("again", "C:\\KORVLOGS.TXT", "", { "--volume", volume }, {}, {}, 1);
    EXPECT_NE(log.find("error: could not create file, file already present: C:\\KORVLOGS.TXT"), std::string::npos)
        << log;
    EXPECT_EQ(readText(hostFile), "W32LOGFILE" + blocks);

    // A floppy image and a USB disk image with a FAT16 partition at 1 MiB, given as drives.
    std::string const floppy = base + "-floppy.img";
    std::string const usb = base + "-usb.img";
    cleanup.insert(cleanup.end(), { floppy, usb });
    ASSERT_EQ(shell("mkfs.fat -C -n LOGS " + shellQuote(floppy) + " 1440 >/dev/null"), 0);
    ASSERT_EQ(shell("truncate -s 32M " + shellQuote(usb) + " && echo '2048,,6' | sfdisk -q " + shellQuote(usb)
                    + " >/dev/null && mkfs.fat -F 16 --offset 2048 " + shellQuote(usb) + " 31744 >/dev/null 2>&1"),
              0);
    std::vector<std::string> const drives { "--drive", floppy, "--drive", usb };

    // The menu lists the floppy first: Enter picks it; the result stays until
    // the next key.
    log = writeLogs("floppy", "log", "41 41", drives);
    EXPECT_NE(log.find("Filename is: KORVX001.LOG"), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully finished"), std::string::npos) << log;
    // The whole log, now that the host has ended: the result, then the wait for a key.
    std::string const whole = readText(base + "-floppy.log");
    EXPECT_NE(whole.find("Press a key to end."), std::string::npos) << whole;
    EXPECT_LT(whole.find("Successfully finished"), whole.find("Press a key to end.")) << whole;
    checkMedium(floppy, 0, blocks);

    // Down, then Enter: the USB disk.
    log = writeLogs("usb", "log", "87 41 41", drives);
    EXPECT_NE(log.find("Found a FAT filesystem on partition."), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully finished"), std::string::npos) << log;
    checkMedium(usb, 2048 * 512, blocks);

    // The same from the keyboard: fresh media, Return on the floppy; Down, Up,
    // Down, then Return on the USB disk.
    ASSERT_EQ(shell("mkfs.fat -C -n LOGS " + shellQuote(floppy + ".new") + " 1440 >/dev/null && mv "
                    + shellQuote(floppy + ".new") + " " + shellQuote(floppy)),
              0);
    ASSERT_EQ(shell("mkfs.fat -F 16 --offset 2048 " + shellQuote(usb) + " 31744 >/dev/null 2>&1"), 0);
    constexpr uint32_t usageReturn = 40, usageDown = 81, usageUp = 82;
    log = writeLogsTyped("floppy-typed", { usageReturn, usageReturn }, drives);
    EXPECT_NE(log.find("Successfully finished"), std::string::npos) << log;
    checkMedium(floppy, 0, blocks);
    log = writeLogsTyped("usb-typed", { usageDown, usageUp, usageDown, usageReturn, usageReturn }, drives);
    EXPECT_NE(log.find("Found a FAT filesystem on partition."), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully finished"), std::string::npos) << log;
    checkMedium(usb, 2048 * 512, blocks);
}

// Under the host the menu offers the drives given to choice, not a block device
// of the machine that nobody gave (a loop device); a given floppy image the host
// will not write (no write permission) is named read-only and left as it was, and
// that stays on the screen until a key is pressed.
TEST_F(LogWriterBoot, theMenuOffersOnlyTheGivenDrivesAndNamesAReadOnlyOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices need the super-user";
    std::string const stick = base + "-stick.img";
    std::string const floppy = base + "-floppy.img";
    std::string const original = base + "-floppy.before";
    cleanup.insert(cleanup.end(), { stick, floppy, original });
    ASSERT_EQ(
        shell("truncate -s 8M " + shellQuote(stick) + " && mkfs.fat -n STICK " + shellQuote(stick) + " >/dev/null"), 0);
    HostDeviceTest::LoopDevice loop(stick);
    if (loop.path().empty())
        GTEST_SKIP() << "losetup does not work here";
    ASSERT_EQ(shell("mkfs.fat -C -n LOGS " + shellQuote(floppy) + " 1440 >/dev/null && chmod a-w " + shellQuote(floppy)
                    + " && cp " + shellQuote(floppy) + " " + shellQuote(original)),
              0);

    writeLogs("given", "log", "41 41", { "--drive", floppy });
    // The whole log, now that the host has ended.
    std::string const log = readText(base + "-given.log");
    EXPECT_NE(log.find("01: Host Floppy Drive 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("02: "), std::string::npos) << log;
    EXPECT_NE(log.find("The drive is read-only: nothing was written."), std::string::npos) << log;
    EXPECT_EQ(log.find("No Space"), std::string::npos) << log;
    EXPECT_NE(log.find("Press a key to end."), std::string::npos) << log;
    EXPECT_LT(log.find("read-only"), log.find("Press a key to end.")) << log;
    EXPECT_EQ(shell("cmp -s " + shellQuote(floppy) + " " + shellQuote(original)), 0);
}
