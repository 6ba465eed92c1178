// Starting programs from the add-on packet through KernelCall::createProcess: the
// image is loaded and relocated, the start data copied, the main thread runs the
// entry point; the creator learns the exit code, and a program that faults ends
// with the exception report.
#include "support/KernelTestSupport.h"
#include "support/TinyImage.h"

#include "hostkernel/machine/ProgramImage.h"
#include "hostkernel/posix/HostSemaphore.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

using namespace KernelTest;

namespace {

// Fills the request fields of the kernel block and issues the call; the tests take 0 as a refusal
// and any other value as the child's id. The start data travels as a 32-bit address, so the helper
// relies on pointers being 32 bits wide.
uint32_t createProcess(char const* name, uint32_t privilege, void const* startData = nullptr, uint32_t length = 0)
{
    // At most 31 characters are copied into 32 cleared bytes, so a longer name is cut and still
    // ends with a zero.
    std::memset(block()->processName, 0, 32);
    std::strncpy(block()->processName, name, 31);
    block()->privilege = privilege;
    block()->startData = reinterpret_cast<uint32_t>(startData);
    block()->startLength = length;
    return call(KernelCall::createProcess);
}

// Walks the kernel's process list by handing each returned id back as the cursor for the next
// call; 0 starts the walk and a returned 0 ends it. The guard stops the loop after 1000 steps
// should the list run in a circle, and the set makes two snapshots comparable whatever their
// order.
std::set<uint32_t> processes()
{
    std::set<uint32_t> ids;
    uint32_t id = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        block()->process = id;
        id = call(KernelCall::nextProcess);
        if (!id)
            break;
        ids.insert(id);
    }
    return ids;
}

}

TEST(ProcessStart, TheProgramGetsItsStartDataAndTheCreatorItsExitCode)
{
    uint32_t const word = 0x55AA1234;
    // The program ends with the word it was given, so one exit code proves both directions: start
    // data in, exit code out.
    uint32_t child = createProcess(startDataProgram, 1, &word, 4);
    ASSERT_NE(child, 0u);
    uint32_t code = 0;
    ASSERT_TRUE(waitChild(code));
    EXPECT_EQ(code, word);
    EXPECT_TRUE(processGone(child));
}

TEST(ProcessStart, ARelocatedImageReadsItsOwnData)
{
    // The program ends with a word from its own data, which it finds only if the loader has
    // adjusted the address in its code to where the image really lies.
    ASSERT_NE(createProcess(relocatedProgram, 1), 0u);
    uint32_t code = 0;
    ASSERT_TRUE(waitChild(code));
    EXPECT_EQ(code, relocatedWord);
}

TEST(ProcessStart, AChildNeverGetsMorePrivilegeThanItsCreator)
{
    block()->callNumber = KernelCall::currentProcess;
    uint32_t own = call(KernelCall::currentProcess);
    // Each expected value below is the smaller of the request and 1, so the table only holds while
    // this value is 1. The request 0xFFFFFFFF also shows that the comparison is unsigned: read as
    // -1 it would count as less than 1.
    ASSERT_EQ(own, 1u);
    struct {
        uint32_t asked;
        uint32_t got;
    } const cases[] = { { 5, 1 }, { 1, 1 }, { 0, 0 }, { 0xFFFFFFFF, 1 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_NE(createProcess(privilegeProgram, c.asked), 0u);
        // 99 is none of the expected results, so a code that was never written cannot pass for the
        // 0 of the third case.
        uint32_t code = 99;
        ASSERT_TRUE(waitChild(code));
        EXPECT_EQ(code, c.got);
    }
}

TEST(ProcessStart, AMissingOrBrokenImageLeavesNothingBehind)
{
    // Both snapshots are taken before the first failing start and compared after the last, so a
    // process entry or semaphore left over from either failure shows up.
    std::set<uint32_t> before = processes();
    uint32_t semaphores = HostKernel::hostSemCount();
    uint32_t const word = 7;
    EXPECT_EQ(createProcess("absent.exe", 1, &word, 4), 0u);
    // The error code sits in the shared block, so it is checked before the next kernel call can
    // overwrite it.
    EXPECT_EQ(block()->errorCode, 0x10001u);
    EXPECT_NE(logText().find("file not found: absent.exe\n"), std::string::npos);
    EXPECT_EQ(createProcess(brokenProgram, 1), 0u);
    EXPECT_NE(logText().find("cannot load broken.exe: "), std::string::npos);
    EXPECT_EQ(processes(), before);
    EXPECT_EQ(HostKernel::hostSemCount(), semaphores);
    // The creator still waits for nothing: its last child did not come to be.
    call(KernelCall::childExit);
    EXPECT_FALSE(table()->wait(block()->childWaitHandle, 0));
}

TEST(ProcessStart, AFaultingProgramIsReportedAndEndsAloneWithItsExceptionCode)
{
    uint32_t child = createProcess(faultProgram, 1);
    ASSERT_NE(child, 0u);
    uint32_t code = 0;
    ASSERT_TRUE(waitChild(code));
    EXPECT_EQ(code, 0xC0000005u);
    EXPECT_TRUE(processGone(child));
    std::string log = logText();
    size_t report = log.find("exception in user code???\n");
    ASSERT_NE(report, std::string::npos) << log;
    // Entries that end in a newline are compared as whole lines; those that stop at the equals
    // sign hold addresses, registers or flags that may differ from run to run. The spelling is
    // part of the compared text and has to match the log letter for letter.
    std::string const expected[] = {
        "exception in user code???\n",
        "proc name = fault.exe\n",
        "Expection Info\n",
        "adr   = ",
        "code  = C0000005\n",
        "flags = 0\n",
        "faulttype = 0\n",
        "faultadr = 0\n",
        "regs:eax = ",
        "ebx = ",
        "ecx = ",
        "edx = ",
        "esi = ",
        "edi = ",
        "eip = ",
        "ebp = ",
        "esp = ",
        "eflags = ",
        "thd name = main\n",
        "image = fault.exe, offset = 1000\n",
    };
    size_t at = report;
    for (std::string const& line : expected) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line;
        // The search resumes behind the match, so the entries must appear in this order, though
        // other text may stand between them.
        at = found + line.size();
    }
    // The kernel goes on: another program runs.
    ASSERT_NE(createProcess(privilegeProgram, 1), 0u);
    ASSERT_TRUE(waitChild(code));
    EXPECT_EQ(code, 1u);
}

