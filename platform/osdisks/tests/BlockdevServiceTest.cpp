#include "platform/osdisks/BlockdevService.h"
#include "platform/blockdev/BlockDev.h"
#include "platform/diskproto/BlockDevChannel.h"
#include "platform/osdisks/BlockDevRequestHandler.h"
#include "platform/osdisks/tests/support/MemoryBlockDevice.h"
#include "runtime/Chn.h"
#include "runtime/ChnLink.h"
#include "runtime/ConMan.h"
#include "runtime/KernelCall.h"
#include "runtime/OutMsg.h"
#include "runtime/PMem.h"
#include "runtime/Thd.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/PortKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace BlockDevChannel;

namespace {

Ref<String> str(char const* text)
{
    return String::create(text);
}

std::string text(Ref<String> const& string)
{
    std::string result;
    for (uint32_t i = 0; string && i < string->length(); ++i)
        result += string->at(i);
    return result;
}

std::vector<uint8_t> pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t((i * 7 + seed * 13 + (i >> 9)) & 0xFF);
    return data;
}

// A raw exchange on the disk's port, for requests the client never makes.
struct RawAnswer {
    bool answered = false;
    uint32_t code = 0;
    std::vector<uint8_t> data;
};

RawAnswer rawRequest(Ref<ChnLink> const& link, uint32_t code, std::vector<uint8_t> const& data)
{
    RawAnswer result;
    Ref<OutMsg> message = OutMsg::create();
    message->setCode(code);
    if (!data.empty())
        message->write(data.data(), uint32_t(data.size()));
    Ref<InMsg> answer = link->call(message, 5000);
    if (!answer)
        return result;
    result.answered = true;
    result.code = answer->code();
    auto const* bytes = static_cast<uint8_t const*>(answer->data());
    result.data.assign(bytes, bytes + answer->size());
    return result;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> bytes;
    for (uint32_t value : values) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    }
    return bytes;
}

// A service of another process as this client sees it: the memory handles it is
// sent mean nothing to it, so it attaches nothing.
class ForeignService : public ConMan, public Exec {
public:
    struct Running {
        Ref<Chn> channel;
        Ref<Thd> thread;
        void stop()
        {
            channel->close();
            thread->wait();
        }
    };

    static Running start(Ref<BlockDevice> const& device, char const* name)
    {
        auto* service = new ForeignService(device);
        Ref<ConMan> manager(service);
        Running running;
        running.channel = Chn::create(manager, str(name));
        service->m_channel = running.channel; // released when the loop ends
        running.thread = Thd::create(Ref<Exec>(static_cast<Exec*>(service)));
        running.thread->start();
        return running;
    }

    bool accept(Ref<Connection>) override { return true; }
    void closed(Ref<Connection>) override {}

    void run() override
    {
        for (Ref<InMsg> message = m_channel->receive(); message; message = m_channel->receive()) {
            Ref<OutMsg> reply = OutMsg::create();
            Request request;
            uint32_t result = 0;
            Ref<PMem> none;
            if (decodeRequest(message->code(), static_cast<uint8_t const*>(message->data()), message->size(), request)
                    == Decoded::ok
                && request.code != BlockDevRequest::AttachShared)
                result = m_handler->answer(request, none, *reply, BlockDevRequestHandler::Client::sameProcess);
            reply->setCode(result);
            message->reply(reply);
        }
        m_channel.release();
    }

    // Both faces count on the ConMan's object.
    void incRef() override { ConMan::incRef(); }
    void decRef() override { ConMan::decRef(); }
    void lockRef() override { ConMan::lockRef(); }
    void unlockRef() override { ConMan::unlockRef(); }
    uint32_t counterRef() override { return ConMan::counterRef(); }
    Ref<Object> obj() override { return ConMan::obj(); }
    void insWeakRef(WeakRefEntry* entry) override { ConMan::insWeakRef(entry); }
    void delWeakRef(WeakRefEntry* entry) override { ConMan::delWeakRef(entry); }

private:
    explicit ForeignService(Ref<BlockDevice> const& device)
        : m_handler(BlockDevRequestHandler::create(device))
    {
    }
    Ref<BlockDevRequestHandler> m_handler;
    Ref<Chn> m_channel;
};

