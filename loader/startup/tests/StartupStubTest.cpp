// The start-up stub on the scripted kernel, which also plays the loader service
// (its port, the requests and their answers). Each way the stub gives up ends the
// process with 0xFFFFFFFF after a log line that says why; a good start enters the
// libraries and hands the program's entry to binaryTransfer. Every run is a child
// process: the stub starts the runtime afresh and never returns.
#include "platform/loaderproto/BinaryProtocol.h"
#include "platform/loaderproto/StartBlock.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

int startupEntry(void*, unsigned, void* kernelTable);

namespace {

struct Answer {
    uint32_t code;
    std::vector<uint32_t> words;
};

// What the scripted service holds for one run.
struct Service {
    bool reachable = true;
    std::vector<uint8_t> startBlock;
    std::deque<Answer> answers;
    std::string requests; // "action name ...;" per request
    int libraryEntries = 0;
};
// Global because libraryEntry and binaryTransfer are entered as bare addresses and get no pointer
// to the test.
Service service;

uint32_t le32(uint8_t const* bytes)
{
    // The top byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24 would
    // reach the sign bit of an int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
}

// The request's code and its Strings.
void noteRequest(KernelCallBlock const& block)
{
    // A body of 8, 0, 0, 0 and "prog.exe" moves at from 0 to 4 to 12 and leaves "1 prog.exe;" for
    // request code 1.
    service.requests += std::to_string(block.messageCode);
    uint32_t at = 0;
    while (at + 4 <= block.messageSize) {
        uint32_t const length = le32(block.transferBuffer + at);
        at += 4;
        // Compared with the bytes left after the prefix: at never exceeds messageSize here, so the
        // subtraction cannot wrap, while at + length could.
        if (length > block.messageSize - at)
            break;
        service.requests += " " + std::string(reinterpret_cast<char const*>(block.transferBuffer + at), length);
        at += length;
    }
    service.requests += ";";
}

// How a run ended, on standard error for the death test to match.
[[noreturn]] void report(char const* how, int status)
{
    // The stub's debug text comes last, so a pattern ending in "$" proves that the reason was the
    // final log line.
    std::fprintf(stderr, "%s after %s (%d library entries)\n%s", how, service.requests.c_str(), service.libraryEntries,
                 FakeKernel::start().debugText().c_str());
    std::fflush(stderr);
    _exit(status);
}

// Counts a call only with reason 1 and the run's own table; a call with a null table, as
// startupLoadImage makes, would leave the count alone.
int __attribute__((stdcall)) libraryEntry(void*, unsigned reason, void* kernelTable)
{
    if (reason == 1 && kernelTable == FakeKernel::start().table())
        ++service.libraryEntries;
    return 1;
}

// Ends the child with status 5, which tells a good start from the 3 of exitProcess. The entry is
// printed in decimal.
void binaryTransfer(HeapReleaseRoutine, StubMainRoutine, uint32_t programEntry, KernelTable const* kernelTable)
{
    std::string const how = "transfer to " + std::to_string(programEntry)
        + (kernelTable == FakeKernel::start().table() ? " with the table" : " with another table");
    report(how.c_str(), 5);
}

// The protocol carries addresses as 32-bit words, so the test needs its code and data below 4 GB;
// the cast drops any higher bits.
uint32_t addressOf(void const* code)
{
    return uint32_t(reinterpret_cast<uintptr_t>(code));
}

std::vector<uint8_t> startBlockFor(char const* program)
{
    Ref<String> name = String::create(program);
    uint32_t const size = StartBlock::encodedSize(name, nullptr, 0);
    std::vector<uint8_t> block(size);
    // A failed encode is recorded but does not stop the test, and the block is returned all the
    // same.
    EXPECT_TRUE(StartBlock::encode(block.data(), size, name, nullptr, 0));
    return block;
}

// Plays the kernel for one run. The four message calls together serve a request: createMessage
// notes it and openMessage hands out the next scripted answer.
class StartupStubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel& kernel = FakeKernel::start();
        kernel.reset();
        kernel.setRecording(false);
        // Drops the answers, request text and entry count of an earlier case.
        service = Service();
        service.startBlock = startBlockFor("prog.exe");
        kernel.answer(KernelCall::connectPort, [](KernelCallBlock& block) {
            block.connectionHandle = 7;
            block.connectionWaitHandle = 0;
            block.result = 1;
        });
        // connectPort succeeds in every run, so an unreachable service shows only here.
        kernel.answer(KernelCall::connectionAlive, [](KernelCallBlock& block) { block.result = service.reachable; });
        kernel.answer(KernelCall::startParameters, [](KernelCallBlock& block) {
            // The stub reads the vector's own storage, so a case must finish changing startBlock
            // before the run begins.
            block.startData = addressOf(service.startBlock.data());
            block.startLength = uint32_t(service.startBlock.size());
        });
        kernel.answer(KernelCall::createMessage, [](KernelCallBlock& block) {
            noteRequest(block);
            block.messageHandle = 40;
            block.answerWaitHandle = 0;
            block.result = 1;
        });
        kernel.answer(KernelCall::sendMessage, [](KernelCallBlock& block) { block.result = 1; });
        kernel.answer(KernelCall::pollReply, [](KernelCallBlock& block) { block.result = 1; });
        kernel.answer(KernelCall::openMessage, [](KernelCallBlock& block) {
            // Once the script is used up, a request gets code 0 and an empty body, the same answer
            // that refuses a load.
            Answer answer { 0, {} };
            if (!service.answers.empty()) {
                answer = service.answers.front();
                service.answers.pop_front();
            }
            block.messageCode = answer.code;
            block.messageSize = uint32_t(4 * answer.words.size());
            for (size_t i = 0; i < answer.words.size(); ++i)
                std::memcpy(block.transferBuffer + 4 * i, &answer.words[i], 4);
            block.result = 1;
        });
        kernel.answer(KernelCall::exitProcess, [](KernelCallBlock& block) {
            char how[32];
            // The stub's exit code goes into the text because a process status keeps only its low
            // 8 bits: 0xFFFFFFFF would arrive as 255.
            std::snprintf(how, sizeof how, "exit %x", block.exitCode);
            report(how, 3);
        });
    }

    void TearDown() override { FakeKernel::start().reset(); }

    static void runStub() { startupEntry(nullptr, 1, const_cast<KernelTable*>(FakeKernel::start().table())); }

    // The program's load answer: no sections, one library entry and the program's.
    static Answer programLoaded()
    {
        // The leading 0 means no sections and the closing 0 ends the entries. The stub calls the
        // first entry and passes 0x401000 on uncalled.
        return { 1, { 0, addressOf(reinterpret_cast<void*>(&libraryEntry)), 0x401000, 0 } };
    }
};

}

