// The service on its channel: clients connect by the configured name, requests
// are answered with their results and data, and a client that goes takes its
// views with it.
#include "gfxserver/server/DisplayService.h"
#include "gfxserver/server/tests/support/RecordingDriver.h"
#include "gfxserver/server/tests/support/TestConfig.h"
#include "platform/gfxproto/tests/support/RequestBytes.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/KernelCall.h"
#include "runtime/OutMsg.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"
#include "runtime/tests/support/ThreadBody.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Only the name "rec.drv" yields a driver, with one mode of 64 x 48 at 32 bits; another name
// yields null.
GraphicDriverBase* load(Ref<String> const& name)
{
    return name->equals("rec.drv") ? new RecordingDriver({ { 64, 48, 32, false } }) : nullptr;
}

// Makes one round trip with raw request bytes, so the test depends on the code and the wire form
// alone. An empty body is not written and the request goes out as its code.
Ref<InMsg> call(Ref<ChnLink> const& link, uint32_t code, RequestBytes const& data)
{
    Ref<OutMsg> request = OutMsg::create();
    request->setCode(code);
    if (!data.bytes.empty())
        request->write(data.bytes.data(), uint32_t(data.bytes.size()));
    return link->call(request, 5000);
}

}

TEST(ServiceLoop, ClientsAreServedOnTheNamedChannelAndLeaveNoViews)
{
    FakeKernel& kernel = FakeKernel::start();
    kernel.reset();
    PortKernel ports(kernel);
    Ref<IniFile> config = testConfig({ { "service", { { "name", "/display" } } },
                                       { "default", { { "", "rec.drv" } } },
                                       { "monitor", { { "width", "64" } } } });
    Ref<IdTable> graphicIds = IdTable::create(true);
    DriverStack display(graphicIds, config);
    DriverChoice choice(display, config, load);
    ASSERT_TRUE(choice.start(0));
    Ref<Desktop> desktop = Desktop::create(&display);
    display.setDesktop(desktop.get());
    Ref<DisplayService> service = DisplayService::create(
        { &display, &choice, desktop.get(), graphicIds, IdTable::create(true) }, config, true);
    ASSERT_TRUE(service);
    // serve() keeps this thread busy until close() below. The lambda refers to the local service,
    // so the thread has to end before the test returns.
    Ref<Thd> server = startThread([&] { service->serve(); });

    Ref<Thd> client = startThread([&] {
        KernelCall::block()->processId = 7;
        Ref<ChnLink> link = ChnLink::create(String::create("/display"), 2000, 2000);
        // A failed ASSERT in here returns from the lambda alone; the test body carries on with its
        // own checks.
        ASSERT_TRUE(link);
        Ref<InMsg> answer = call(link, DisplayProtocol::ReqModeCount, RequestBytes().record({}));
        ASSERT_TRUE(answer);
        // The answer's code is the mode count, 1 for the single mode that load() gives the driver.
        EXPECT_EQ(answer->code(), 1u);
        answer = call(link, DisplayProtocol::ReqCreateView, RequestBytes());
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->code(), 0u);
        EXPECT_EQ(answer->size(), 16u);
        // A request code answered with 0 and no data still gets its answer, so the client does not
        // sit out its 5000 ms.
        answer = call(link, 119, RequestBytes().word(1));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->code(), 0u);
        EXPECT_EQ(answer->size(), 0u);
    });
    // Three calls of 5000 ms and two connect limits of 2000 ms make 19000 at worst, which fits in
    // this wait.
    EXPECT_TRUE(client->wait(20000));
    client.release();
    // The link went with its thread; the server hears of it and drops the client's view.
    for (int i = 0; i < 1000 && desktop->count() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(desktop->count(), 0u);
    // The view's graphics must have left the shared id table too, not just the desktop's list.
    EXPECT_FALSE(graphicIds->nextUsed(0));

    service->close();
    EXPECT_TRUE(server->wait(5000));
    server.release();
}
