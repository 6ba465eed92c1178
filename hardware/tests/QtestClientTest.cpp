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
// of its answers; closed with the object.
class ScriptedQemu {
public:
    ScriptedQemu(std::vector<std::string> answers)
    {
        int ends[2] = { -1, -1 };
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_client = ends[0];
        m_peer = ends[1];
        m_answering = std::thread([this, answers] {
            size_t next = 0;
            char c = 0;
            while (next < answers.size() && read(m_peer, &c, 1) == 1) {
                if (c != '\n')
                    continue;
                std::string const line = answers[next++] + "\n";
                if (write(m_peer, line.data(), line.size()) != ssize_t(line.size()))
                    break;
            }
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

private:
    int m_client = -1;
    int m_peer = -1;
    std::thread m_answering;
};

TEST(QtestClientTest, AnAnswerThatIsNotOneEndsTheHardwareWithTheAnswerLogged)
{
    struct Case {
        std::string answer;
        bool write; // the second command: an outb, else an inb
    };
    for (Case const& c :
         { Case { "OK zz", false }, Case { "OKAY 0x34", false }, Case { "OK 0x1ff", false }, Case { "OK", false },
           Case { "OK 0x0", true }, Case { "FAIL what", true }, Case { "IRQ raise 99", true } }) {
        MachineTest::logLines.clear();
        InterruptLines lines;
        ScriptedQemu qemu({ "OK 0x34", c.answer, "OK 0x56" });
        std::unique_ptr<QtestClient> client = QtestClient::create(qemu.client(), lines, MachineTest::collect);
        EXPECT_EQ(client->in(0x1F7, 1), 0x34u) << c.answer;
        if (c.write)
            client->out(0x1F7, 1, 0xEC);
        else
            EXPECT_EQ(client->in(0x1F7, 1), 0xFFu) << c.answer;
        EXPECT_FALSE(client->alive()) << c.answer;
        // Gone for good: the next read does not reach QEMU.
        EXPECT_EQ(client->in(0x1F7, 1), 0xFFu) << c.answer;
        std::string const quoted = "\"" + c.answer + "\"";
        EXPECT_NE(client->failure().find(quoted), std::string::npos) << client->failure();
        EXPECT_NE(MachineTest::logText().find(quoted), std::string::npos) << MachineTest::logText();
        EXPECT_NE(MachineTest::logText().find("the machine's hardware is gone"), std::string::npos);
    }
}

}
