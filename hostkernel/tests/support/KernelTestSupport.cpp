#include "hostkernel/tests/support/KernelTestSupport.h"

#include "hostkernel/machine/HostLog.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/tests/support/TestPacket.h"
#include "hostkernel/tests/support/TinyImage.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace KernelTest {

namespace {

KernelTable const* theTable = nullptr;
std::string thePacketPath;
std::string theLogPath;

std::string bigData()
{
    std::string data(bigSize, 0);
    for (uint32_t i = 0; i < bigSize; ++i)
        data[i] = static_cast<char>(i * 7 + 1);
    return data;
}

std::string bytesOf(std::vector<uint8_t> const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string program(std::vector<uint8_t> const& body)
{
    TinyImage::Layout layout;
    layout.code = TinyImage::exitWith(body);
    return bytesOf(TinyImage::build(layout));
}

std::string relocated()
{
    return bytesOf(TinyImage::build(TinyImage::relocatedLayout(relocatedWord)));
}

std::string faulting(std::vector<uint8_t> const& code)
{
    TinyImage::Layout layout;
    layout.code = code;
    return bytesOf(TinyImage::build(layout));
}

void writePacket(std::string const& path)
{
    std::vector<TestPacket::File> const files = {
        { iniName, iniText(), 9, 0x1122, 0x55, 0x22, 0x33, 0x44 },
        { bigName, bigData(), 0, 0x1122, 0x55 },
        { startDataProgram, program(TinyImage::firstStartWord()) },
        { privilegeProgram, program(TinyImage::ownPrivilege()) },
        { relocatedProgram, relocated() },
        { faultProgram, faulting(TinyImage::readNull()) },
        { brokenProgram, program(TinyImage::ownPrivilege()).substr(0, 0x300) },
        { illegalProgram, faulting(TinyImage::undefinedInstruction()) },
        { divideProgram, faulting(TinyImage::divideByZero()) },
    };
    EXPECT_EQ(files.size(), packetFileCount);
    EXPECT_TRUE(TestPacket::write(path, files));
}

class KernelEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string base = TestKit::temporaryDirectory() + "/hostkernel-test-" + std::to_string(getpid());
        thePacketPath = base + ".packet";
        theLogPath = base + ".log";
        writePacket(thePacketPath);
        theTable = HostKernel::hostAttachTestThread("tests", thePacketPath.c_str(), theLogPath.c_str());
        ASSERT_NE(theTable, nullptr);
    }
    void TearDown() override
    {
        unlink(thePacketPath.c_str());
        unlink(theLogPath.c_str());
    }
};

auto* const environment = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

}

KernelTable const* table()
{
    return theTable;
}
std::string const& logPath()
{
    return theLogPath;
}

std::string logText()
{
    HostKernel::hostLogFlush();
    std::ifstream in(theLogPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string iniText()
{
    return "[autostart]\nstart=gfx.srv\n";
}

KernelCallBlock* block()
{
    return theTable->callBlock();
}

uint32_t call(uint32_t number)
{
    KernelCallBlock* own = theTable->callBlock();
    own->callNumber = number;
    theTable->kernelCall();
    return own->result;
}

uint32_t callOn(KernelCallBlock* own, uint32_t number)
{
    own->callNumber = number;
    theTable->kernelCall();
    return own->result;
}

uint32_t startChild(char const* name, uint32_t privilege, KernelThreadStart start, void* argument)
{
    HostKernel::kernelLock();
    HostKernel::_Proc* child = HostKernel::_Proc::create(name, privilege, HostKernel::currentKernelThread()->thdRef,
                                                         false);
    uint32_t pid = 0;
    if (child) {
        pid = child->pid;
        if (!HostKernel::createThread(child, start, reinterpret_cast<uint32_t>(argument), 0x10000, "main", true, 0)) {
            HostKernel::requestProcessRemoval(child);
            HostKernel::wakeMonitor();
            HostKernel::kernelLock();
            pid = 0;
        }
    }
    HostKernel::kernelUnlock();
    return pid;
}

bool waitChild(uint32_t& code)
{
    call(KernelCall::childExit);
    if (!table()->wait(block()->childWaitHandle, 5000))
        return false;
    call(KernelCall::childExit);
    code = block()->exitCode;
    return true;
}

bool processGone(uint32_t pid)
{
    block()->process = pid;
    return call(KernelCall::processInfo) == 0 && block()->errorCode == 0x8481u;
}

OtherProcess::OtherProcess(char const* name)
    : worker([this, name] { loop(name); })
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return ready; });
}

OtherProcess::~OtherProcess()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    changed.notify_all();
    worker.join();
}

void OtherProcess::run(std::function<void()> step)
{
    std::unique_lock<std::mutex> hold(lock);
    pending = std::move(step);
    busy = true;
    changed.notify_all();
    changed.wait(hold, [this] { return !busy; });
}

void OtherProcess::loop(char const* name)
{
    HostKernel::hostAttachTestThread(name);
    std::unique_lock<std::mutex> hold(lock);
    processId = HostKernel::hostTestProcessId();
    ready = true;
    changed.notify_all();
    for (;;) {
        changed.wait(hold, [this] { return busy || quit; });
        if (busy) {
            pending();
            busy = false;
            changed.notify_all();
            continue;
        }
        break;
    }
    hold.unlock();
    HostKernel::hostDetachTestThread();
}

}
