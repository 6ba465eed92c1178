// The split ring against a device written here from the legacy layout's byte
// offsets: chains as the device reads them, publishing, used entries taken back
// in any order, wrap-around, and entries that name no chain in flight.
#include "platform/virtio/VirtioRing.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace Virtio;

namespace {

constexpr uint16_t ringSize = 8;
// Size 8: descriptors at 0 (16 bytes each), the available ring at 128 (flags,
// index, 8 entries), the used ring at the next page (flags, index, 8 x {id, length}).
constexpr uint32_t availAt = 128;
constexpr uint32_t usedAt = 4096;
constexpr uint32_t ringMemory = 8192;
constexpr uint32_t physical = 0x00123000;

struct Descriptor {
    uint64_t address;
    uint32_t length;
    uint16_t flags;
    uint16_t next;
};

// The device's side, reading and writing the bytes as a device does.
class Device {
public:
    explicit Device(uint8_t* memory)
        : m_memory(memory)
    {
    }

    uint16_t availIndex() const { return get16(availAt + 2); }
    uint16_t availFlags() const { return get16(availAt); }

    // The chains made available since the last call, each as its descriptors.
    std::vector<std::vector<Descriptor>> takeAvailable()
    {
        std::vector<std::vector<Descriptor>> chains;
        for (; m_seen != availIndex(); ++m_seen) {
            uint16_t id = get16(availAt + 4 + 2 * (m_seen % ringSize));
            std::vector<Descriptor> chain;
            for (;;) {
                Descriptor d;
                std::memcpy(&d, m_memory + 16 * id, sizeof d);
                chain.push_back(d);
                if (!(d.flags & 1) || chain.size() > ringSize)
                    break;
                id = d.next;
            }
            chains.push_back(chain);
            m_heads.push_back(get16(availAt + 4 + 2 * (m_seen % ringSize)));
        }
        return chains;
    }
    std::vector<uint16_t> const& heads() const { return m_heads; }

    void complete(uint32_t id, uint32_t length)
    {
        uint32_t const at = usedAt + 4 + 8 * (m_used % ringSize);
        std::memcpy(m_memory + at, &id, 4);
        std::memcpy(m_memory + at + 4, &length, 4);
        ++m_used;
        std::memcpy(m_memory + usedAt + 2, &m_used, 2);
    }

private:
    uint16_t get16(uint32_t at) const
    {
        uint16_t value;
        std::memcpy(&value, m_memory + at, 2);
        return value;
    }

    uint8_t* m_memory;
    uint16_t m_seen = 0;
    uint16_t m_used = 0;
    std::vector<uint16_t> m_heads;
};

struct Fixture {
    Fixture()
        : memory(static_cast<uint8_t*>(std::aligned_alloc(4096, ringMemory)), std::free)
        , device(memory.get())
    {
        std::memset(memory.get(), 0xA5, ringMemory);
    }
    std::unique_ptr<uint8_t, void (*)(void*)> memory;
    SplitRing ring;
    Device device;
};

}

TEST(SplitRing, AttachTakesOnlyWhatTheDeviceCanUse)
{
    Fixture f;
    struct Case {
        uint32_t physical;
        uint16_t size;
        bool taken;
    };
    Case const cases[] = {
        { physical, ringSize, true },     { physical + 8, ringSize, false }, // not on a page
        { physical, 0, false },           { physical, 6, false }, // not a power of two
        { physical, 2048, false }, // beyond maxSize
        { 0xFFFFF000u, ringSize, false }, // the used ring would pass 4 GiB
    };
    for (Case const& c : cases)
        EXPECT_EQ(f.ring.attach(f.memory.get(), c.physical, c.size), c.taken) << c.physical << " " << c.size;
    EXPECT_FALSE(f.ring.attach(nullptr, physical, ringSize));

    ASSERT_TRUE(f.ring.attach(f.memory.get(), physical, ringSize));
    EXPECT_EQ(f.ring.pfn(), 0x123u);
    EXPECT_EQ(f.ring.freeDescriptors(), ringSize);
    for (uint32_t i = 0; i < ringMemory; ++i)
        ASSERT_EQ(f.memory.get()[i], 0) << i;
    f.ring.setInterrupts(false);
    EXPECT_EQ(f.device.availFlags(), 1);
    f.ring.setInterrupts(true);
    EXPECT_EQ(f.device.availFlags(), 0);
}