// A disk whose first shared write is held until a second one is under way (or a
// deadline passes), and which notes memory attached while a transfer is under way.
class HeldWriteDevice : public DescribedBlockDevice {
public:
    explicit HeldWriteDevice(uint32_t blockCount)
        : m_bytes(size_t(blockCount) * 512)
    {
    }

    bool overlapped = false;
    bool attachedDuringTransfer = false;
    uint8_t const* block(uint32_t n) const { return m_bytes.data() + size_t(n) * 512; }

    uint32_t blockSize() override { return 512; }
    uint32_t blockCount() override { return uint32_t(m_bytes.size() / 512); }
    uint32_t readShared(uint32_t, uint32_t, uint32_t) override { return 0; }
    uint32_t read(uint32_t, uint32_t, void*) override { return 0; }
    uint32_t write(uint32_t, uint32_t, void const*) override { return 0; }
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        std::unique_lock<std::mutex> held(m_lock);
        ++m_inFlight;
        ++m_arrived;
        m_arrival.notify_all();
        if (m_arrived == 1)
            overlapped = m_arrival.wait_for(held, std::chrono::seconds(20), [&] { return m_arrived >= 2; });
        std::memcpy(m_bytes.data() + size_t(start) * 512, m_memory->address(byteOffset), size_t(count) * 512);
        --m_inFlight;
        return count;
    }
    bool attachShared(Ref<PMem> memory) override
    {
        std::lock_guard<std::mutex> held(m_lock);
        attachedDuringTransfer = attachedDuringTransfer || m_inFlight != 0;
        m_memory = memory;
        return true;
    }
    uint32_t optionMask() override { return 0; }
    uint32_t options() override { return 0; }
    uint32_t setOptions(uint32_t) override { return 0; }
    uint32_t cacheSize() override { return 0; }
    uint32_t spare() override { return 0; }
    uint32_t maxTransfer() override { return 0; }

private:
    std::mutex m_lock;
    std::condition_variable m_arrival;
    uint32_t m_arrived = 0;
    uint32_t m_inFlight = 0;
    Ref<PMem> m_memory;
    std::vector<uint8_t> m_bytes;
};

class BlockdevServiceTest : public ::testing::Test {
protected:
    BlockdevServiceTest()
        : kernel(FakeKernel::start())
        , ports(kernel)
    {
    }

    void SetUp() override
    {
        device = MemoryBlockDevice::create(6000);
        device->fillPattern(1);
        service = BlockdevService::create2(str("TESTDISK0"), device);
        ASSERT_TRUE(service);
    }

    void TearDown() override
    {
        if (service)
            service->withdraw();
    }

    Ref<BlockDev> open() { return BlockDev::create(str("TESTDISK0")); }

    // This thread connects as a thread of the next process.
    Ref<BlockDev> openAsAnotherProcess()
    {
        KernelCallBlock* block = KernelCall::block();
        uint32_t const ownProcess = block->processId;
        block->processId = ownProcess + 1;
        Ref<BlockDev> disk = open();
        block->processId = ownProcess;
        return disk;
    }

    // Writes a pattern through the client, finds it on the device and reads it back.
    void writeAndReadBack(BlockDev& disk, uint32_t first, uint32_t count, uint32_t seed)
    {
        std::vector<uint8_t> written = pattern(size_t(count) * 512, seed);
        EXPECT_EQ(disk.write(first, count, written.data()), count);
        EXPECT_EQ(memcmp(device->block(first), written.data(), written.size()), 0);
        std::vector<uint8_t> read(written.size());
        EXPECT_EQ(disk.read(first, count, read.data()), count);
        EXPECT_EQ(read, written);
    }

