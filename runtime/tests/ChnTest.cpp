/*
 * Runs servers and clients of a port against a fake kernel, with real threads on both sides. A
 * server thread loops in serve, which takes requests from the port and replies, while clients
 * connect through ChnLink and call. A Manager decides who is admitted and records connections that
 * come and go. The tests cover full exchanges, refusal, connection retries, time limits, closing
 * the port under waiting threads, and clients that leave early. A port has to be closed before its
 * server thread is waited for, because that is what ends serve.
 */
#include "runtime/Chn.h"
#include "runtime/ChnLink.h"
#include "runtime/ConMan.h"
#include "runtime/Connection.h"
#include "runtime/InMsg.h"
#include "runtime/KernelCall.h"
#include "runtime/OutMsg.h"
#include "runtime/String.h"
#include "runtime/Thd.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"
#include "runtime/tests/support/ThreadBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The wire conventions of every protocol: u32 words and Strings.
void putWord(Ref<OutMsg> const& message, uint32_t word)
{
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01, and getWord puts it together in the
    // same order.
    uint8_t bytes[4] = { uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24) };
    message->write(bytes, 4);
}

bool getWord(Ref<InMsg> const& message, uint32_t* word)
{
    uint8_t bytes[4];
    // A message that ends inside the word gives false and leaves *word as it was.
    if (message->read(bytes, 4) != 4)
        return false;
    *word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

// An empty Ref gives "", the same as an empty text.
std::string text(Ref<String> const& string)
{
    std::string result;
    if (string) {
        for (uint32_t i = 0; i < string->length(); ++i)
            result += string->at(i);
    }
    return result;
}

// Admits clients unless told not to, and notes what it saw.
class Manager : public ConMan {
public:
    explicit Manager(bool admit = true)
        : m_admit(admit)
    {
    }

    // The peer is noted before the answer, so refused clients are listed too. The lock is there
    // because tests with a server thread read the list from their own thread.
    bool accept(Ref<Connection> connection) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        peers.push_back(connection->peerValue());
        return m_admit;
    }

    // The connection has to be dead already when this is called. The counter is atomic because a
    // test polls it while the server thread is running.
    void closed(Ref<Connection> connection) override
    {
        EXPECT_FALSE(connection->isAlive());
        ++closedCount;
    }

    std::mutex mutex;
    std::vector<uint32_t> peers;
    std::atomic<int> closedCount { 0 };

private:
    bool m_admit;
};

// Answers each request with code + 0x100: the number doubled, the text with a
// suffix, and the blob's bytes reversed.
void serve(Ref<Chn> const& port, std::atomic<int>* served)
{
    for (;;) {
        // An empty Ref ends the loop; closing the port is how the tests bring that about.
        Ref<InMsg> request = port->receive();
        if (!request)
            return;
        uint32_t number = 0;
        uint32_t blobLength = 0;
        // Reads follow the order in which the client wrote: number, name, blob length, blob. Any
        // other order would take one part's bytes for another's.
        EXPECT_TRUE(getWord(request, &number));
        Ref<String> name = String::create(Ref<InStrm>(request));
        EXPECT_TRUE(getWord(request, &blobLength));
        std::vector<uint8_t> blob(blobLength);
        EXPECT_EQ(request->read(blob.data(), blobLength), blobLength);
        EXPECT_TRUE(request->connection());

        Ref<OutMsg> answer = OutMsg::create();
        answer->setCode(request->code() + 0x100);
        putWord(answer, number * 2);
        name->append(" served")->write(Ref<OutStrm>(answer));
        putWord(answer, blobLength);
        std::vector<uint8_t> reversed(blob.rbegin(), blob.rend());
        // An empty vector may have a null data pointer, so nothing is written for an empty blob.
        if (blobLength)
            answer->write(reversed.data(), blobLength);
        // Counted before the reply, so a client that holds its answer knows its request is in the
        // count.
        ++*served;
        request->reply(answer);
    }
}

