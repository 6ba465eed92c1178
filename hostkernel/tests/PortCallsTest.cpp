// Ports, connections and messages through the numbered calls: a server process
// (the test thread's) and clients in processes of their own.
#include "support/KernelTestSupport.h"

#include "hostkernel/objects/Message.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace KernelTest;

namespace {

// The id names the port to connectPort, the handle serves for receiving and closing, and the wait
// handle is signalled when events arrive. All three stay 0 if registration fails.
struct Port {
    uint32_t id = 0;
    uint32_t handle = 0;
    uint32_t waitHandle = 0;
};

// A client's side of a connection. After connecting by name, peer is the server's process id;
// after connecting by identifier, it is the port's identifier. All fields are 0 when the connect
// was refused.
struct Link {
    uint32_t handle = 0;
    uint32_t waitHandle = 0;
    uint32_t peer = 0;
};

// The handle means a connection for a connect event and a message for a message event, and it is 0
// for a disconnect. The third field is the client's process id for a connect and 0 for a message.
struct Event {
    uint32_t kind = 0;
    uint32_t handle = 0;
    uint32_t value = 0;
    uint32_t third = 0;
};

// Copies at most 31 characters, so the last of the 32 bytes stays zero and the name is always
// terminated.
void putName(char* field, char const* name)
{
    std::memset(field, 0, 32);
    std::strncpy(field, name, 31);
}

Port registerPort(char const* name)
{
    Port port;
    putName(block()->portName, name);
    if (call(KernelCall::registerPort) != 1)
        return port;
    port.id = block()->portId;
    port.handle = block()->portHandle;
    port.waitHandle = block()->portWaitHandle;
    return port;
}

Event receive(Port const& port)
{
    // portHandle is both input and output: the port goes in, and the event's connection or message
    // handle comes back in the same field. It is therefore set again before every receive.
    block()->portHandle = port.handle;
    Event event;
    EXPECT_EQ(call(KernelCall::receivePortEvent), 1u);
    event.kind = block()->portEventKind;
    event.handle = block()->portHandle;
    event.value = block()->connectionValue;
    event.third = block()->thirdValue;
    return event;
}

// Writes both name and identifier each time, so nothing left in the block from an earlier call can
// choose the port. With an empty name, the identifier decides.
Link connect(char const* name, uint32_t portId = 0)
{
    Link link;
    putName(block()->portName, name);
    block()->portId = portId;
    if (call(KernelCall::connectPort) != 1)
        return link;
    link.handle = block()->connectionHandle;
    link.waitHandle = block()->connectionWaitHandle;
    link.peer = block()->thirdValue;
    return link;
}

uint32_t connectionCall(uint32_t number, uint32_t connection, uint32_t value = 0)
{
    block()->connectionHandle = connection;
    block()->connectionValue = value;
    return call(number);
}

// A message made from bytes: through the transfer buffer up to 4096 bytes, by
// address above.
uint32_t createMessage(uint32_t code, std::vector<uint8_t> const& bytes, uint32_t* waitHandle = nullptr,
                       uint8_t const* address = nullptr)
{
    // An empty vector may have a null data(), so it is not copied from. Above 4096 bytes the
    // buffer is too small and the kernel reads from messageData instead.
    if (!bytes.empty() && bytes.size() <= kernelTransferSize)
        std::memcpy(block()->transferBuffer, bytes.data(), bytes.size());
    block()->messageCode = code;
    block()->messageSize = uint32_t(bytes.size());
    // An explicit address replaces the vector's own storage. That lets a test pass the same bytes
    // from pages it committed itself.
    block()->messageData = reinterpret_cast<uint32_t>(address ? address : bytes.data());
    if (call(KernelCall::createMessage) != 1)
        return 0;
    if (waitHandle)
        *waitHandle = block()->answerWaitHandle;
    return block()->messageHandle;
}

// The reply handle matters to replyMessage. Other calls leave it at 0, which also clears what an
// earlier call left there.
uint32_t messageCall(uint32_t number, uint32_t message, uint32_t reply = 0)
{
    block()->messageHandle = message;
    block()->replyHandle = reply;
    return call(number);
}

uint32_t send(uint32_t message, uint32_t connection)
{
    block()->messageHandle = message;
    block()->connectionHandle = connection;
    return call(KernelCall::sendMessage);
}

// Opens a message; the bytes, wherever the kernel put them.
bool open(uint32_t message, uint32_t& code, std::vector<uint8_t>& bytes, uint32_t* address = nullptr)
{
    if (messageCall(KernelCall::openMessage, message) != 1)
        return false;
    code = block()->messageCode;
    auto const* data = reinterpret_cast<uint8_t const*>(block()->messageData);
    // Copied out at once, because small data lies in the transfer buffer, which the next message
    // may overwrite. Data above 4096 bytes lies in a region the opener has to free, which is why
    // callers can ask for the address.
    bytes.assign(data, data + block()->messageSize);
    if (address)
        *address = block()->messageData;
    return true;
}

void closeHandle(uint32_t kind, uint32_t handle)
{
    block()->handleKind = kind;
    block()->handle = handle;
    call(KernelCall::closeHandle);
}

// Byte i is seed + 31 * i modulo 256: seed 1 gives 1, 32, 63. Tests give each message its own
// seed, so mixed-up contents do not compare equal.
std::vector<uint8_t> pattern(uint32_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 31);
    return bytes;
}