    FakeKernel& kernel;
    PortKernel ports;
    Ref<MemoryBlockDevice> device;
    Ref<BlockdevService> service;
};

}

TEST_F(BlockdevServiceTest, AClientReadsAndWritesTheDiskByName)
{
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->blockSize(), 512u);
    EXPECT_EQ(disk->blockCount(), 6000u);
    writeAndReadBack(*disk, 500, 5000, 3);

    // More than one message in each direction: a client of another process sends pieces.
    Ref<BlockDev> remote = openAsAnotherProcess();
    ASSERT_TRUE(remote);
    size_t const before = device->transferSizes().size();
    writeAndReadBack(*remote, 400, 5000, 4);
    EXPECT_GT(device->transferSizes().size(), before + 2);
}

TEST_F(BlockdevServiceTest, TransfersAreClampedToTheDisk)
{
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    std::vector<uint8_t> buffer(100 * 512);
    EXPECT_EQ(disk->read(5990, 100, buffer.data()), 10u);
    EXPECT_EQ(memcmp(buffer.data(), device->block(5990), 10 * 512), 0);
    EXPECT_EQ(disk->read(6000, 1, buffer.data()), 0u);
    EXPECT_EQ(disk->read(0xFFFFFFF0, 5, buffer.data()), 0u);
    EXPECT_EQ(disk->write(5999, 2, buffer.data()), 1u);
    EXPECT_EQ(disk->read(0, 0, buffer.data()), 0u);
}

TEST_F(BlockdevServiceTest, AFailingBlockEndsTheTransferWithWhatWasDone)
{
    device->failFrom(300);
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    std::vector<uint8_t> buffer(1000 * 512, 0xEE);
    EXPECT_EQ(disk->read(0, 1000, buffer.data()), 300u);
    EXPECT_EQ(memcmp(buffer.data(), device->block(0), 300 * 512), 0);
    EXPECT_EQ(buffer[300 * 512], 0xEE); // nothing beyond the blocks read
    EXPECT_EQ(disk->write(250, 100, buffer.data()), 50u);
}

TEST_F(BlockdevServiceTest, TheDevicesTransferLimitSplitsRequests)
{
    device->setMaxTransfer(256);
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    // With memory of the caller's attached, ordinary transfers go in Read requests.
    disk->attach(PMem::create(4096, false, 0));
    std::vector<uint8_t> buffer(1000 * 512);
    EXPECT_EQ(disk->read(0, 1000, buffer.data()), 1000u);
    EXPECT_EQ(memcmp(buffer.data(), device->block(0), buffer.size()), 0);
    for (uint32_t size : device->transferSizes())
        EXPECT_LE(size, 256u);
}

// A client of a service in its own process, without memory of the caller's, moves
// ordinary transfers of more than a page through memory of its own; memory the
// caller attaches then takes its place and is never written by ordinary reads.
TEST_F(BlockdevServiceTest, OrdinaryTransfersWithoutMemoryAttachedGoThroughTheClientsOwn)
{
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    writeAndReadBack(*disk, 100, 3000, 7);
    std::vector<uint8_t> read(3000 * 512);
    uint32_t const sharedCalls = device->sharedCalls();
    EXPECT_GE(sharedCalls, 2u); // one request each way: the memory holds a copy's chunk
    EXPECT_EQ(disk->read(5, 8, read.data()), 8u); // one page: in a message
    EXPECT_EQ(memcmp(read.data(), device->block(5), 8 * 512), 0);
    EXPECT_EQ(device->sharedCalls(), sharedCalls);
    EXPECT_EQ(disk->readShared(0, 1, 0), 0u); // the client's own memory is not the caller's

    Ref<PMem> memory = PMem::create(8192, false, 0);
    ASSERT_TRUE(memory);
    memset(memory->address(0), 0, 8192);
    disk->attach(memory);
    EXPECT_EQ(disk->read(200, 1000, read.data()), 1000u);
    EXPECT_EQ(memcmp(read.data(), device->block(200), 1000 * 512), 0);
    EXPECT_EQ(memory->address(0)[0], 0);
    EXPECT_EQ(memory->address(8191)[0], 0);
    EXPECT_EQ(disk->readShared(9, 2, 0), 2u);
    EXPECT_EQ(memcmp(memory->address(0), device->block(9), 1024), 0);
    EXPECT_EQ(device->attachedMemory(), memory);

    // Once the caller lets go, the client's own memory comes back.
    disk->attach(Ref<PMem>());
    EXPECT_EQ(disk->read(300, 1000, read.data()), 1000u);
    EXPECT_EQ(memcmp(read.data(), device->block(300), 1000 * 512), 0);
    EXPECT_GT(device->sharedCalls(), sharedCalls + 1);
    EXPECT_TRUE(device->attachedMemory());
    EXPECT_NE(device->attachedMemory(), memory);
}

