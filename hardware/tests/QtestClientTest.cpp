// QEMU's qtest answers read strictly: "OK" for a command that reads nothing, "OK 0x"
// and one hexadecimal value within the width for a read; anything else ends the
// machine's hardware, with the answer in the log.
#include "hardware/qemu/QtestClient.h"
#include "hardware/qemu/QtestAnswer.h"
#include "hardware/tests/MachineTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace HostKernel;
using namespace std::string_literals;

namespace {

TEST(QtestAnswerTest, OnlyAnExactAnswerIsRead)
{
    struct Case {
        std::string answer;
        uint32_t width;
        bool read;
        uint32_t value;
    };
    Case const cases[] = {
        { "OK", QtestAnswerWidth::none, true, 0 },
        { "OK ", QtestAnswerWidth::none, false, 0 },
        { "OKAY", QtestAnswerWidth::none, false, 0 },
        { "OK 0x0", QtestAnswerWidth::none, false, 0 },
        { "ok", QtestAnswerWidth::none, false, 0 },
        { "", QtestAnswerWidth::none, false, 0 },
        { "FAIL Unknown command 'inq'", QtestAnswerWidth::none, false, 0 },
        { "OK\0"s, QtestAnswerWidth::none, false, 0 },
        { "OK 0x34", QtestAnswerWidth::byte, true, 0x34 },
        // QEMU pads a port read to four digits and a memory read to sixteen.
        { "OK 0x0034", QtestAnswerWidth::byte, true, 0x34 },
        { "OK 0x00000000000000ff", QtestAnswerWidth::byte, true, 0xFF },
        { "OK 0x00000000000000AB", QtestAnswerWidth::byte, true, 0xAB },
        { "OK 0x1ff", QtestAnswerWidth::byte, false, 0 },
        { "OK 0xffff", QtestAnswerWidth::word, true, 0xFFFF },
        { "OK 0x10000", QtestAnswerWidth::word, false, 0 },
        { "OK 0xffffffff", QtestAnswerWidth::dword, true, 0xFFFFFFFF },
        { "OK 0x1ffffffff", QtestAnswerWidth::dword, false, 0 },
        { "OK 0x0000000100000000", QtestAnswerWidth::dword, false, 0 },
        // A bare "OK" to a read: no value, not the one before it.
        { "OK", QtestAnswerWidth::byte, false, 0 },
        { "OK 0x", QtestAnswerWidth::byte, false, 0 },
        { "OK zz", QtestAnswerWidth::byte, false, 0 },
        { "OK 0xzz", QtestAnswerWidth::byte, false, 0 },
        { "OK 0x3z", QtestAnswerWidth::byte, false, 0 },
        { "OKAY 0x34", QtestAnswerWidth::byte, false, 0 },
        { "OK 0x34 ", QtestAnswerWidth::byte, false, 0 },
        { "OK 0x34\r", QtestAnswerWidth::byte, false, 0 },
        { "OK 0x34\0"s, QtestAnswerWidth::byte, false, 0 },
        { "OK 0x34 0x35", QtestAnswerWidth::byte, false, 0 },
        { "OK 34", QtestAnswerWidth::byte, false, 0 },
        { "OK  0x34", QtestAnswerWidth::byte, false, 0 },
        { "OK 0X34", QtestAnswerWidth::byte, false, 0 },
        { "OK -0x1", QtestAnswerWidth::byte, false, 0 },
        { "OK 0x+1", QtestAnswerWidth::byte, false, 0 },
        { "FAIL", QtestAnswerWidth::dword, false, 0 },
    };
    for (Case const& c : cases) {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(parseQtestAnswer(c.answer.data(), c.answer.size(), c.width, value), c.read)
            << "\"" << c.answer << "\" width " << c.width;
        EXPECT_EQ(value, c.value) << "\"" << c.answer << "\" width " << c.width;
    }
}

TEST(QtestAnswerTest, OnlyAnExactInterruptLineIsTaken)
{
    struct Case {
        std::string line;
        bool taken;
        bool raise;
        uint32_t number;
    };
    Case const cases[] = {
        { "IRQ raise 14", true, true, 14 },          { "IRQ lower 0", true, false, 0 },
        { "IRQ raise 23", true, true, 23 },          { "IRQ raise 24", false, false, 0 }, // past the I/O APIC's inputs
        { "IRQ raise 4294967310", false, false, 0 }, { "IRQ raise", false, false, 0 },
        { "IRQ raise ", false, false, 0 },           { "IRQ raise zz", false, false, 0 },
        { "IRQ raise 1x", false, false, 0 },         { "IRQ raise -1", false, false, 0 },
        { "IRQ raise 14 ", false, false, 0 },        { "IRQ lift 14", false, false, 0 },
        { "IRQ Raise 14", false, false, 0 },
    };
    for (Case const& c : cases) {
        bool raise = true;
        uint32_t number = 99;
        EXPECT_TRUE(isQtestInterrupt(c.line.data(), c.line.size())) << c.line;
        EXPECT_EQ(parseQtestInterrupt(c.line.data(), c.line.size(), InterruptLines::count, raise, number), c.taken)
            << c.line;
        EXPECT_EQ(raise, c.raise) << c.line;
        EXPECT_EQ(number, c.number) << c.line;
    }
    for (std::string const answer : { "OK", "OK 0x1", "IRQ", "IR", "" })
        EXPECT_FALSE(isQtestInterrupt(answer.data(), answer.size())) << answer;
}

// The far end of a qtest connection that answers each command line with the next
// of its replies (the bytes as they are, line ends included) and closes its
// sending side once it has none left; closed with the object.
class ScriptedQemu {
public:
    ScriptedQemu(std::vector<std::string> replies)
    {
        int ends[2] = { -1, -1 };
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_client = ends[0];
        m_peer = ends[1];
        m_answering = std::thread([this, replies] {
            size_t next = 0;
            char c = 0;
            while (next < replies.size() && read(m_peer, &c, 1) == 1) {
                if (c != '\n')
                    continue;
                std::string const& reply = replies[next++];
                if (write(m_peer, reply.data(), reply.size()) != ssize_t(reply.size()))
                    break;
            }
            if (next == replies.size())
                shutdown(m_peer, SHUT_WR);
        });
    }
    ~ScriptedQemu()
    {
        shutdown(m_peer, SHUT_RDWR);
        m_answering.join();
        close(m_peer);
    }
    ScriptedQemu(ScriptedQemu const&) = delete;
    ScriptedQemu& operator=(ScriptedQemu const&) = delete;