class ChnTest : public ::testing::Test {
protected:
    // The kernel member is initialised when the fixture is constructed, before SetUp runs, so
    // there is a started kernel to reset.
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(ChnTest, ServerAndTwoClientsExchangeRequestsAndReplies)
{
    // Declared first so that it outlives the manager, the port and the threads, which are
    // destroyed in reverse order.
    PortKernel ports(kernel);
    Ref<Manager> manager(new Manager);
    Ref<Chn> port = Chn::create(Ref<ConMan>(manager), String::create("echo service"));
    ASSERT_TRUE(port);
    EXPECT_NE(port->portId(), 0u);
    std::atomic<int> served { 0 };
    // The lambda captures by reference, so port and served must stay alive until this thread has
    // ended.
    Ref<Thd> server = startThread([&] { serve(port, &served); });

    // Blob sizes around the transfer buffer: in it, filling it, and beyond it.
    std::vector<uint32_t> const sizes = { 0, 100, 4096 - 20, 4096, 10000, 70000 };
    std::atomic<int> failures { 0 };
    auto client = [&](uint32_t process, uint32_t seed) {
        // Each client plays a process of its own.
        KernelCall::block()->processId = process;
        // The port was created as "echo service"; finding it by this name shows that case does not
        // matter.
        Ref<ChnLink> link = ChnLink::create(String::create("ECHO SERVICE"), 2000, 2000);
        if (!link) {
            ++failures;
            return;
        }
        EXPECT_TRUE(link->isAlive());
        for (uint32_t i = 0; i < sizes.size(); ++i) {
            std::vector<uint8_t> blob(sizes[i]);
            // Seed 1 gives 1, 8, 15 and so on, seed 2 gives 2, 9, 16, so a blob answered to the
            // wrong client would not match.
            for (uint32_t k = 0; k < blob.size(); ++k)
                blob[k] = uint8_t(seed + k * 7);
            Ref<OutMsg> request = OutMsg::create();
            request->setCode(seed + i);
            // The third request of client 2 carries 2002 and expects 4004 back.
            putWord(request, seed * 1000 + i);
            String::create(("client " + std::to_string(seed)).c_str())->write(Ref<OutStrm>(request));
            putWord(request, uint32_t(blob.size()));
            if (!blob.empty())
                request->write(blob.data(), uint32_t(blob.size()));

            Ref<InMsg> answer = link->call(request, 5000);
            if (!answer) {
                ++failures;
                // A missing answer counts as a failure, but the remaining sizes are still tried.
                continue;
            }
            uint32_t number = 0;
            uint32_t length = 0;
            EXPECT_EQ(answer->code(), seed + i + 0x100);
            EXPECT_TRUE(getWord(answer, &number));
            EXPECT_EQ(number, (seed * 1000 + i) * 2);
            EXPECT_EQ(text(String::create(Ref<InStrm>(answer))), "client " + std::to_string(seed) + " served");
            EXPECT_TRUE(getWord(answer, &length));
            // A mismatch leaves only this lambda, not the test; the main thread goes on, and its
            // count of served requests is still checked.
            ASSERT_EQ(length, blob.size());
            std::vector<uint8_t> back(length);
            EXPECT_EQ(answer->read(back.data(), length), length);
            EXPECT_EQ(std::vector<uint8_t>(back.rbegin(), back.rend()), blob);
            // Nothing may follow the blob, so one more byte has to read as 0 bytes.
            uint8_t extra;
            EXPECT_EQ(answer->read(&extra, 1), 0u);
        }
    };
    Ref<Thd> first = startThread([&] { client(7, 1); });
    Ref<Thd> second = startThread([&] { client(9, 2); });
    EXPECT_TRUE(first->wait(20000));
    EXPECT_TRUE(second->wait(20000));
    EXPECT_EQ(failures.load(), 0);
    // Two clients with six sizes each make 12 requests.
    EXPECT_EQ(served.load(), int(2 * sizes.size()));

    // Both links are gone with their threads: the server hears of both.
    for (int i = 0; i < 500 && manager->closedCount < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop above allows 500 waits of 2 ms, about a second, for the server to notice.
    EXPECT_EQ(manager->closedCount.load(), 2);
    {
        std::lock_guard<std::mutex> guard(manager->mutex);
        std::vector<uint32_t> peers = manager->peers;
        // The clients may connect in either order, so the peers are sorted before they are
        // compared with the two process numbers.
        std::sort(peers.begin(), peers.end());
        EXPECT_EQ(peers, (std::vector<uint32_t> { 7, 9 }));
    }

    // Ends the receive that serve is waiting in; without it the server thread would go on and the
    // wait below would run out.
    port->close();
    EXPECT_TRUE(server->wait(5000));
    EXPECT_FALSE(port->isOpen());
    EXPECT_TRUE(port->receive(0).isEmpty());
    // The thread Refs go before the counts are taken, so nothing they hold can show up as an open
    // handle.
    server.release();
    first.release();
    second.release();
    EXPECT_EQ(ports.openHandles(), 0u);
    EXPECT_EQ(ports.liveMessages(), 0u);
}

TEST_F(ChnTest, RefusedClientGetsNoLink)
{
    PortKernel ports(kernel);
    Ref<Manager> manager(new Manager(false));
    Ref<Chn> port = Chn::create(Ref<ConMan>(manager), String::create("closed door"));
    std::atomic<int> served { 0 };
    Ref<Thd> server = startThread([&] { serve(port, &served); });

    EXPECT_TRUE(ChnLink::create(String::create("closed door"), 0, 5000).isEmpty());
    {
        std::lock_guard<std::mutex> guard(manager->mutex);
        // The manager was asked once, and its refusal ended the attempt.
        EXPECT_EQ(manager->peers.size(), 1u);
    }
    // The client may wake before the server's call is on record.
    auto signals = kernel.callsOf(KernelCall::connectionSignal);
    for (int i = 0; i < 500 && signals.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        signals = kernel.callsOf(KernelCall::connectionSignal);
    }
    ASSERT_EQ(signals.size(), 1u);
    // The refusal reaches the kernel as a signal with connection value 0.
    EXPECT_EQ(signals[0].in.connectionValue, 0u);

    port->close();
    EXPECT_TRUE(server->wait(5000));
    // A refused connection is dealt with inside receive, so serve saw no request.
    EXPECT_EQ(served.load(), 0);
}

TEST_F(ChnTest, ConnectingRetriesEveryFiftyMillisecondsUntilTheTimeIsUp)
{
    PortKernel ports(kernel);
    // With 120 ms the tries come at 0, 50, 100 and 120: four of them, with the last sleep cut to
    // the 20 ms left.
    EXPECT_TRUE(ChnLink::create(String::create("nobody"), 120).isEmpty());
    EXPECT_EQ(kernel.countOf(KernelCall::connectPort), 4u);
    EXPECT_EQ(kernel.sleeps(), (std::vector<uint32_t> { 50, 50, 20 }));

    kernel.clearCalls();
    // No time means one try and no sleep. Connecting by identifier leaves the port name empty.
    EXPECT_TRUE(ChnLink::create(0x4711u, 0).isEmpty());
    auto tries = kernel.callsOf(KernelCall::connectPort);
    ASSERT_EQ(tries.size(), 1u);
    EXPECT_EQ(tries[0].in.portId, 0x4711u);
    EXPECT_EQ(tries[0].in.portName[0], 0);
    EXPECT_TRUE(kernel.sleeps().empty());
}

TEST_F(ChnTest, APortWithoutANameIsReachedByItsIdentifier)
{
    PortKernel ports(kernel);
    // Neither a manager nor a name: the client below is admitted all the same.
    Ref<Chn> port = Chn::create(Ref<ConMan>());
    auto registered = kernel.callsOf(KernelCall::registerPort);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].in.portName[0], 0);
    std::atomic<int> served { 0 };
    Ref<Thd> server = startThread([&] { serve(port, &served); });