// A service of the client's own process does its shared transfers on the client's
// thread, through the caller's memory and the client's own alike; once the service
// is withdrawn they move nothing and the device is let go.
TEST_F(BlockdevServiceTest, AClientOfThisProcessHasSharedTransfersDoneOnItsThread)
{
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    Ref<PMem> memory = PMem::create(8192, false, 0);
    ASSERT_TRUE(memory);
    disk->attach(memory);
    EXPECT_EQ(disk->readShared(40, 16, 0), 16u);
    EXPECT_EQ(memcmp(memory->address(0), device->block(40), 8192), 0);
    EXPECT_EQ(device->sharedThread(), std::this_thread::get_id());
    memset(memory->address(0), 0x6B, 1024);
    std::thread other([&] { EXPECT_EQ(disk->writeShared(70, 2, 0), 2u); });
    other.join();
    EXPECT_EQ(device->block(70)[0], 0x6B);
    EXPECT_EQ(device->block(71)[511], 0x6B);

    Ref<BlockDev> second = open();
    ASSERT_TRUE(second);
    second->attach(memory);
    EXPECT_EQ(second->readShared(90, 2, 0), 2u);
    EXPECT_EQ(memcmp(memory->address(0), device->block(90), 1024), 0);
    EXPECT_EQ(disk->readShared(41, 1, 512), 1u);
    EXPECT_EQ(memcmp(memory->address(512), device->block(41), 512), 0);
    second.release();

    disk->attach(Ref<PMem>());
    EXPECT_FALSE(device->attachedMemory());
    writeAndReadBack(*disk, 500, 3000, 9);
    EXPECT_EQ(device->sharedThread(), std::this_thread::get_id());

    service->withdraw();
    std::vector<uint8_t> read(3000 * 512);
    EXPECT_EQ(disk->read(500, 3000, read.data()), 0u);
    EXPECT_EQ(device->counterRef(), 1u);
}

// A client in another process cannot hand over memory: its transfers go in messages.
TEST_F(BlockdevServiceTest, OrdinaryTransfersOfAClientOfAnotherProcessGoInMessages)
{
    Ref<BlockDev> foreign = openAsAnotherProcess();
    ASSERT_TRUE(foreign);
    writeAndReadBack(*foreign, 40, 600, 9);
    EXPECT_EQ(device->sharedCalls(), 0u);
    EXPECT_FALSE(device->attachedMemory());
}

TEST_F(BlockdevServiceTest, TheIdentifyRecordIsTheDevicesOwn)
{
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    uint8_t record[512] = {};
    EXPECT_EQ(disk->read(identifyStart, 1, record), 1u);
    EXPECT_EQ(record[510], 0xA5);
    EXPECT_EQ(record[2] | record[3] << 8, 6000 / 1008);

    device->setHasIdentify(false);
    EXPECT_EQ(disk->read(identifyStart, 1, record), 0u);
}