uint32_t reservedPages(uint32_t pid)
{
    block()->process = pid;
    call(KernelCall::processInfo);
    return block()->processInfo324;
}

// What a sender saw of its messages from bad and good addresses; filled on its own
// kernel thread, whose faults the kernel would answer by removing its process.
struct SenderRecord {
    // Sizes the result arrays as well as the table of bad sources in the sender, so a new case
    // needs both this number and a new row.
    static constexpr uint32_t badCount = 4;
    uint32_t results[badCount] = {};
    uint32_t errors[badCount] = {};
    uint32_t pagesBefore = 0;
    uint32_t pagesAfter = 0;
    uint32_t stackResult = 0;
    // Stays empty if the message from the stack could not be created or opened, and the comparison
    // in the test then fails.
    std::vector<uint8_t> stackOpened;
};

// Runs as the first thread of a child process and works on its own call block. It only records
// what it sees. The test checks the record once the child has ended.
void sendFromBadAddressesThenFromTheStack(KernelCallBlock* own)
{
    auto* record = reinterpret_cast<SenderRecord*>(own->startArgument);
    // Three pages of its own, two of them committed.
    own->vmemAddress = 0;
    own->vmemSize = 3 * 4096;
    uint32_t const region = callOn(own, KernelCall::vmemAlloc);
    own->vmemAddress = region;
    own->vmemSize = 2 * 4096;
    callOn(own, KernelCall::vmemCommit);
    own->process = own->processId;
    callOn(own, KernelCall::processInfo);
    // Read after the sender's own region exists, so that region is in both readings and only pages
    // left over from failed messages could make them differ.
    record->pagesBefore = own->processInfo324;

    // Every size is above 4096, since smaller data would be taken from the transfer buffer and the
    // address not used. The second row covers 12288 bytes, of which the first 8192 are committed.
    // In the third row 0xFFFFF000 + 0x2000 passes the end of 32 bits and comes out at 0x1000.
    struct Source {
        uint32_t address;
        uint32_t size;
    } const sources[SenderRecord::badCount] = {
        { region + 2 * 4096, 4097 }, // its own, reserved but never committed
        { region, 3 * 4096 }, // runs on from committed pages into that one
        { 0xFFFFF000u, 0x2000 }, // wraps around the address space
        { 0, 5000 }, // nothing there
    };
    for (uint32_t i = 0; i < SenderRecord::badCount; ++i) {
        own->messageCode = 1;
        own->messageSize = sources[i].size;
        own->messageData = sources[i].address;
        record->results[i] = callOn(own, KernelCall::createMessage);
        // Saved right after the call, before the next one can replace the error code in the block.
        record->errors[i] = own->errorCode;
    }
    own->process = own->processId;
    callOn(own, KernelCall::processInfo);
    record->pagesAfter = own->processInfo324;

    // Data on the sender's own stack is taken.
    uint8_t onStack[6000];
    for (uint32_t i = 0; i < sizeof onStack; ++i)
        onStack[i] = uint8_t(9 + i * 31); // pattern(6000, 9), made here: exitProcess never returns to free one
    own->messageCode = 2;
    own->messageSize = sizeof onStack;
    own->messageData = reinterpret_cast<uint32_t>(onStack);
    record->stackResult = callOn(own, KernelCall::createMessage);
    // Kept for the close at the end. The openMessage below needs no new input, because
    // createMessage has left the handle in messageHandle.
    uint32_t const message = own->messageHandle;
    if (record->stackResult && callOn(own, KernelCall::openMessage)) {
        auto const* opened = reinterpret_cast<uint8_t const*>(own->messageData);
        record->stackOpened.assign(opened, opened + own->messageSize);
        // The opened 6000 bytes lie in a region that now belongs to this process, so it frees them
        // itself.
        own->vmemAddress = own->messageData;
        callOn(own, KernelCall::vmemFree);
    }
    own->handleKind = KernelHandleKind::message;
    own->handle = message;
    callOn(own, KernelCall::closeHandle);
    // Reached only if none of the calls above ended the process, so the test can tell by the 7
    // that the sender survived its bad addresses.
    own->exitCode = 7;
    callOn(own, KernelCall::exitProcess);
}