    Ref<ChnLink> link = ChnLink::create(port->portId(), 1000, 1000);
    ASSERT_TRUE(link);
    Ref<OutMsg> request = OutMsg::create();
    // serve reads a number, a name and a blob length, so the request needs the three parts
    // although only the number is checked: 21 doubled is 42.
    putWord(request, 21);
    String::create("x")->write(Ref<OutStrm>(request));
    putWord(request, 0);
    Ref<InMsg> answer = link->call(request);
    ASSERT_TRUE(answer);
    uint32_t number = 0;
    EXPECT_TRUE(getWord(answer, &number));
    EXPECT_EQ(number, 42u);

    port->close();
    EXPECT_TRUE(server->wait(5000));
    // The server closed the connection with the port.
    EXPECT_FALSE(link->isAlive());
    // A call on a dead link answers an empty Ref.
    EXPECT_TRUE(link->call(OutMsg::create(), 100).isEmpty());
}

TEST_F(ChnTest, ClosingThePortEndsReceiversOnOtherThreads)
{
    PortKernel ports(kernel);
    Ref<Chn> port = Chn::create(Ref<ConMan>(), String::create("idle"));
    std::atomic<int> ended { 0 };
    // One receiver waits without a time and the other for a minute, far beyond the 5000 allowed
    // below, so it takes close() to end both.
    Ref<Thd> first = startThread([&] {
        EXPECT_TRUE(port->receive().isEmpty());
        ++ended;
    });
    Ref<Thd> second = startThread([&] {
        EXPECT_TRUE(port->receive(60000).isEmpty());
        ++ended;
    });
    // Gives both threads time to get into receive; the count of 0 shows that neither returned
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ended.load(), 0);
    port->close();
    EXPECT_TRUE(first->wait(5000));
    EXPECT_TRUE(second->wait(5000));
    EXPECT_EQ(ended.load(), 2);
}