TEST_F(BlockdevServiceTest, TheDescriptionIsEightTextsAndOptionsFollowTheMask)
{
    device->setText(0, "Memory");
    device->setText(4, "Model");
    device->setText(7, "line one\nline two");
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    EXPECT_EQ(text(disk->description0()), "Memory");
    EXPECT_EQ(text(disk->description1()), "N/A");
    EXPECT_EQ(text(disk->description4()), "Model");
    EXPECT_EQ(text(disk->description7()), "line one\nline two");

    EXPECT_EQ(disk->flagMask(), 0x10Eu);
    EXPECT_EQ(disk->flags(), 0x3u);
    disk->setFlags(0x10C);
    EXPECT_EQ(disk->flags(), 0x10Du);
    disk->setFlags(0x2000000);
    EXPECT_EQ(disk->flags(), 0x1u);
    EXPECT_EQ(disk->cacheSize(), 0x10000u);
    EXPECT_EQ(disk->spare(), 0u);
}

TEST_F(BlockdevServiceTest, SharedTransfersUseTheMemoryTheClientAttached)
{
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->readShared(0, 1, 0), 0u); // nothing attached yet

    Ref<PMem> memory = PMem::create(64 * 1024, false, 0);
    ASSERT_TRUE(memory);
    disk->attach(memory);
    EXPECT_EQ(device->attachCalls(), 0u); // attached at the first shared transfer

    // 64 KiB from 32 KiB on holds 64 blocks of 512 bytes, whatever was asked.
    EXPECT_EQ(disk->readShared(100, 1000, 32 * 1024), 64u);
    EXPECT_EQ(memcmp(memory->address(32 * 1024), device->block(100), 64 * 512), 0);
    EXPECT_EQ(device->attachedMemory(), memory);
    EXPECT_GT(device->sharedCalls(), 0u);

    memset(memory->address(0), 0x5C, 4 * 512);
    EXPECT_EQ(disk->writeShared(10, 4, 0), 4u);
    EXPECT_EQ(device->block(10)[0], 0x5C);
    EXPECT_EQ(device->block(13)[511], 0x5C);

    // Offsets at or beyond the end of the memory move nothing.
    EXPECT_EQ(disk->readShared(0, 1, 64 * 1024), 0u);
    EXPECT_EQ(disk->readShared(0, 1, 0xFFFFFE00), 0u);
    EXPECT_EQ(disk->readShared(5999, 10, 0), 1u); // and the disk's end still counts

    disk->attach(Ref<PMem>());
    EXPECT_EQ(disk->readShared(0, 1, 0), 0u);
    EXPECT_FALSE(device->attachedMemory()); // the device let go of it too
}

