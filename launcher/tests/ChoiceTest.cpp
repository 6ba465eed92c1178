// choice without something to run: it says why and ends with 0, before any host
// kernel starts.
#include "hostkernel/tests/support/HostProgram.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    int status;
    std::string errors;
};

// Runs choice-bare in the directory; its exit status and standard error.
Outcome runChoice(std::string const& directory)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {-1, ""};
    HostProgram choice(KORVANE_CHOICE_BARE, {}, {pipeEnds[1], directory});
    close(pipeEnds[1]);
    std::string errors;
    char buffer[512];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        errors.append(buffer, size_t(got));
    close(pipeEnds[0]);
    return {choice.wait(60) ? choice.status() : -1, errors};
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
        std::remove((directory + "/choice.dat").c_str());
        rmdir(directory.c_str());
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
    std::ofstream(directory + "/choice.dat", std::ios::binary)
        .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    Outcome outcome = runChoice(directory);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "Oops\nnothing\n");
}
