// Device nodes between threads of one program: a driver's DeviceService and the
// clients that wait for it (DeviceClient), on the model of the kernel's ports.
#include "platform/osdevreg/DeviceNode.h"
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osdevsvc/DeviceService.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"
#include "runtime/Thd.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

Ref<String> str(char const* text)
{
    return String::create(text);
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class DeviceNodeTest : public ::testing::Test {
protected:
    DeviceNodeTest()
        : kernel(FakeKernel::start())
        , ports(kernel)
    {
    }
    ~DeviceNodeTest() override { kernel.reset(); }

    FakeKernel& kernel;
    PortKernel ports;
};

}

TEST_F(DeviceNodeTest, PortNamesAndRefusedNames)
{
    Ref<String> port = DeviceNode::portName(str("IDE0"));
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->equals("/dev/IDE0"));
    std::string const longest(DeviceNode::longestName, 'N');
    EXPECT_TRUE(DeviceNode::portName(str(longest.c_str())));
    std::string const tooLong = longest + "N";
    for (Ref<String> name : { Ref<String>(), str(""), str(tooLong.c_str()) }) {
        EXPECT_FALSE(DeviceNode::portName(name));
        EXPECT_FALSE(DeviceService::create(name));
        EXPECT_FALSE(DeviceClient::create(name, 0));
    }
}

TEST_F(DeviceNodeTest, AMissingNodeIsAnsweredAtOnce)
{
    Ref<DeviceService> other = DeviceService::create(str("SCSI0"));
    ASSERT_TRUE(other);
    Clock::time_point const start = Clock::now();
    EXPECT_FALSE(DeviceClient::create(str("SCSI1"), 0));
    EXPECT_FALSE(DeviceClient::create(str("IDE0"), 0));
    EXPECT_LT(msSince(start), 500);
}

TEST_F(DeviceNodeTest, AClientLooksForANodeThatComesLater)
{
    auto driver = std::async(std::launch::async, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Ref<DeviceService> service = DeviceService::create(str("FW2"));
        service->engage();
        return service;
    });
    Ref<DeviceClient> client = DeviceClient::create(str("FW2"), 5000);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->wait(5000));
    driver.get();
}

TEST_F(DeviceNodeTest, AWaitEndsWhenTheDriverEngages)
{
    Ref<DeviceService> service = DeviceService::create(str("IDE1"));
    ASSERT_TRUE(service);
    Ref<DeviceClient> client = DeviceClient::create(str("IDE1"), 0);
    ASSERT_TRUE(client);

    // Not engaged: the wait runs its full time and fails.
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(client->wait(200));
    EXPECT_GE(msSince(start), 190);

    // Engaged while a second client waits on another thread.
    auto waiting = std::async(std::launch::async, [] {
        Ref<DeviceClient> second = DeviceClient::create(str("IDE1"), 0);
        Clock::time_point const begun = Clock::now();
        bool const engaged = second && second->wait(20000);
        return std::make_pair(engaged, msSince(begun));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    service->engage();
    auto [engaged, took] = waiting.get();
    EXPECT_TRUE(engaged);
    EXPECT_LT(took, 5000);

    // The first client and any later one pass at once.
    start = Clock::now();
    EXPECT_TRUE(client->wait(20000));
    Ref<DeviceClient> late = DeviceClient::create(str("IDE1"), 0);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->wait(20000));
    EXPECT_LT(msSince(start), 5000);
    service->engage();
    EXPECT_TRUE(late->wait(20000));
}

TEST_F(DeviceNodeTest, EngagingOneNodeReleasesOnlyItsClients)
{
    Ref<DeviceService> ahci = DeviceService::create(str("AHCI0"));
    Ref<DeviceService> fw = DeviceService::create(str("FW0"));
    ASSERT_TRUE(ahci && fw);
    Ref<DeviceClient> ahciClient = DeviceClient::create(str("AHCI0"), 0);
    Ref<DeviceClient> fwClient = DeviceClient::create(str("FW0"), 0);
    ASSERT_TRUE(ahciClient && fwClient);
    ahci->engage();
    EXPECT_TRUE(ahciClient->wait(5000));
    EXPECT_FALSE(fwClient->wait(100));
}

TEST_F(DeviceNodeTest, AWaitEndsWhenTheDriverGoesAway)
{
    Ref<DeviceService> service = DeviceService::create(str("SCSI2"));
    Ref<DeviceClient> client = DeviceClient::create(str("SCSI2"), 0);
    ASSERT_TRUE(service && client);
    auto waiting = std::async(std::launch::async, [client] {
        Clock::time_point const begun = Clock::now();
        bool const engaged = client->wait(20000);
        return std::make_pair(engaged, msSince(begun));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    service.release();
    auto [engaged, took] = waiting.get();
    EXPECT_FALSE(engaged);
    EXPECT_LT(took, 5000);
    EXPECT_FALSE(DeviceClient::create(str("SCSI2"), 0));
}

TEST_F(DeviceNodeTest, OtherRequestsAreAnsweredWithZero)
{
    Ref<DeviceService> service = DeviceService::create(str("IDE2"));
    ASSERT_TRUE(service);
    service->engage();
    Ref<ChnLink> link = ChnLink::create(str("/dev/IDE2"), 0, 5000);
    ASSERT_TRUE(link);
    for (uint32_t code : { 0u, 2u, 0xFFFFFFFFu }) {
        Ref<OutMsg> request = OutMsg::create();
        request->setCode(code);
        Ref<InMsg> answer = link->call(request, 5000);
        ASSERT_TRUE(answer) << code;
        EXPECT_EQ(answer->code(), DeviceNode::unknownRequest) << code;
    }
}

TEST_F(DeviceNodeTest, NothingIsLeftOpenWhenNodesAndClientsGo)
{
    {
        Ref<DeviceService> service = DeviceService::create(str("IDE3"));
        ASSERT_TRUE(service);
        // Questions held by the node when its clients go, and when the node goes.
        Ref<DeviceClient> gone = DeviceClient::create(str("IDE3"), 0);
        ASSERT_TRUE(gone);
        EXPECT_FALSE(gone->wait(50));
        gone.release();
        Ref<DeviceClient> stays = DeviceClient::create(str("IDE3"), 0);
        ASSERT_TRUE(stays);
        EXPECT_FALSE(stays->wait(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ports.openHandles(), 0u);
    EXPECT_EQ(ports.liveMessages(), 0u);
}