// Every message a test creates must be gone when it ends, so each test closes both the creator's
// and the receiver's handles. The check runs after the test body's locals are destroyed, an
// OtherProcess among them.
class PortCalls : public ::testing::Test {
protected:
    void SetUp() override { messagesBefore = HostKernel::liveMessageCount(); }
    void TearDown() override { EXPECT_EQ(HostKernel::liveMessageCount(), messagesBefore); }
    uint32_t messagesBefore = 0;
};

}

TEST_F(PortCalls, RequestAndReplyCrossTwoProcessesInOrderOfEvents)
{
    // Takes one connection through its whole life: request, admission, message, reply and
    // disconnect. The test thread is the server, and each client.run() blocks it, so the two sides
    // take strict turns and the event order is fixed.
    Port port = registerPort("ordered port");
    ASSERT_NE(port.handle, 0u);
    uint32_t server = HostKernel::hostTestProcessId();
    OtherProcess client("client");
    Link link;
    uint32_t request = 0;
    uint32_t answerWait = 0;
    // Steps run on the client's thread, so block() and call() in here use the client's call block.
    // An ASSERT that fails in a lambda leaves only the lambda.
    client.run([&] {
        // Registered in lower case: port names match without regard to case.
        link = connect("ORDERED PORT");
        ASSERT_NE(link.handle, 0u);
        EXPECT_EQ(link.peer, server);
        // Not admitted yet.
        EXPECT_EQ(connectionCall(KernelCall::connectionAlive, link.handle), 0u);
        EXPECT_EQ(connectionCall(KernelCall::connectionSignal, link.handle, 5), 0u) << "the client cannot admit";
    });
    // A timeout of 0 is enough, because run() returned only after the client's connect call was
    // done.
    ASSERT_TRUE(table()->wait(port.waitHandle, 0));
    Event connectEvent = receive(port);
    EXPECT_EQ(connectEvent.kind, KernelPortEvent::connect);
    EXPECT_EQ(connectEvent.value, 0u);
    EXPECT_EQ(connectEvent.third, client.pid());
    ASSERT_NE(connectEvent.handle, 0u);
    // Admits the client and attaches 0x7777 to the connection. The same value comes back with the
    // later message and disconnect events, so the server can recognise the connection by it.
    EXPECT_EQ(connectionCall(KernelCall::connectionSignal, connectEvent.handle, 0x7777), 1u);
    EXPECT_EQ(connectionCall(KernelCall::connectionSignal, connectEvent.handle, 0x7777), 0u) << "no longer pending";

    client.run([&] {
        EXPECT_TRUE(table()->wait(link.waitHandle, 0));
        EXPECT_EQ(connectionCall(KernelCall::connectionAlive, link.handle), 1u);
        request = createMessage(0x21, pattern(100, 1), &answerWait);
        ASSERT_NE(request, 0u);
        EXPECT_EQ(send(request, link.handle), 1u);
        EXPECT_EQ(send(request, link.handle), 0u) << "a message is sent once";
        // Gives 0 until the server has answered. After the reply the same call gives 1.
        EXPECT_EQ(messageCall(KernelCall::pollReply, request), 0u);
    });
    ASSERT_TRUE(table()->wait(port.waitHandle, 0));
    Event messageEvent = receive(port);
    EXPECT_EQ(messageEvent.kind, KernelPortEvent::message);
    EXPECT_EQ(messageEvent.value, 0x7777u);
    EXPECT_EQ(messageEvent.third, 0u);
    uint32_t code = 0;
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    ASSERT_TRUE(open(messageEvent.handle, code, bytes, &address));
    EXPECT_EQ(code, 0x21u);
    EXPECT_EQ(bytes, pattern(100, 1));
    // 100 bytes fit the transfer buffer, so they arrive in the receiver's own buffer and there is
    // nothing to free.
    EXPECT_EQ(address, reinterpret_cast<uint32_t>(block()->transferBuffer));
    // The server cannot send on its side of the connection.
    uint32_t stray = createMessage(1, {});
    EXPECT_EQ(send(stray, connectEvent.handle), 0u);

    uint32_t reply = createMessage(0x99, pattern(6000, 2));
    ASSERT_NE(reply, 0u);
    // The server answers through the handle its event delivered, while the client polls and opens
    // the answer through request, its own handle to the same message.
    EXPECT_EQ(messageCall(KernelCall::replyMessage, messageEvent.handle, reply), 1u);
    EXPECT_EQ(messageCall(KernelCall::replyMessage, messageEvent.handle, stray), 0u) << "answered once";

    client.run([&] {
        EXPECT_TRUE(table()->wait(answerWait, 1000));
        EXPECT_EQ(messageCall(KernelCall::pollReply, request), 1u);
        uint32_t answerCode = 0;
        std::vector<uint8_t> answer;
        uint32_t answerAddress = 0;
        // Read before the open. The answer's 6000 bytes need two pages of 4096, hence the
        // difference of 2 below.
        uint32_t pagesBefore = reservedPages(client.pid());
        ASSERT_TRUE(open(request, answerCode, answer, &answerAddress));
        EXPECT_EQ(answerCode, 0x99u);
        EXPECT_EQ(answer, pattern(6000, 2));
        // The large answer lies in pages the opener now owns and frees.
        EXPECT_EQ(reservedPages(client.pid()), pagesBefore + 2);
        block()->vmemAddress = answerAddress;
        call(KernelCall::vmemFree);
        EXPECT_EQ(reservedPages(client.pid()), pagesBefore);
        closeHandle(KernelHandleKind::message, request);
        closeHandle(KernelHandleKind::connection, link.handle);
    });
    // The client's close is a disconnection with the server's value.
    ASSERT_TRUE(table()->wait(port.waitHandle, 0));
    Event gone = receive(port);
    EXPECT_EQ(gone.kind, KernelPortEvent::disconnect);
    EXPECT_EQ(gone.value, 0x7777u);
    // A disconnect carries no handle, so the connection's value is all that tells the server which
    // client left.
    EXPECT_EQ(gone.handle, 0u);
    EXPECT_EQ(receive(port).kind, KernelPortEvent::none);
    EXPECT_EQ(connectionCall(KernelCall::connectionAlive, connectEvent.handle), 0u);

    for (uint32_t handle : { messageEvent.handle, reply, stray })
        closeHandle(KernelHandleKind::message, handle);
    closeHandle(KernelHandleKind::connection, connectEvent.handle);
    closeHandle(KernelHandleKind::port, port.handle);
    // Made by hand because receive() expects success, and here the closed port must be refused
    // with 0x8481.
    block()->portHandle = port.handle;
    EXPECT_EQ(call(KernelCall::receivePortEvent), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
}

TEST_F(PortCalls, ByNameTheLowerSlotWinsAndAnEmptyNameReachesNoPort)
{
    Port first = registerPort("twin");
    Port second = registerPort("twin");
    ASSERT_NE(first.id, 0u);
    ASSERT_NE(second.id, 0u);
    // The slot is the low 16 bits of the identifier. Which registration got the lower slot is
    // worked out here and not assumed. Both names are references to the ports above, so comparing
    // addresses tells which one was picked.
    Port const& lower = (first.id & 0xFFFF) < (second.id & 0xFFFF) ? first : second;
    Port const& higher = &lower == &first ? second : first;
    Link byName = connect("Twin");
    ASSERT_NE(byName.handle, 0u);
    EXPECT_EQ(receive(lower).kind, KernelPortEvent::connect);
    EXPECT_EQ(receive(higher).kind, KernelPortEvent::none);

    // By identifier: the peer value is the port's identifier.
    Link byId = connect("", higher.id);
    ASSERT_NE(byId.handle, 0u);
    EXPECT_EQ(byId.peer, higher.id);
    // With neither a name nor an identifier the connect fails, although two ports are open.
    EXPECT_EQ(connect("").handle, 0u);
    EXPECT_EQ(connect("nobody here").handle, 0u);

    closeHandle(KernelHandleKind::port, first.handle);
    closeHandle(KernelHandleKind::port, second.handle);
    EXPECT_EQ(connect("twin").handle, 0u) << "closed ports are not reached";
    EXPECT_EQ(connect("", higher.id).handle, 0u);
    closeHandle(KernelHandleKind::connection, byName.handle);
    closeHandle(KernelHandleKind::connection, byId.handle);
}

TEST_F(PortCalls, ARequestWithdrawnBeforeTheReceiveIsSkipped)
{
    Port port = registerPort("withdrawn");
    Link early = connect("withdrawn");
    Link kept = connect("withdrawn");
    // Both are admitted; the server drops the first again (a disconnection).
    Event firstEvent = receive(port);
    ASSERT_EQ(firstEvent.kind, KernelPortEvent::connect);
    // The values 0x10 and 0x20 tell the two connections apart in the events checked below.
    connectionCall(KernelCall::connectionSignal, firstEvent.handle, 0x10);
    closeHandle(KernelHandleKind::connection, firstEvent.handle);
    Event keptEvent = receive(port);
    ASSERT_EQ(keptEvent.kind, KernelPortEvent::connect);
    connectionCall(KernelCall::connectionSignal, keptEvent.handle, 0x20);
    Link late = connect("withdrawn");
    closeHandle(KernelHandleKind::connection, late.handle); // withdrawn while pending
    // Sent after the first connection was dropped and the late request withdrawn, so three things
    // lie ahead of or beside each other in the port when it is next read.
    uint32_t message = createMessage(3, pattern(10, 3));
    EXPECT_EQ(send(message, kept.handle), 1u);
    // The withdrawn request goes, and the same receive reports the disconnection.
    Event next = receive(port);
    EXPECT_EQ(next.kind, KernelPortEvent::disconnect);
    EXPECT_EQ(next.value, 0x10u);
    next = receive(port);
    EXPECT_EQ(next.kind, KernelPortEvent::message);
    EXPECT_EQ(next.value, 0x20u);
    EXPECT_EQ(receive(port).kind, KernelPortEvent::none);

    // Two handles to one message: the server's from the event and the sender's own. Both have to
    // go before the message is freed.
    for (uint32_t handle : { next.handle, message })
        closeHandle(KernelHandleKind::message, handle);
    // The handles of the dropped connection's server side and of the late request were closed
    // above, so they are not in this list.
    for (uint32_t handle : { early.handle, kept.handle, keptEvent.handle })
        closeHandle(KernelHandleKind::connection, handle);
    closeHandle(KernelHandleKind::port, port.handle);
}

TEST_F(PortCalls, AMessageOfAClosedConnectionIsDroppedUnanswered)
{
    Port port = registerPort("dropping");
    Link link = connect("dropping");
    Event admitted = receive(port);
    connectionCall(KernelCall::connectionSignal, admitted.handle, 1);
    uint32_t answerWait = 0;
    uint32_t message = createMessage(4, pattern(20, 4), &answerWait);
    ASSERT_EQ(send(message, link.handle), 1u);
    // The server closes its side while the message is still queued and not yet received.
    closeHandle(KernelHandleKind::connection, admitted.handle);
    EXPECT_EQ(receive(port).kind, KernelPortEvent::disconnect);
    EXPECT_EQ(receive(port).kind, KernelPortEvent::none) << "the message is dropped";
    EXPECT_EQ(receive(port).kind, KernelPortEvent::none);
    // The sender is not woken in this case: the wait handle stays unsignalled and no reply can be
    // polled.
    EXPECT_FALSE(table()->wait(answerWait, 0));
    EXPECT_EQ(messageCall(KernelCall::pollReply, message), 0u);
    // Sending on a closed connection fails.
    uint32_t another = createMessage(5, {});
    EXPECT_EQ(send(another, link.handle), 0u);
    closeHandle(KernelHandleKind::message, message);
    // The handle is closed by now, so the poll fails on it as well.
    EXPECT_EQ(messageCall(KernelCall::pollReply, message), 0u);
    closeHandle(KernelHandleKind::message, another);
    closeHandle(KernelHandleKind::connection, link.handle);
    closeHandle(KernelHandleKind::port, port.handle);
}

TEST_F(PortCalls, ClosingThePortRefusesEveryPendingRequestOnce)
{
    Port port = registerPort("closing");
    std::vector<Link> links;
    for (int i = 0; i < 3; ++i)
        links.push_back(connect("closing"));
    // And a connected client with a queued message, whose sender wakes.
    Event admitted = receive(port);
    connectionCall(KernelCall::connectionSignal, admitted.handle, 9);
    // Uses up the signal that admission gave the first client. The loop after the close therefore
    // starts with the second link.
    ASSERT_TRUE(table()->wait(links[0].waitHandle, 0));
    uint32_t answerWait = 0;
    uint32_t message = createMessage(6, {}, &answerWait);
    ASSERT_EQ(send(message, links[0].handle), 1u);

    closeHandle(KernelHandleKind::port, port.handle);
    for (size_t i = 1; i < links.size(); ++i) {
        EXPECT_EQ(connectionCall(KernelCall::connectionAlive, links[i].handle), 0u);
        // The refusal gives one signal: the first wait takes it, and the second, with a timeout of
        // 0, finds nothing.
        EXPECT_TRUE(table()->wait(links[i].waitHandle, 0));
        EXPECT_FALSE(table()->wait(links[i].waitHandle, 0)) << "released once";
    }
    // Closing the port wakes the sender of the queued message, yet pollReply still gives 0. That
    // is how a sender tells being refused from being answered.
    EXPECT_TRUE(table()->wait(answerWait, 0));
    EXPECT_EQ(messageCall(KernelCall::pollReply, message), 0u);
    EXPECT_EQ(connect("closing").handle, 0u);
    closeHandle(KernelHandleKind::message, message);
    closeHandle(KernelHandleKind::connection, admitted.handle);
    for (Link const& link : links)
        closeHandle(KernelHandleKind::connection, link.handle);
}

TEST_F(PortCalls, TransferBufferUpTo4096BytesRegionsAboveAndLargeDataMovesOnce)
{
    uint32_t code = 0;
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    // Exactly 4096 bytes, the largest size that still goes through the transfer buffer. One byte
    // more takes the path by address.
    uint32_t small = createMessage(1, pattern(4096, 5));
    ASSERT_TRUE(open(small, code, bytes, &address));
    EXPECT_EQ(address, reinterpret_cast<uint32_t>(block()->transferBuffer));
    EXPECT_EQ(bytes, pattern(4096, 5));
    ASSERT_TRUE(open(small, code, bytes)) << "small data opens again";

    // The sender's pages: the kernel takes the data and decommits them.
    block()->vmemAddress = 0;
    block()->vmemSize = 4097;
    uint32_t pages = call(KernelCall::vmemCommit);
    ASSERT_NE(pages, 0u);
    std::vector<uint8_t> const large = pattern(4097, 6);
    std::memcpy(reinterpret_cast<void*>(pages), large.data(), large.size());
    uint32_t moved = createMessage(2, large, nullptr, reinterpret_cast<uint8_t const*>(pages));
    ASSERT_NE(moved, 0u);
    block()->vmemAddress = pages;
    block()->vmemSize = 4097;
    // Committing the same address again gives zeroed pages. The pattern began with 6, so a first
    // byte of 0 shows that the old contents were taken away.
    ASSERT_EQ(call(KernelCall::vmemCommit), pages);
    EXPECT_EQ(reinterpret_cast<uint8_t const*>(pages)[0], 0) << "the source pages were decommitted";
    block()->vmemAddress = pages;
    call(KernelCall::vmemFree);

    ASSERT_TRUE(open(moved, code, bytes, &address));
    EXPECT_EQ(bytes, large);
    EXPECT_NE(address, reinterpret_cast<uint32_t>(block()->transferBuffer));
    block()->vmemAddress = address;
    // From here on the region at this address is released, and the message no longer holds its
    // data either.
    call(KernelCall::vmemFree);
    // The data went to the first opener: a second open finds nothing.
    EXPECT_EQ(messageCall(KernelCall::openMessage, moved), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);

    // Data the kernel does not know as the caller's own is copied, never decommitted.
    std::vector<uint8_t> const heapData = pattern(5000, 7);
    // The vector's memory did not come from vmemAlloc or vmemCommit, so the source must be
    // unchanged after the call, which the next comparison checks.
    uint32_t copied = createMessage(3, heapData);
    ASSERT_NE(copied, 0u);
    EXPECT_EQ(heapData, pattern(5000, 7));
    ASSERT_TRUE(open(copied, code, bytes, &address));
    EXPECT_EQ(bytes, heapData);
    block()->vmemAddress = address;
    call(KernelCall::vmemFree);

    for (uint32_t handle : { small, moved, copied })
        closeHandle(KernelHandleKind::message, handle);
    EXPECT_EQ(messageCall(KernelCall::openMessage, small), 0u);
    EXPECT_EQ(block()->errorCode, 0x8481u);
}

TEST_F(PortCalls, ARemovedServerLeavesItsClientsClosedAndItsMessagesFreed)
{
    uint32_t answerWait = 0;
    uint32_t message = 0;
    Link link;
    {
        // Lives only in this scope. Its destructor joins the thread after that thread has
        // detached, so the server side has ended before the checks below begin.
        OtherProcess server("server");
        Port port;
        server.run([&] { port = registerPort("short lived"); });
        link = connect("short lived");
        ASSERT_NE(link.handle, 0u);
        server.run([&] {
            Event event = receive(port);
            ASSERT_EQ(event.kind, KernelPortEvent::connect);
            connectionCall(KernelCall::connectionSignal, event.handle, 3);
        });
        message = createMessage(7, pattern(8000, 8), &answerWait);
        ASSERT_EQ(send(message, link.handle), 1u);
        server.run([&] {
            // The handle in this event is not closed. Removing the server has to drop it, or the
            // message would stay alive and fail the count in TearDown().
            Event event = receive(port);
            ASSERT_EQ(event.kind, KernelPortEvent::message);
        });
        // The server goes with its port, its connection and the received message.
    }
    EXPECT_EQ(connectionCall(KernelCall::connectionAlive, link.handle), 0u);
    EXPECT_TRUE(table()->wait(answerWait, 1000)) << "the server's handle to the message was closed";
    // Woken without an answer: the wait handle is signalled, but there is no reply to fetch.
    EXPECT_EQ(messageCall(KernelCall::pollReply, message), 0u);
    closeHandle(KernelHandleKind::message, message);
    closeHandle(KernelHandleKind::connection, link.handle);
}

TEST_F(PortCalls, LargeDataFromAnAddressThatCannotBeReadFailsTheCallAlone)
{
    // Lies on this stack and is written by the child, so waitChild() must have returned before it
    // is read or goes out of scope.
    SenderRecord record;
    uint32_t const sender = startChild("bad sender", 1, sendFromBadAddressesThenFromTheStack, &record);
    ASSERT_NE(sender, 0u);
    uint32_t code = 0;
    ASSERT_TRUE(waitChild(code));
    EXPECT_EQ(code, 7u) << "the sender went on to its own end";
    for (uint32_t i = 0; i < SenderRecord::badCount; ++i) {
        EXPECT_EQ(record.results[i], 0u) << i;
        EXPECT_EQ(record.errors[i], 0x8484u) << i;
    }
    // Both readings were taken by the child around the four failing calls.
    EXPECT_EQ(record.pagesAfter, record.pagesBefore) << "no fresh region stays behind";
    EXPECT_EQ(record.stackResult, 1u);
    EXPECT_EQ(record.stackOpened, pattern(6000, 9));
    // The log must hold no such fault line, since a bad address should only fail the call and not
    // count as a fault in the kernel.
    EXPECT_EQ(logText().find("exception in system monitor service = 7???"), std::string::npos);
    EXPECT_TRUE(processGone(sender));
}