TEST(ProcessStart, EachKindOfFaultHasItsExceptionCode)
{
    // The codes are the Windows status values for an illegal instruction and for an integer
    // division by zero. The searched text starts with the program's name, so the report of another
    // program in the same log does not match.
    struct {
        char const* program;
        uint32_t code;
        char const* line;
    } const cases[] = {
        { illegalProgram, 0xC000001D, "proc name = illegal.exe\nExpection Info\nadr   = " },
        { divideProgram, 0xC0000094, "proc name = divide.exe\nExpection Info\nadr   = " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_NE(createProcess(c.program, 1), 0u);
        uint32_t code = 0;
        ASSERT_TRUE(waitChild(code));
        EXPECT_EQ(code, c.code);
        std::string log = logText();
        size_t report = log.find(c.line);
        ASSERT_NE(report, std::string::npos);
        char codeLine[40];
        // Because "regs:" follows the flags directly, the text only matches a report without the
        // faulttype and faultadr lines. The first code line after the report must be this one,
        // which is why the two search positions are compared.
        std::snprintf(codeLine, sizeof codeLine, "\ncode  = %X\nflags = 0\nregs:", c.code);
        // Only an access violation names an access kind and address.
        EXPECT_EQ(log.find(codeLine, report), log.find("\ncode  = ", report)) << log.substr(report, 200);
    }
}

// Broken variants of a program image with data and relocations: each is refused
// before anything is mapped, with a line that names the image.
TEST(ProgramImage, HostileImagesAreRefused)
{
    std::vector<uint8_t> const good = TinyImage::build(TinyImage::relocatedLayout(0x01020304));
    uint32_t const reloc = TinyImage::getU32(good, TinyImage::sectionField(2, 20)); // its file offset
    // The patches use the PE layout. In a section header, offset 8 is the virtual size, 12 the
    // address, 16 the raw size and 20 the file offset. A relocation block starts with its page
    // address, has its total size at 4 and its first entry at 8. That size includes the 8-byte
    // header, so 4 is too small and 0 would never advance a reader. In the entry 0xA00C the top
    // four bits give type 10 and the rest offset 0x00C.
    struct Case {
        char const* what;
        void (*apply)(std::vector<uint8_t>& bytes, uint32_t reloc);
    } const cases[] = {
        { "data section on top of the code",
          [](auto& b, uint32_t) { TinyImage::putU32(b, TinyImage::sectionField(1, 12), TinyImage::codeRva); } },
        { "section past SizeOfImage",
          [](auto& b, uint32_t) { TinyImage::putU32(b, TinyImage::sectionField(1, 8), 0x10000); } },
        { "raw data past the end of the file",
          [](auto& b, uint32_t) { TinyImage::putU32(b, TinyImage::sectionField(1, 16), 0x10000); } },
        { "machine not i386", [](auto& b, uint32_t) { TinyImage::putU16(b, TinyImage::peHeader + 4, 0x8664); } },
        { "relocation block of 4 bytes", [](auto& b, uint32_t r) { TinyImage::putU32(b, r + 4, 4); } },
        { "relocation block of 0 bytes", [](auto& b, uint32_t r) { TinyImage::putU32(b, r + 4, 0); } },
        { "relocation block past its directory", [](auto& b, uint32_t r) { TinyImage::putU32(b, r + 4, 0x100); } },
        { "relocation of type 10", [](auto& b, uint32_t r) { TinyImage::putU16(b, r + 8, 0xA00C); } },
    };
    // The untouched image must load first; otherwise the refusals below could have a cause other
    // than the patch.
    EXPECT_NE(HostKernel::loadProgramBytes("good.exe", good.data(), uint32_t(good.size())), 0u);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case patches a fresh copy, so exactly one defect is present at a time.
        std::vector<uint8_t> bytes = good;
        c.apply(bytes, reloc);
        EXPECT_EQ(HostKernel::loadProgramBytes("hostile.exe", bytes.data(), uint32_t(bytes.size())), 0u);
    }
    // Every cut of the file that loses a byte of section data is refused; no cut
    // reads outside the bytes (an exact-size copy lets the sanitizer see it).
    for (uint32_t length = 0; length < good.size(); length += 7) {
        // Steps of 7 place the cuts at odd and unaligned lengths too, starting with an empty file.
        std::vector<uint8_t> cut(good.begin(), good.begin() + length);
        EXPECT_EQ(HostKernel::loadProgramBytes("cut.exe", cut.data(), length), 0u) << length;
    }
    EXPECT_NE(logText().find("cannot load hostile.exe: "), std::string::npos);
}