    // The client's end, handed over once.
    int client() { return m_client; }
    // Sends bytes that answer no command; they are on the connection when it returns.
    void say(std::string const& bytes) { EXPECT_EQ(write(m_peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

private:
    int m_client = -1;
    int m_peer = -1;
    std::thread m_answering;
};

// A read answered "OK 0x34", then a second command (an inb, or an outb) that meets
// QEMU's reply, or a line QEMU sent before it (stray): the second command fails, and
// so does every later one.
TEST(QtestClientTest, AnAnswerThatIsNotTheCommandsEndsTheHardwareWithTheAnswerLogged)
{
    struct Case {
        std::string reply; // to the second command, as sent
        bool write; // the second command: an outb, else an inb
        std::string stray; // sent before the second command
        std::string quoted; // what the failure quotes
    };
    Case const cases[] = {
        { "OK zz\n", false, "", "OK zz" },
        { "OKAY 0x34\n", false, "", "OKAY 0x34" },
        { "OK 0x1ff\n", false, "", "OK 0x1ff" },
        { "OK\n", false, "", "OK" },
        { "OK 0x0\n", true, "", "OK 0x0" },
        { "FAIL what\n", true, "", "FAIL what" },
        { "IRQ raise 99\n", true, "", "IRQ raise 99" },
        // A value cut by the connection's end is no value.
        { "OK 0x5", false, "", "OK 0x5" },
        { "O", true, "", "O" },
        // An answer before any command asked, whole or not yet ended; a second answer.
        { "OK 0x56\n", false, "OK 0x77\n", "OK 0x77" },
        { "OK\n", true, "OK", "OK" },
        { "OK 0x56\nOK 0x57\n", false, "", "OK 0x57" },
        { "OK\nOK\n", true, "", "OK" },
    };
    for (Case const& c : cases) {
        MachineTest::logLines.clear();
        InterruptLines lines;
        // A reply cut short is QEMU's last: the connection ends after it.
        std::vector<std::string> replies = { "OK 0x34\n", c.reply };
        if (c.reply.back() == '\n')
            replies.insert(replies.end(), { "OK 0x56\n", "OK 0x56\n" });
        ScriptedQemu qemu(replies);
        std::unique_ptr<QtestClient> client = QtestClient::create(qemu.client(), lines, MachineTest::collect);
        std::string const what = "\"" + c.stray + "\" then \"" + c.reply + "\"";
        EXPECT_EQ(client->in(0x1F7, 1), 0x34u) << what;
        if (!c.stray.empty())
            qemu.say(c.stray);
        if (c.write)
            client->out(0x1F7, 1, 0xEC);
        else
            EXPECT_EQ(client->in(0x1F7, 1), 0xFFu) << what;
        // Gone for good: the next read does not reach QEMU.
        EXPECT_EQ(client->in(0x1F7, 1), 0xFFu) << what;
        EXPECT_FALSE(client->alive()) << what;
        std::string const quoted = "\"" + c.quoted + "\"";
        EXPECT_NE(client->failure().find(quoted), std::string::npos) << what << ": " << client->failure();
        EXPECT_NE(MachineTest::logText().find(quoted), std::string::npos) << what << ": " << MachineTest::logText();
        EXPECT_NE(MachineTest::logText().find("the machine's hardware is gone"), std::string::npos) << what;
    }
}

// Interrupt lines come between answers and within a pipelined run, whole or in
// pieces, and are no answers.
TEST(QtestClientTest, InterruptLinesBetweenAnswersAreNoAnswers)
{
    MachineTest::logLines.clear();
    InterruptLines lines;
    ScriptedQemu qemu({ "IRQ raise 14\nOK 0x34\nIRQ lo", "wer 14\nOK 0x0012\nIRQ raise 15\n", "OK 0x0056\nIR",
                        "Q raise 11\nOK\n", "OK\n" });
    std::unique_ptr<QtestClient> client = QtestClient::create(qemu.client(), lines, MachineTest::collect);
    qemu.say("IRQ raise 9\n");
    EXPECT_EQ(client->in(0x1F7, 1), 0x34u);
    uint8_t words[4] = {};
    client->inString(0x1F0, 2, words, 2);
    EXPECT_EQ(words[0], 0x12);
    EXPECT_EQ(words[2], 0x56);
    client->out(0x1F7, 1, 0xEC);
    EXPECT_TRUE(client->alive()) << client->failure();
    for (uint32_t raised : { 9u, 11u, 15u })
        EXPECT_TRUE(lines.wait(raised, 0)) << raised;
    // Line 14 was raised, then lowered: the raise is seen once.
    EXPECT_TRUE(lines.wait(14, 0));
    EXPECT_FALSE(lines.wait(14, 0));
}

}