TEST_F(ChnTest, ReceiveGivesUpAfterItsTime)
{
    PortKernel ports(kernel);
    Ref<Chn> port = Chn::create(Ref<ConMan>(), String::create("quiet"));
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(port->receive(40).isEmpty());
    // Compares with 35 and not 40, which leaves 5 ms of slack between clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(35));
}

TEST_F(ChnTest, MessageOfAClientThatLeftIsNotHandedOut)
{
    PortKernel ports(kernel);
    Ref<Manager> manager(new Manager);
    Ref<Chn> port = Chn::create(Ref<ConMan>(manager), String::create("leaving"));
    std::promise<void> go;
    std::shared_future<void> goAhead = go.get_future().share();
    Ref<Thd> client = startThread([&, goAhead] {
        Ref<ChnLink> link = ChnLink::create(String::create("leaving"), 1000, 5000);
        ASSERT_TRUE(link);
        goAhead.wait();
        Ref<OutMsg> message = OutMsg::create();
        putWord(message, 1);
        // send does not wait for a reply, so the client can leave while its message is still with
        // the port.
        EXPECT_TRUE(link->send(message));
        // The link and the message go here, before the server looks.
    });
    // Admits the client; it sends only once the server has stopped receiving.
    for (int i = 0; i < 250 && manager->peers.empty(); ++i)
        EXPECT_TRUE(port->receive(20).isEmpty());
    go.set_value();
    EXPECT_TRUE(client->wait(5000));
    // The message was sent, but its sender is gone, so receive answers empty; the manager has
    // heard of the close by then.
    EXPECT_TRUE(port->receive(50).isEmpty());
    EXPECT_EQ(manager->closedCount.load(), 1);
    port->close();
    // The port and the thread go before the handles are counted, as either may hold some.
    port.release();
    client.release();
    EXPECT_EQ(ports.openHandles(), 0u);
}

TEST_F(ChnTest, ConnectionsComeAndGoInTheList)
{
    PortKernel ports(kernel);
    Ref<Chn> port = Chn::create(Ref<ConMan>(), String::create("list"));
    Ref<Connection> a = Connection::create(0, 1);
    Ref<Connection> b = Connection::create(0, 2);
    Ref<Connection> c = Connection::create(0, 3);
    port->addConnection(a);
    port->addConnection(b);
    port->addConnection(c);
    // Taking a, b and c out in the order they were added covers a list with others left in it and
    // a list that becomes empty.
    port->removeConnection(a);
    port->removeConnection(a); // not listed any more: nothing happens
    port->removeConnection(b);
    port->removeConnection(c);
    // Only the port's own Ref is left of each after removal.
    EXPECT_EQ(a->counterRef(), 1u);
    EXPECT_EQ(b->counterRef(), 1u);
    EXPECT_EQ(c->counterRef(), 1u);
}

}