TEST(SplitRing, AChainReachesTheDeviceOnlyWhenPublishedAndComesBackWithItsLength)
{
    Fixture f;
    ASSERT_TRUE(f.ring.attach(f.memory.get(), physical, ringSize));
    RingBuffer const buffers[] = {
        { 0x200000, 51, false },
        { 0x1FFFFFFFFull, 512, false },
        { 0x300000, 108, true },
    };
    uint16_t const chain = f.ring.add(buffers, 3);
    ASSERT_NE(chain, SplitRing::noChain);
    EXPECT_EQ(f.ring.freeDescriptors(), ringSize - 3);
    EXPECT_EQ(f.device.availIndex(), 0) << "visible before publish";
    f.ring.publish();
    EXPECT_EQ(f.device.availIndex(), 1);
    auto const chains = f.device.takeAvailable();
    ASSERT_EQ(chains.size(), 1u);
    ASSERT_EQ(chains[0].size(), 3u);
    EXPECT_EQ(f.device.heads()[0], chain);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chains[0][i].address, buffers[i].address) << i;
        EXPECT_EQ(chains[0][i].length, buffers[i].length) << i;
        uint16_t const flags = uint16_t((i < 2 ? 1 : 0) | (buffers[i].deviceWrites ? 2 : 0));
        EXPECT_EQ(chains[0][i].flags, flags) << i;
    }

    uint16_t id = 0;
    uint32_t written = 0;
    EXPECT_FALSE(f.ring.takeUsed(id, written));
    f.device.complete(chain, 108);
    ASSERT_TRUE(f.ring.takeUsed(id, written));
    EXPECT_EQ(id, chain);
    EXPECT_EQ(written, 108u);
    EXPECT_EQ(f.ring.freeDescriptors(), ringSize);
    EXPECT_FALSE(f.ring.takeUsed(id, written));
}

TEST(SplitRing, ChainsFinishedOutOfOrderFreeTheirDescriptorsAcrossManyWraps)
{
    Fixture f;
    ASSERT_TRUE(f.ring.attach(f.memory.get(), physical, ringSize));
    uint64_t tag = 1;
    std::vector<std::pair<uint16_t, uint64_t>> inFlight; // chain, tag in its first address
    for (int round = 0; round < 100; ++round) {
        size_t const firstNew = inFlight.size();
        // Fill the ring with chains of 1..3 descriptors until one no longer fits.
        for (uint16_t length = uint16_t(1 + round % 3);; length = uint16_t(1 + (length % 3))) {
            RingBuffer buffers[3] = { { tag << 12, 1, false }, { 0, 2, false }, { 0, 3, true } };
            uint16_t const before = f.ring.freeDescriptors();
            uint16_t const chain = f.ring.add(buffers, length);
            if (chain == SplitRing::noChain) {
                EXPECT_LT(before, length);
                break;
            }
            for (auto const& [other, otherTag] : inFlight)
                ASSERT_NE(other, chain) << "a chain in flight handed out again";
            inFlight.push_back({ chain, tag++ });
        }
        f.ring.publish();
        auto const chains = f.device.takeAvailable();
        ASSERT_EQ(chains.size(), inFlight.size() - firstNew);
        for (size_t i = 0; i < chains.size(); ++i)
            ASSERT_EQ(chains[i][0].address >> 12, inFlight[firstNew + i].second) << "round " << round;
        // Finish them last first, every second one held back to the next round.
        std::vector<std::pair<uint16_t, uint64_t>> kept;
        for (size_t i = inFlight.size(); i-- > 0;) {
            if (i % 2 && round < 99)
                kept.push_back(inFlight[i]);
            else
                f.device.complete(inFlight[i].first, uint32_t(inFlight[i].second));
        }
        uint16_t id;
        uint32_t written;
        size_t taken = 0;
        while (f.ring.takeUsed(id, written)) {
            ++taken;
            bool known = false;
            for (auto const& [chain, chainTag] : inFlight)
                known = known || (chain == id && uint32_t(chainTag) == written);
            EXPECT_TRUE(known) << id;
        }
        EXPECT_EQ(taken, inFlight.size() - kept.size());
        inFlight = kept;
    }
    EXPECT_EQ(f.ring.freeDescriptors(), ringSize);
    EXPECT_EQ(f.ring.strayEntries(), 0u);
}

TEST(SplitRing, UsedEntriesNamingNoChainInFlightArePassedOver)
{
    Fixture f;
    ASSERT_TRUE(f.ring.attach(f.memory.get(), physical, ringSize));
    RingBuffer const one = { 0x1000, 16, true };
    uint16_t const chain = f.ring.add(&one, 1);
    f.ring.publish();
    f.device.complete(ringSize + 3, 7); // past the ring
    f.device.complete(uint16_t(chain + 1), 7); // a free descriptor
    f.device.complete(chain, 16);
    f.device.complete(chain, 16); // the same chain twice
    uint16_t id;
    uint32_t written;
    ASSERT_TRUE(f.ring.takeUsed(id, written));
    EXPECT_EQ(id, chain);
    EXPECT_FALSE(f.ring.takeUsed(id, written));
    EXPECT_EQ(f.ring.strayEntries(), 3u);
    EXPECT_EQ(f.ring.freeDescriptors(), ringSize);
}
