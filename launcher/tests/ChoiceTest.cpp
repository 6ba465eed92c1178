// choice without something to run: it says why and ends with 0, before any host
// kernel starts. A bad command line ends it with 2, also before anything starts.
#include "hostkernel/tests/support/HostProgram.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    int status;
    std::string output;
    std::string errors;
};

std::string readText(std::string const& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

void writeFile(std::string const& path, std::vector<uint8_t> const& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), long(bytes.size()));
}

// Runs choice-bare in the directory with the arguments; its exit status (-1 when
// it did not end by itself), standard output and standard error. A choice that
// started the host would never end: it is stopped after a while.
Outcome runChoice(std::string const& directory, std::vector<std::string> const& arguments = {})
{
    std::string const outputPath = directory + "/stdout";
    std::string const errorsPath = directory + "/stderr";
    int const output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int const errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int status = -1;
    {
        HostProgram choice(KORVANE_CHOICE_BARE, arguments, {output, errors, directory});
        if (choice.wait(30))
            status = choice.status();
    }
    close(output);
    close(errors);
    Outcome outcome{status, readText(outputPath), readText(errorsPath)};
    std::remove(outputPath.c_str());
    std::remove(errorsPath.c_str());
    return outcome;
}

class ChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/choice-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        directory = pattern;
    }
    void TearDown() override
    {
        for (char const* name : {"choice.dat", "system.packet", "run.log", "image.img", "unreadable.img"})
            std::remove((directory + "/" + name).c_str());
        rmdir(directory.c_str());
    }
    // A chooser packet and an add-on packet file: with --packet, choice would start the host.
    void writeRunnableSetUp()
    {
        std::string error;
        writeFile(directory + "/choice.dat", PacketWriter::datPacket({{10000, {'K'}}}, error));
        std::vector<uint8_t> packet = PacketWriter::addonPacket({{"autostart.ini", {}}}, error);
        ASSERT_FALSE(packet.empty()) << error;
        writeFile(directory + "/system.packet", packet);
    }
    std::string directory;
};

}

TEST_F(ChoiceTest, withoutItsChooserPacketItReportsTheDamageAndEnds)
{
    Outcome outcome = runChoice(directory);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.errors.find("ERROR - Essential DAT packet not found"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("basic DAT packet missing"), std::string::npos);
}

TEST_F(ChoiceTest, withNothingToRunOrInstallItShowsItemOneHundredAndOne)
{
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::datPacket(
        {{100, {'O', 'o', 'p', 's'}}, {101, {'n', 'o', 't', 'h', 'i', 'n', 'g'}}}, error);
    writeFile(directory + "/choice.dat", packet);
    Outcome outcome = runChoice(directory);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "Oops\nnothing\n");
}

TEST_F(ChoiceTest, helpPrintsTheUsageOfEveryOptionAndStartsNothing)
{
    writeRunnableSetUp();
    Outcome outcome = runChoice(directory, {"--packet", directory + "/system.packet", "--log", directory + "/run.log",
                                            "--drive", directory + "/missing.img", "--help", "run"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.output.rfind("Usage: choice ", 0), 0u) << outcome.output;
    for (char const* option : {"--packet FILE", "--log FILE", "--logs DIR", "--boot-flags N", "--drive FILE", "--volume DIR",
                               "--headless", "--viewer", "--help", "run", "install"})
        EXPECT_NE(outcome.output.find(option), std::string::npos) << option;
    EXPECT_NE(access((directory + "/run.log").c_str(), F_OK), 0);
}

TEST_F(ChoiceTest, aBadCommandLineIsRefusedWithStatusTwoBeforeAnythingStarts)
{
    writeRunnableSetUp();
    std::string const image = directory + "/image.img";
    writeFile(image, std::vector<uint8_t>(512, 0));
    std::string const unreadable = directory + "/unreadable.img";
    writeFile(unreadable, std::vector<uint8_t>(512, 0));
    chmod(unreadable.c_str(), 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    std::vector<Case> cases = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"-h", "run"}, "unknown option: -h"},
        {{"run", "--drive"}, "--drive needs a value"},
        {{"--volume", "--drive", image}, "--volume needs a value"},
        {{"--boot-flags", "12abc"}, "--boot-flags takes a 32-bit number, not 12abc"},
        {{"--drive", image, "--drive", directory + "/missing.img"},
         "drive " + directory + "/missing.img: No such file or directory"},
        {{"--drive", directory}, "drive " + directory + ": neither an image file nor a block device"},
        {{"--volume", directory + "/missing"}, "volume " + directory + "/missing: No such file or directory"},
        {{"--volume", directory, "--volume", image}, "volume " + image + ": not a directory"},
        {{"--logs", "--drive", image}, "--logs needs a value"},
        {{"--logs", image}, "logs " + image + ": not a directory"},
        {{"--logs", directory + "/missing/logs"}, "logs " + directory + "/missing/logs: No such file or directory"},
        {{"--viewer", "run", "--headless"}, "--headless and --viewer exclude each other"},
    };
    // Root opens any file whatever its mode.
    if (geteuid() != 0)
        cases.push_back({{"--drive", unreadable}, "drive " + unreadable + ": Permission denied"});
    for (Case const& bad : cases) {
        std::vector<std::string> arguments = {"--packet", directory + "/system.packet", "--log", directory + "/run.log"};
        arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
        Outcome outcome = runChoice(directory, arguments);
        EXPECT_EQ(outcome.status, 2) << bad.problem;
        EXPECT_EQ(outcome.errors, "choice: " + bad.problem + "\nTry 'choice --help'.\n");
        EXPECT_EQ(outcome.output, "");
        EXPECT_NE(access((directory + "/run.log").c_str(), F_OK), 0) << "the host started for " << bad.problem;
        std::remove((directory + "/run.log").c_str());
    }
}
