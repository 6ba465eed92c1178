// The request handler's AttachShared for a client of another process, on the real
// host kernel: the id it sends opens memory that client granted, never a block that
// the service's own process made (transfer memory of its own clients).
#include "hostkernel/tests/support/TestAttach.h"
#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevRequestHandler.h"
#include "platform/osdisks/tests/support/MemoryBlockDevice.h"
#include "runtime/OutStrm.h"
#include "runtime/PMem.h"
#include "runtime/Proc.h"
#include "runtime/tests/support/FakeKernel.h"

#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace BlockDevChannel;

namespace {

// Discards reply data but reports it as written, as these tests look only at result words and
// memory.
class NoReply : public OutStrm {
public:
    uint32_t write(void const*, uint32_t count) override { return count; }
};

class KernelEnvironment : public ::testing::Environment {
public:
    void SetUp() override { FakeKernel::start(); }
};

// Registered during static initialisation, so the kernel is started before the first test runs;
// the test framework owns the object.
auto* const environment = ::testing::AddGlobalTestEnvironment(new KernelEnvironment);

// Room for the 8 blocks of 512 bytes that the tests ask for with ReadShared.
constexpr uint32_t memoryBytes = 8 * 512;
constexpr BlockDevRequestHandler::Client otherProcess = BlockDevRequestHandler::Client::otherProcess;

// Fills the request's words directly, without passing through decodeRequest.
Request request(uint32_t code, uint32_t first, uint32_t second = 0, uint32_t third = 0)
{
    Request made;
    made.code = code;
    made.words[0] = first;
    made.words[1] = second;
    made.words[2] = third;
    return made;
}

// Plays the service's side for one client. The attached reference lives in the fixture and is
// passed to every request, so what AttachShared leaves there is what a later ReadShared works on.
class AttachOnHostKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = MemoryBlockDevice::create(64);
        ASSERT_TRUE(device);
        device->fillPattern(5);
        handler = BlockDevRequestHandler::create(device);
        ASSERT_TRUE(handler);
    }

    uint32_t answer(Request const& asked)
    {
        NoReply reply;
        return handler->answer(asked, attached, reply, otherProcess);
    }

    Ref<MemoryBlockDevice> device;
    Ref<BlockDevRequestHandler> handler;
    Ref<PMem> attached;
};

}

TEST_F(AttachOnHostKernel, AForeignClientCannotNameABlockOfTheServicesOwnProcess)
{
    Ref<PMem> own = PMem::create(memoryBytes, false, 0);
    ASSERT_TRUE(own);
    ASSERT_NE(own->id(), 0u);
    // A fill value that any stray transfer would disturb; the loop at the end counts the bytes
    // that differ.
    memset(own->address(0), 0x5A, memoryBytes);

    EXPECT_EQ(answer(request(BlockDevRequest::AttachShared, own->id())), 0u);
    EXPECT_FALSE(attached);
    // The refusal must also hold for what follows: with nothing attached, the transfer moves no
    // blocks.
    EXPECT_EQ(answer(request(BlockDevRequest::ReadShared, 0, 8, 0)), 0u);
    uint32_t changed = 0;
    for (uint32_t i = 0; i < memoryBytes; ++i)
        changed += own->address(i)[0] != 0x5A;
    EXPECT_EQ(changed, 0u);
}

// Two promises order the threads: the client grants its memory and passes on the id, then waits
// while this thread attaches and fills it, and checks the contents last.
TEST_F(AttachOnHostKernel, MemoryAForeignClientGrantsIsAttachedAndFilled)
{
    uint32_t const service = Proc::id();
    std::promise<uint32_t> granted;
    std::promise<void> served;
    // Starts at the full count, so a client that never reaches its comparison fails the test
    // instead of passing with 0.
    uint32_t wrong = memoryBytes;
    std::thread client([&] {
        if (!HostKernel::hostAttachTestThread("client")) {
            // An id of 0 reports failure; without it the test's thread would wait for ever on the
            // future.
            granted.set_value(0);
            return;
        }
        Ref<PMem> memory = PMem::create(memoryBytes, false, 0);
        bool const mapped = memory && memory->map(service);
        granted.set_value(mapped ? memory->id() : 0);
        served.get_future().wait();
        if (mapped) {
            memory->unmap(service);
            wrong = 0;
            for (uint32_t i = 0; i < memoryBytes; ++i)
                wrong += memory->address(i)[0] != device->block(0)[i];
        }
        // The memory is released while the thread is still attached to the host kernel.
        memory = Ref<PMem>();
        HostKernel::hostDetachTestThread();
    });
    uint32_t const id = granted.get_future().get();
    EXPECT_NE(id, 0u);
    if (id == 0) {
        // The client may be waiting for this, and a thread must be joined before its object is
        // destroyed.
        served.set_value();
        client.join();
        return;
    }
    EXPECT_EQ(answer(request(BlockDevRequest::AttachShared, id)), 1u);
    EXPECT_EQ(answer(request(BlockDevRequest::ReadShared, 0, 8, 0)), 8u);
    // The service's references go before the client is woken, so the client withdraws its grant
    // only after the service is done with the memory.
    attached = Ref<PMem>();
    handler->release();
    served.set_value();
    client.join();
    // Read after the join, which makes the client's writes to it visible here.
    EXPECT_EQ(wrong, 0u);
}