// Each case changes the service in the parent and the child runs with that change. What the child
// records never comes back, so report prints it for the pattern. Two spaces after "after" mean
// that no request was made.
TEST_F(StartupStubTest, EachFailureEndsTheProcessWithItsReason)
{
    struct Case {
        char const* what;
        void (*prepare)();
        char const* expected;
    } const cases[] = {
        { "no loader service", [] { service.reachable = false; },
          "^exit ffffffff after  \\(0 library entries\\).*cannot reach the loader service\r\n$" },
        { "start block cut short", [] { service.startBlock.resize(service.startBlock.size() - 1); },
          "^exit ffffffff after  \\(0 library entries\\).*start block shorter than it claims\r\n$" },
        { "start block without a program",
          [] {
              service.startBlock = { 0, 0, 0, 0 };
          },
          "^exit ffffffff after  \\(0 library entries\\).*start block shorter than it claims\r\n$" },
        { "program not loaded",
          [] {
              service.answers = { { 0, {} } };
          },
          "^exit ffffffff after 1 prog.exe; \\(0 library entries\\)"
          ".*the loader service cannot load the program\r\n$" },
        { "no binaryTransfer",
          [] {
              // The refused load of osexec.dll does not stop the stub; the 0 for binaryTransfer
              // does. By then the program's library has been entered, hence the count of 1.
              service.answers = { programLoaded(), { 0, {} }, { 0, {} } };
          },
          "^exit ffffffff after 1 prog.exe;1 osexec.dll;3 osexec.dll binaryTransfer; \\(1 library entries\\)"
          ".*no binaryTransfer in osexec.dll; the program is not entered\r\n$" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework calls SetUp once per test, so each case renews the fixture itself.
        SetUp();
        c.prepare();
        EXPECT_EXIT(runStub(), testing::ExitedWithCode(3), c.expected);
    }
}

TEST_F(StartupStubTest, AGoodStartHandsTheProgramEntryToBinaryTransfer)
{
    // One answer per request, in order: the program, osexec.dll with neither sections nor entries,
    // and the symbol's address carried in the message code. 4198400 in the pattern is 0x401000.
    service.answers = { programLoaded(), { 1, { 0, 0 } }, { addressOf(reinterpret_cast<void*>(&binaryTransfer)), {} } };
    EXPECT_EXIT(runStub(), testing::ExitedWithCode(5),
                "^transfer to 4198400 with the table after 1 prog.exe;1 osexec.dll;3 osexec.dll binaryTransfer; "
                "\\(1 library entries\\)");
}