TEST_F(BlockdevServiceTest, EachConnectionHasItsOwnAttachedMemory)
{
    Ref<BlockDev> first = open();
    Ref<BlockDev> second = open();
    ASSERT_TRUE(first && second);
    Ref<PMem> firstMemory = PMem::create(8192, false, 0);
    Ref<PMem> secondMemory = PMem::create(8192, false, 0);
    memset(firstMemory->address(0), 0, 8192);
    memset(secondMemory->address(0), 0, 8192);
    first->attach(firstMemory);
    second->attach(secondMemory);

    EXPECT_EQ(first->readShared(7, 1, 0), 1u);
    EXPECT_EQ(second->readShared(9, 1, 512), 1u);
    EXPECT_EQ(first->readShared(11, 1, 1024), 1u);
    EXPECT_EQ(memcmp(firstMemory->address(0), device->block(7), 512), 0);
    EXPECT_EQ(memcmp(firstMemory->address(1024), device->block(11), 512), 0);
    EXPECT_EQ(memcmp(secondMemory->address(512), device->block(9), 512), 0);
    // Nothing went into the other client's memory.
    EXPECT_EQ(secondMemory->address(0)[0], 0);
    EXPECT_EQ(secondMemory->address(1024)[0], 0);
    EXPECT_EQ(firstMemory->address(512)[0], 0);

    // A client that goes away takes its attachment with it.
    EXPECT_EQ(device->attachedMemory(), firstMemory);
    first.release();
    EXPECT_EQ(second->readShared(0, 1, 0), 1u); // the service has seen the disconnection by now
    EXPECT_EQ(device->attachedMemory(), secondMemory);
    second.release();
    for (int i = 0; i < 500 && device->attachedMemory(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(device->attachedMemory());
}

TEST_F(BlockdevServiceTest, ADeviceThatKeepsNoMemoryStillServesSharedTransfers)
{
    device->refuseMemory();
    Ref<BlockDev> disk = open();
    Ref<PMem> memory = PMem::create(4096, false, 0);
    disk->attach(memory);
    EXPECT_EQ(disk->readShared(20, 8, 0), 8u);
    EXPECT_EQ(memcmp(memory->address(0), device->block(20), 4096), 0);
    EXPECT_EQ(device->sharedCalls(), 0u);
}

TEST_F(BlockdevServiceTest, UnknownCodesAndShortRequestsAreAnsweredEmpty)
{
    Ref<ChnLink> link = ChnLink::create(str("TESTDISK0"), 0, 5000);
    ASSERT_TRUE(link);
    for (uint32_t code : { 12u, 0xFFFFFFFFu }) {
        RawAnswer answer = rawRequest(link, code, words({ 1, 2, 3 }));
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(answer.code, 0u);
        EXPECT_TRUE(answer.data.empty());
    }
    RawAnswer shortRead = rawRequest(link, BlockDevRequest::Read, words({ 0 }));
    EXPECT_EQ(shortRead.code, 0u);
    EXPECT_TRUE(shortRead.data.empty());

    // A Write whose data runs short writes only the blocks that came.
    std::vector<uint8_t> write = words({ 40, 4 });
    write.insert(write.end(), 512 * 2 + 100, 0x77);
    EXPECT_EQ(rawRequest(link, BlockDevRequest::Write, write).code, 2u);
    EXPECT_EQ(device->block(41)[511], 0x77);
    EXPECT_NE(device->block(42)[0], 0x77);

    // A handle the service does not know attaches nothing.
    EXPECT_EQ(rawRequest(link, BlockDevRequest::AttachShared, words({ 0x12345678 })).code, 0u);
    EXPECT_EQ(rawRequest(link, BlockDevRequest::ReadShared, words({ 0, 1, 0 })).code, 0u);

    // Read at the identify block with any count answers one record.
    RawAnswer identify = rawRequest(link, BlockDevRequest::Read, words({ identifyStart, 77 }));
    EXPECT_EQ(identify.code, 1u);
    EXPECT_EQ(identify.data.size(), 512u);

    // And the service goes on serving.
    EXPECT_EQ(rawRequest(link, BlockDevRequest::GetBlockCount, {}).code, 6000u);
}

TEST_F(BlockdevServiceTest, AWithdrawnDiskIsNoLongerOffered)
{
    Ref<BlockDev> disk = open();
    ASSERT_TRUE(disk);
    service->withdraw();
    service->withdraw();
    EXPECT_FALSE(open());
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(disk->read(0, 1, buffer.data()), 0u);
    // The device is the test's alone again.
    EXPECT_EQ(device->counterRef(), 1u);
}

TEST_F(BlockdevServiceTest, NamesThatNobodyOffersOpenNothing)
{
    EXPECT_FALSE(BlockDev::create(str("NOSUCHDISK")));
    EXPECT_FALSE(BlockDev::create(Ref<String>()));
    EXPECT_FALSE(BlockdevService::create2(str("OTHER"), Ref<BlockDevice>()));
}

TEST_F(BlockdevServiceTest, WithoutTheServiceHoldingTheMemoryTheClientTransfersItself)
{
    ForeignService::Running foreign = ForeignService::start(device, "FOREIGN0");
    Ref<BlockDev> disk = BlockDev::create(str("FOREIGN0"));
    ASSERT_TRUE(disk);
    Ref<PMem> memory = PMem::create(8192, false, 0);
    disk->attach(memory);
    EXPECT_EQ(disk->readShared(30, 100, 1024), 14u); // what fits from the offset on
    EXPECT_EQ(memcmp(memory->address(1024), device->block(30), 14 * 512), 0);
    memset(memory->address(0), 0x3E, 512);
    EXPECT_EQ(disk->writeShared(2, 1, 0), 1u);
    EXPECT_EQ(device->block(2)[100], 0x3E);
    EXPECT_EQ(disk->readShared(0, 1, 8192), 0u);
    disk.release();
    foreign.stop();
}

TEST_F(BlockdevServiceTest, AClientOfAnotherProcessGetsNoAttachmentForItsHandle)
{
    Ref<BlockDev> local = open();
    Ref<PMem> localMemory = PMem::create(4096, false, 0);
    local->attach(localMemory);
    EXPECT_EQ(local->readShared(0, 1, 0), 1u);
    EXPECT_EQ(device->attachedMemory(), localMemory);

    Ref<BlockDev> foreign = openAsAnotherProcess();
    ASSERT_TRUE(foreign);
    Ref<PMem> foreignMemory = PMem::create(4096, false, 0);
    memset(foreignMemory->address(0), 0, 4096);
    foreign->attach(foreignMemory);
    // Served all the same, through ordinary reads; the service never holds its memory.
    EXPECT_EQ(foreign->readShared(3, 2, 1024), 2u);
    EXPECT_EQ(memcmp(foreignMemory->address(1024), device->block(3), 1024), 0);
    EXPECT_NE(device->attachedMemory(), foreignMemory);
}

// A service of several threads serves one client's shared writes at once, each
// from its own place in the attached memory; the device's memory stays put while
// they are under way and is let go when the client goes.
TEST_F(BlockdevServiceTest, SeveralServiceThreadsServeSharedWritesAtOnce)
{
    Ref<HeldWriteDevice> held(new HeldWriteDevice(64));
    Ref<BlockdevService> served = BlockdevService::create2(str("HELDDISK0"), Ref<BlockDevice>::upcast(held), 2);
    ASSERT_TRUE(served);
    EXPECT_FALSE(BlockdevService::create2(str("HELDDISK1"), Ref<BlockDevice>::upcast(held), 0));
    EXPECT_FALSE(
        BlockdevService::create2(str("HELDDISK1"), Ref<BlockDevice>::upcast(held), BlockdevService::maxThreads + 1));
    Ref<BlockDev> disk = BlockDev::create(str("HELDDISK0"));
    ASSERT_TRUE(disk);
    Ref<PMem> memory = PMem::create(16 * 512, false, 0);
    ASSERT_TRUE(memory);
    std::vector<uint8_t> const data = pattern(16 * 512, 5);
    std::memcpy(memory->address(0), data.data(), data.size());
    disk->attach(memory);

    uint32_t second = 0;
    std::thread other([&] { second = disk->writeShared(40, 8, 8 * 512); });
    uint32_t const first = disk->writeShared(0, 8, 0);
    other.join();
    EXPECT_TRUE(held->overlapped);
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(second, 8u);
    EXPECT_EQ(std::memcmp(held->block(0), data.data(), 8 * 512), 0);
    EXPECT_EQ(std::memcmp(held->block(40), data.data() + 8 * 512, 8 * 512), 0);

    disk->attach(Ref<PMem>());
    disk.release();
    served->withdraw();
    EXPECT_FALSE(held->attachedDuringTransfer);
    EXPECT_EQ(held->counterRef(), 1u);
}
