// A program inside the booted system writes logs through FileLog, lists "/logs/"
// and reads a log back through the file service; afterwards the logs directory
// choice was given holds the logs with their lines.
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "platform/osfiles/tests/integration/LogsShared.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;
using namespace LogsCheck;

namespace {

// Failure messages print HostProgram::timeLimit of this number, not the number itself.
constexpr int timeLimitSeconds = 120;
// The limited log has to end with exactly these 45 bytes. The notice ends in a bare "\n", while
// the program's own lines end in "\r\n".
constexpr char const* fullNotice = "Log size limit reached, later lines dropped.\n";

}

// The order matters: build the packet, run the host, read what it left behind, delete it, and only
// then judge the results.
TEST(LogsBoot, AProgramWritesListsAndReadsLogsThatStayInTheLogsDirectory)
{
    std::vector<PacketWriter::AddonFile> files;
    for (char const* image : { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "osfiles.dll",
                               "oslogfile.dll", "logcheck.exe" }) {
        std::vector<uint8_t> bytes = readImage(imagePath(image));
        ASSERT_FALSE(bytes.empty()) << imagePath(image);
        files.push_back({ image, bytes });
    }
    std::string const ini = "[logcheck.exe]\r\n";
    files.push_back({ "autostart.ini", std::vector<uint8_t>(ini.begin(), ini.end()) });
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
    ASSERT_FALSE(packet.empty()) << error;

    // The process id keeps test processes that run at the same time out of each other's files.
    std::string const base = TestKit::temporaryDirectory() + "/logs-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const logs = base + "-logs";
    // The unnamed stream is destroyed at the end of this statement, so the packet is flushed and
    // closed before the host starts.
    std::ofstream(packetPath, std::ios::binary)
        .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    // A log of an earlier run that the program empties.
    std::filesystem::create_directories(logs);
    // The later comparison with logLines is exact, so this old line would make it fail if it
    // survived.
    std::ofstream(logs + "/" + logName) << "an earlier run\n";

    unsigned passed = 0, failed = 0;
    {
        // The inner scope destroys the host before the logs are read below.
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--logs", logs, "run" });
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    // The wait may also have ended at the time limit, so the final text is parsed again, which
    // also refreshes both counts.
    bool const closed = closingLine(log, passed, failed);
    std::string const written = readText(logs + "/" + logName);
    std::string const limited = readText(logs + "/" + limitedName);
    // The program's "../escape.log" would land beside the logs directory.
    bool const escaped = std::filesystem::exists(TestKit::temporaryDirectory() + "/escape.log");
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(logs))
        names.push_back(entry.path().filename().string());
    // Cleaning up comes before the checks because a failed ASSERT leaves the function at once and
    // would leave the files behind.
    for (std::string const& path : { packetPath, logPath })
        unlink(path.c_str());
    std::filesystem::remove_all(logs);

    ASSERT_TRUE(closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    std::printf("%u passed, %u failed (logcheck in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    // The program makes 11 checks when everything opens. One that stops early, after "/logs/"
    // fails to open, reports only 4, so the minimum catches skipped checks as well.
    EXPECT_GE(passed, 10u) << log;
    EXPECT_EQ(written, logLines);
    EXPECT_LE(limited.size(), limitedBytes);
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(limited.rfind("line 0\r\nline 1\r\n", 0), 0u) << limited;
    // Without this the subtraction below would wrap around for a log shorter than the notice.
    ASSERT_GE(limited.size(), std::string(fullNotice).size());
    EXPECT_EQ(limited.substr(limited.size() - std::string(fullNotice).size()), fullNotice);
    EXPECT_FALSE(escaped);
    // Exactly the two named logs may exist; an extra file from the refused name would show up
    // here.
    EXPECT_EQ(names.size(), 2u);
}
